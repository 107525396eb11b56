// The AI channel's request reader and query parsing on arbitrary bytes. Besides the
// sanitizers' checks it holds the reader to its promises: how the bytes are cut into reads
// changes nothing but how much is kept past the end, the head buffer stays bounded, and a
// complete head has a target starting with "/".
//
// Input: one byte choosing the size of the reads (1..2048), then the bytes of the
// connection.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "aichannel/channel_query.h"
#include "aichannel/channel_request.h"

namespace {

using vastmere::aichannel::ChannelRequestReader;
using vastmere::aichannel::kMaxHead;
using vastmere::aichannel::kReadChunk;
using Status = ChannelRequestReader::Status;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Reading {
  ChannelRequestReader reader;
  bool head_complete = false;
  std::size_t body_from = 0;  // where the body starts in the connection's bytes
  std::uint64_t body_length = 0;
};

// Reads as the server does: the declared body is asked for as soon as the head is complete.
// piece 0: everything in one feed.
Reading read(std::string_view bytes, std::size_t piece) {
  Reading reading;
  ChannelRequestReader& reader = reading.reader;
  if (piece == 0) piece = bytes.size() + 1;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    Status status = reader.feed(bytes.substr(at, piece));
    check(reader.buffered_head_size() <= kMaxHead + kReadChunk);
    if (status == Status::kHeadComplete) {
      check(reader.request().target.starts_with('/'));
      check(!reader.request().method.empty());
      reading.head_complete = true;
      reading.body_from = std::min(bytes.size(), at + piece) - reader.body().size();
      reading.body_length = declared_body_length(reader.request());
      status = reader.begin_body(reading.body_length);
    }
    if (status != Status::kNeedMore) break;
  }
  return reading;
}

// What any cut must come to, from the position of the first blank line.
void check_head_outcome(std::string_view bytes, const Reading& reading) {
  const std::size_t blank = bytes.find("\r\n\r\n");
  const Status status = reading.reader.status();
  if (blank != std::string_view::npos && blank + 4 <= kMaxHead + 1) {
    check(reading.head_complete || status == Status::kMalformed);
    if (reading.head_complete) check(reading.body_from == blank + 4);
  } else if (bytes.size() > kMaxHead) {
    check(status == Status::kHeadTooLarge);
  } else {
    check(status == Status::kNeedMore && !reading.head_complete);
  }
}

// The body is the connection's bytes after the head: all of them while more are awaited,
// otherwise at least the declared length and at most the rest of the read that reached it.
void check_body(std::string_view bytes, const Reading& reading, std::size_t piece) {
  const std::string& body = reading.reader.body();
  if (!reading.head_complete) {
    check(body.empty());
    return;
  }
  check(bytes.substr(reading.body_from, body.size()) == body);
  if (reading.reader.status() == Status::kNeedMore) {
    check(reading.body_from + body.size() == bytes.size());
    check(body.size() < reading.body_length);
  } else {
    check(body.size() >= reading.body_length);
    check(body.size() - reading.body_length < piece);
  }
}

bool is_valid_utf8(std::string_view text) {
  return vastmere::aichannel::replace_invalid_utf8(text) == text;
}

void check_text_rules(std::string_view bytes) {
  using namespace vastmere::aichannel;
  const std::string replaced = replace_invalid_utf8(bytes);
  check(is_valid_utf8(replaced));
  check(is_valid_utf8(percent_decode(bytes)));

  const QueryParameters query = parse_query(bytes);
  // The lookups go through the whole list: a few names are enough, and keep runs fast.
  for (std::size_t i = 0; i < query.list.size() && i < 16; ++i) {
    const QueryParameter& parameter = query.list[i];
    check(is_valid_utf8(parameter.name) && is_valid_utf8(parameter.value));
    const auto first = query.first(parameter.name);
    const auto all = query.all(parameter.name);
    check(first && !all.empty() && all.front() == *first);
    (void)flag_is_set(first);
  }

  const auto u64 = parse_u64_decimal(bytes);
  const auto u32 = parse_u32_decimal(bytes);
  if (u32) check(u64 && *u64 == *u32);
  // A plain number is a size in bytes too, within a double's precision.
  if (u64 && *u64 < (std::uint64_t{1} << 53)) check(parse_size(bytes) == u64);
  (void)parse_size(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Small reads are where cuts fall inside the blank line; large ones up to kReadChunk.
  const std::size_t piece = data[0] < 128 ? 1 + data[0] : (data[0] - 127) * 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const Reading at_once = read(bytes, 0);
  const Reading chunked = read(bytes, kReadChunk);
  const Reading cut = read(bytes, piece);

  // One large feed is taken as reads of kReadChunk bytes, to the last byte kept.
  check(at_once.reader.status() == chunked.reader.status());
  check(at_once.reader.body() == chunked.reader.body());

  check(chunked.reader.status() == cut.reader.status());
  check(chunked.head_complete == cut.head_complete);
  if (chunked.head_complete) {
    const auto& a = chunked.reader.request();
    const auto& b = cut.reader.request();
    check(a.method == b.method && a.target == b.target && a.path == b.path && a.query == b.query &&
          a.headers == b.headers);
    check(a.target == a.path + (a.target.size() > a.path.size() ? "?" + a.query : ""));
  }
  check_head_outcome(bytes, chunked);
  check_head_outcome(bytes, cut);
  check_body(bytes, chunked, kReadChunk);
  check_body(bytes, cut, piece);

  check_text_rules(bytes);
  return 0;
}
