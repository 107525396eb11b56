/*
 * Reads a request's bytes into a parsed head and a body, and judges its Host and Origin headers.
 * The reader gathers the head up to its blank line, parses it and stops at kHeadComplete. The
 * caller must then call begin_body with declared_body_length, which replays reads held meanwhile
 * and appends later ones until that length is reached. A malformed or oversized head ends the
 * reading for good.
 */
#include "aichannel/channel_request.h"

#include <algorithm>

#include "aichannel/channel_query.h"
#include "platform/path_text.h"

namespace vastmere::aichannel {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Calls take(read) for consecutive reads of at most kReadChunk bytes.
template <typename Take>
void in_reads(std::string_view bytes, Take take) {
  // Splitting here makes one large feed act like several reads, which bounds how far the body can
  // run past its declared length.
  while (!bytes.empty()) {
    take(bytes.substr(0, kReadChunk));
    bytes.remove_prefix(std::min(bytes.size(), kReadChunk));
  }
}

// "127.0.0.1", "localhost" or "[::1]", then nothing or ":" and 1 to 5 digits.
bool loopback_authority(std::string_view text) {
  for (const std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (!text.starts_with(name)) continue;
    const std::string_view rest = text.substr(name.size());
    if (rest.empty()) return true;
    const std::string_view port = rest.substr(1);
    return rest.front() == ':' && !port.empty() && port.size() <= 5 &&
           port.find_first_not_of("0123456789") == std::string_view::npos;
  }
  return false;
}

}  // namespace

HostVerdict judge_host(const ChannelRequest& request) {
  const ChannelHeader* host = nullptr;
  for (const ChannelHeader& header : request.headers) {
    if (header.name != "host") continue;
    if (host != nullptr) return HostVerdict::kRepeated;
    host = &header;
  }
  return host != nullptr && loopback_authority(host->value) ? HostVerdict::kLoopback
                                                            : HostVerdict::kOther;
}

bool origin_allowed(const ChannelRequest& request) {
  constexpr std::string_view kScheme = "http://";
  for (const ChannelHeader& header : request.headers) {
    if (header.name != "origin") continue;
    const std::string_view value = header.value;
    if (!value.starts_with(kScheme) || !loopback_authority(value.substr(kScheme.size()))) {
      return false;
    }
  }
  return true;
}

std::optional<std::string_view> ChannelRequest::header(std::string_view lower_name) const {
  for (const ChannelHeader& header : headers) {
    if (header.name == lower_name) return header.value;
  }
  return std::nullopt;
}

std::optional<ChannelRequest> parse_channel_head(std::string_view head) {
  // Invalid UTF-8 is replaced first, so every method, target and header stored is valid UTF-8.
  const std::string text = replace_invalid_utf8(head);
  std::string_view rest = text;
  const std::size_t first_end = rest.find(kLineEnd);
  const std::string_view line = rest.substr(0, first_end);
  rest = first_end == std::string_view::npos ? std::string_view() : rest.substr(first_end + 2);

  const std::size_t space = line.find(' ');
  // A leading space means an empty method; no space means there is no target.
  if (space == 0 || space == std::string_view::npos) return std::nullopt;
  const std::string_view after_method = line.substr(space + 1);
  const std::string_view target = after_method.substr(0, after_method.find(' '));
  if (!target.starts_with('/')) return std::nullopt;

  ChannelRequest request;
  request.method = line.substr(0, space);
  request.target = target;
  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string_view::npos) request.query = target.substr(question + 1);

  while (!rest.empty()) {
    const std::size_t end = rest.find(kLineEnd);
    const std::string_view header_line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const std::size_t colon = header_line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headers.push_back({lower_ascii(platform::trim_space(header_line.substr(0, colon))),
                               std::string(platform::trim_space(header_line.substr(colon + 1)))});
  }
  return request;
}

std::uint64_t declared_body_length(const ChannelRequest& request) {
  const auto text = request.header("content-length");
  // A missing or unparseable Content-Length counts as no body.
  return text ? parse_u64_decimal(*text).value_or(0) : 0;
}

ChannelRequestReader::Status ChannelRequestReader::feed(std::string_view bytes) {
  in_reads(bytes, [this](std::string_view read) {
    switch (status_) {
      case Status::kNeedMore:
        if (reading_body_) {
          take_body_read(read);
        } else {
          take_head_read(read);
        }
        break;
      case Status::kHeadComplete:
        // Reads that arrive between the head and begin_body are held, since how much of them is
        // body depends on the length given there.
        waiting_reads_.emplace_back(read);
        break;
      default:
        break;  // the request is over; whatever else comes is not read
    }
  });
  return status_;
}

void ChannelRequestReader::take_head_read(std::string_view read) {
  // The blank line may straddle two reads.
  const std::size_t search_from = head_.size() < 3 ? 0 : head_.size() - 3;
  // Bytes past kMaxHead + 1 cannot change the outcome: by then the blank line has been
  // found or the head is too large.
  const std::size_t taken = std::min(read.size(), kMaxHead + 1 - head_.size());
  head_.append(read.substr(0, taken));
  const std::size_t end = head_.find(kHeadEnd, search_from);
  if (end == std::string::npos) {
    if (head_.size() > kMaxHead) {
      status_ = Status::kHeadTooLarge;
      std::string().swap(head_);
    }
    return;
  }
  // The body starts with the head buffer's bytes after the blank line, followed by the part of
  // this read that was not taken, so no byte between them is lost.
  body_.assign(head_, end + kHeadEnd.size());
  body_.append(read.substr(taken));
  auto request = parse_channel_head(std::string_view(head_).substr(0, end));
  std::string().swap(head_);
  if (!request) {
    status_ = Status::kMalformed;
    body_.clear();
    return;
  }
  request_ = std::move(*request);
  status_ = Status::kHeadComplete;
}

void ChannelRequestReader::take_body_read(std::string_view read) {
  body_.append(read);
  // The whole read is kept, so the body can exceed the declared length by less than one read.
  if (body_.size() >= body_length_) status_ = Status::kComplete;
}

ChannelRequestReader::Status ChannelRequestReader::begin_body(std::uint64_t length) {
  if (status_ != Status::kHeadComplete) return status_;
  body_length_ = length;
  reading_body_ = true;
  // Bytes already gathered may cover the length; a length of 0 completes at once.
  status_ = body_.size() >= length ? Status::kComplete : Status::kNeedMore;
  for (const std::string& read : waiting_reads_) {
    if (status_ != Status::kNeedMore) break;
    take_body_read(read);
  }
  std::vector<std::string>().swap(waiting_reads_);
  return status_;
}

}  // namespace vastmere::aichannel
