// The browser host's request reader on arbitrary bytes. Besides the sanitizers' checks it
// holds the reader to two promises: the result does not depend on how the bytes are cut
// into reads, and what it accepts is well-formed.
//
// Input: one byte choosing the size of the reads, then the bytes of the connection.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/http_message.h"

namespace {

using vastmere::host::HttpRequestReader;
using Status = HttpRequestReader::Status;

constexpr std::size_t kMaxBody = 1 << 20;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

HttpRequestReader read(std::string_view bytes, std::size_t piece) {
  HttpRequestReader reader;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    Status status = reader.feed(bytes.substr(at, piece));
    if (status == Status::kHeadReady) status = reader.take_body(kMaxBody);
    if (status != Status::kNeedMore) break;
  }
  return reader;
}

bool well_formed(const vastmere::host::HttpRequest& request) {
  if (request.method.empty() || request.path.empty() || request.path[0] != '/') return false;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || value.find_first_of("\r\n", 0) != std::string::npos) return false;
    for (char c : name) {
      if (c >= 'A' && c <= 'Z') return false;  // stored in lower case
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 32;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const HttpRequestReader whole = read(bytes, bytes.size() + 1);
  const HttpRequestReader cut = read(bytes, piece);
  check(whole.status() == cut.status());
  if (whole.status() == Status::kComplete || whole.status() == Status::kNeedMore) {
    check(whole.request().method == cut.request().method);
    check(whole.request().path == cut.request().path);
    check(whole.request().query == cut.request().query);
    check(whole.request().headers == cut.request().headers);
    check(whole.request().body == cut.request().body);
    check(whole.request().body.size() <= whole.content_length());
  }
  if (whole.status() == Status::kComplete) check(well_formed(whole.request()));

  // The head parser and the query decoder on their own.
  vastmere::host::HttpRequest request;
  if (vastmere::host::parse_request_head(bytes, request)) check(well_formed(request));
  (void)vastmere::host::query_param(bytes, "k");
  return 0;
}
