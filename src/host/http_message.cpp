/*
 * Reads HTTP/1.x requests that arrive in pieces, and builds response heads. HttpRequestReader
 * buffers bytes up to the first empty line and checks that every head line ends in CRLF. It then
 * parses the request line and headers with parse_request_head and reads Content-Length. The caller
 * must then call take_body with its size limit, after which further feed calls fill the body up to
 * that length. Once any other status is reached, feed returns it unchanged. query_param decodes
 * form-style query strings, and response_head writes fixed headers that close the connection after
 * each response.
 */
#include "host/http_message.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/http_reason.h"
#include "platform/path_text.h"

namespace vastmere::host {
namespace {

// Casting each byte to unsigned char keeps tolower defined for bytes of 0x80 and above; only ASCII
// letters change.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Only spaces and tabs are removed, from both ends.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// RFC 9110 token characters: method and header names.
bool is_token(std::string_view text) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kSymbols.find(c) != kSymbols.npos;
  });
}

// Bytes of 0x80 and above fail whether char is signed or not: as negative values they fail the
// first test, as large unsigned ones the second.
bool is_visible(char c) { return c > ' ' && c < 0x7F; }

// Header values: visible ASCII, space, tab and bytes of other encodings; no controls.
bool is_value_char(char c) {
  return is_visible(c) || c == ' ' || c == '\t' || static_cast<unsigned char>(c) >= 0x80;
}

// Form-style decoding: "a+b%41" becomes "a bA". A % without two hex digits after it, as in "%zz"
// or a trailing "%4", is kept as written.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && platform::hex_digit_value(text[i + 1]) >= 0 &&
        platform::hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(platform::hex_digit_value(text[i + 1]) * 16 +
                               platform::hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

}  // namespace

// Stored names are lower-cased, so the argument must be too; a missing header and an empty value
// both give an empty view.
std::string_view HttpRequest::header(std::string_view lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string_view() : std::string_view(it->second);
}

bool parse_request_head(std::string_view head, HttpRequest& request) {
  // Resetting first means a failed parse leaves no fields from an earlier request.
  request = HttpRequest();
  // The caller may pass the last header line with or without its line end.
  if (head.ends_with("\r\n")) head.remove_suffix(2);
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);

  // "GET /a HTTP/1.1" splits at the first two spaces. A third space stays in the version and fails
  // the version check.
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return false;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method) || target.empty() || target[0] != '/' ||
      !std::all_of(target.begin(), target.end(), is_visible) ||
      (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return false;
  }
  request.method = std::string(method);
  // "/x?a=1" gives path "/x" and query "a=1"; without a ? the query is empty.
  const std::size_t q = target.find('?');
  request.path = std::string(target.substr(0, q));
  request.query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));

  // A head with only a request line skips this loop. An empty line inside the head has no colon
  // and is refused.
  while (line_end != std::string_view::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    line = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
    // No white space before the colon, and no folded continuation lines.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return false;
    const std::string_view value = trim(line.substr(colon + 1));
    if (!std::all_of(value.begin(), value.end(), is_value_char)) return false;
    // A repeated Host or secret header could be used to slip past a check: refuse it.
    auto [at, added] = request.headers.emplace(lower(line.substr(0, colon)), std::string(value));
    if (!added) return false;
  }
  return true;
}

HttpRequestReader::Status HttpRequestReader::feed(std::string_view bytes) {
  if (status_ != Status::kNeedMore) return status_;
  if (in_body_) {
    // Bytes past the declared length are dropped: with 10 declared and 6 held, a feed of 8 bytes
    // adds only 4.
    const std::size_t missing = content_length_ - request_.body.size();
    request_.body.append(bytes.substr(0, missing));
    if (request_.body.size() == content_length_) status_ = Status::kComplete;
    return status_;
  }
  head_.append(bytes);
  // The head ends at the first empty line; a line may end in CRLF or, to be refused at
  // once rather than after a time-out, in a bare LF.
  for (std::size_t i = scanned_; i < head_.size(); ++i) {
    if (head_[i] != '\n') continue;
    std::size_t next = i + 1;
    if (next < head_.size() && head_[next] == '\r') ++next;
    // The bytes after this LF have not arrived yet, so the decision waits for the next feed.
    if (next >= head_.size()) break;
    if (head_[next] == '\n') return status_ = end_of_head(i, next + 1);
  }
  // The last two bytes are scanned again next time, since an LF or CR there may start a terminator
  // whose rest is still to come.
  scanned_ = head_.size() < 2 ? 0 : head_.size() - 2;
  // The size limit is checked only when no terminator has been found yet.
  if (head_.size() >= kMaxHead) status_ = Status::kHeadTooLarge;
  return status_;
}

HttpRequestReader::Status HttpRequestReader::end_of_head(std::size_t last_lf,
                                                         std::size_t body_start) {
  // A terminator was found, but only past the limit.
  if (body_start > kMaxHead) return Status::kHeadTooLarge;
  for (std::size_t i = 0; i < body_start; ++i) {
    if (head_[i] == '\n' && (i == 0 || head_[i - 1] != '\r')) return Status::kMalformed;
  }
  // The CRLF check above makes head_[last_lf - 1] a CR, so this slice ends just before the last
  // header line's CRLF.
  if (!parse_request_head(std::string_view(head_).substr(0, last_lf - 1), request_)) {
    return Status::kMalformed;
  }
  // A body announced by Transfer-Encoding is never read; only Content-Length bodies are accepted.
  if (request_.headers.contains("transfer-encoding")) return Status::kMalformed;
  if (request_.headers.contains("content-length")) {
    const std::string_view text = request_.header("content-length");
    // from_chars rejects signs, spaces and values too large for the field; "12abc" stops early and
    // is refused by the end check.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), content_length_);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      return Status::kMalformed;
    }
  }
  // Bytes received after the head stay in head_ as the start of the body.
  head_.erase(0, body_start);
  return Status::kHeadReady;
}

HttpRequestReader::Status HttpRequestReader::take_body(std::size_t max_body) {
  if (status_ != Status::kHeadReady) return status_;
  // The limit is checked before any memory is reserved for the body.
  if (content_length_ > max_body) return status_ = Status::kBodyTooLarge;
  in_body_ = true;
  request_.body.reserve(content_length_);
  // Bytes already buffered beyond the declared length are dropped.
  request_.body.assign(head_, 0, std::min(head_.size(), content_length_));
  // Swapping with an empty string frees the buffer's memory, which clear would keep.
  std::string().swap(head_);
  status_ = request_.body.size() == content_length_ ? Status::kComplete : Status::kNeedMore;
  return status_;
}

// The first pair whose decoded name matches wins: in "x=1&a=b%20c", asking for a gives "b c". A
// bare "a" gives an empty string, and an absent name gives nullopt.
std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    std::size_t eq = pair.find('=');
    if (percent_decode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// A status with no known phrase gets "Error".
std::string status_text(int status) {
  const std::string_view phrase = http_reason_phrase(status);
  return phrase.empty() ? "Error" : std::string(phrase);
}

std::string response_head(int status, std::string_view content_type, std::size_t length,
                          std::string_view extra_headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) + "\r\n";
  head += "Content-Type: " + std::string(content_type) + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  // Extra headers are appended as given, so each must already end in CRLF; the final CRLF below
  // ends the head.
  head += extra_headers;
  head += "\r\n";
  return head;
}

}  // namespace vastmere::host
