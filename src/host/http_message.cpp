#include "host/http_message.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "platform/path_text.h"

namespace vastmere::host {
namespace {

constexpr std::size_t kMaxHead = 16 * 1024;
constexpr int kReadTimeoutMs = 30'000;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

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

std::string HttpRequest::header(std::string_view lower_name) const {
  auto it = headers.find(std::string(lower_name));
  return it == headers.end() ? std::string() : it->second;
}

bool parse_request_head(std::string_view head, HttpRequest& request) {
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  request.method = std::string(line.substr(0, sp1));
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if (line.substr(sp2 + 1).rfind("HTTP/1.", 0) != 0 || target.empty() || target[0] != '/') {
    return false;
  }
  std::size_t q = target.find('?');
  request.path = std::string(target.substr(0, q));
  request.query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
  request.headers.clear();
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    line = head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
    if (line.empty()) continue;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string name = lower(line.substr(0, colon));
    std::string value(trim(line.substr(colon + 1)));
    // A repeated Host or secret header could be used to slip past a check: refuse it.
    if (request.headers.contains(name)) return false;
    request.headers.emplace(std::move(name), std::move(value));
  }
  return true;
}

ReadResult read_request(platform::TcpConnection& connection, HttpRequest& request,
                        std::size_t max_body) {
  std::string data;
  char buf[8192];
  std::size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > kMaxHead) return ReadResult::kTooLarge;
    auto got = connection.read_some(buf, sizeof buf, kReadTimeoutMs);
    if (!got || *got == 0) return data.empty() ? ReadResult::kClosed : ReadResult::kMalformed;
    data.append(buf, *got);
  }
  if (head_end > kMaxHead) return ReadResult::kTooLarge;
  if (!parse_request_head(std::string_view(data).substr(0, head_end), request)) {
    return ReadResult::kMalformed;
  }
  if (!request.header("transfer-encoding").empty()) return ReadResult::kMalformed;
  std::size_t length = 0;
  if (std::string text = request.header("content-length"); !text.empty()) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (ec != std::errc() || end != text.data() + text.size()) return ReadResult::kMalformed;
  }
  if (length > max_body) return ReadResult::kTooLarge;
  request.body = data.substr(head_end + 4);
  while (request.body.size() < length) {
    auto got = connection.read_some(buf, sizeof buf, kReadTimeoutMs);
    if (!got || *got == 0) return ReadResult::kMalformed;
    request.body.append(buf, *got);
  }
  if (request.body.size() > length) request.body.resize(length);
  return ReadResult::kOk;
}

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

std::string status_text(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Error";
  }
}

std::string response_head(int status, std::string_view content_type, std::size_t length,
                          std::string_view extra_headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) + "\r\n";
  head += "Content-Type: " + std::string(content_type) + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n";
  head += extra_headers;
  head += "\r\n";
  return head;
}

}  // namespace vastmere::host
