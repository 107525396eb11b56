/*
 * Builds the diagnostic report as JSON from the ends of the previous and current session logs, the
 * panic marks found in them, the abnormal-end flag, the platform description and the version.
 * read_tail reads a bounded byte tail of a file, and tail_chars turns it into at most kTailChars
 * characters of valid UTF-8, with character_length judging each character strictly. count_panics
 * then scans the same two tails before they are moved into the report.
 */
#include "diag/diag_report.h"

#include <vector>

#include "core/data_dir.h"
#include "diag/session_log.h"
#include "platform/log_file.h"
#include "platform/system.h"

namespace vastmere::diag {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kPanicMark = "[panic]";

// A continuation byte has the bit pattern 10xxxxxx.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 character at the start of `bytes`, or 0. Strict: no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t character_length(std::string_view bytes) {
  // The caller must pass at least one byte; tail_chars calls this only while its bytes are not
  // empty.
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Only the second byte gets a narrower range: E0 and F0 leads would otherwise admit overlong
    // forms, ED would reach the surrogates, and F4 would go past U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A character cut off at the end gives 0, so each of its remaining bytes later becomes one
  // U+FFFD; a trailing E2 82, for example, gives two.
  if (bytes.size() < length) return 0;
  const auto second = static_cast<unsigned char>(bytes[1]);
  if (second < low || second > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!is_continuation(bytes[i])) return 0;
  }
  return length;
}

std::string read_tail(const std::string& path) {
  // A character takes at most four bytes; three more bytes cover a character cut by the
  // read, which tail_chars drops.
  const auto tail = platform::read_file_tail(path, kTailChars * 4 + 3);
  // A missing or unreadable log gives an empty tail.
  if (!tail) return {};
  return tail_chars(tail->bytes, kTailChars, tail->whole);
}

}  // namespace

std::string tail_chars(std::string_view bytes, std::size_t max_chars, bool at_start) {
  if (!at_start) {
    // A character takes at most four bytes, so at most three continuation bytes can belong to one
    // cut by the read; a read starting on the second byte of a three-byte character drops two.
    for (int i = 0; i < 3 && !bytes.empty() && is_continuation(bytes.front()); ++i) {
      bytes.remove_prefix(1);
    }
  }
  std::string text;
  text.reserve(bytes.size());
  std::vector<std::size_t> starts;  // where each character begins in `text`
  starts.reserve(bytes.size());
  while (!bytes.empty()) {
    // Offsets are recorded per character, so a three-byte replacement still counts as one
    // character.
    starts.push_back(text.size());
    const std::size_t length = character_length(bytes);
    if (length == 0) {
      text.append(kReplacement);
      bytes.remove_prefix(1);
    } else {
      text.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  if (starts.size() <= max_chars) return text;
  // For example, with 5 characters and max_chars 3, the text is cut from starts[2], which keeps
  // the last three.
  return text.substr(starts[starts.size() - max_chars]);
}

std::uint64_t count_panics(std::string_view text) {
  std::uint64_t count = 0;
  for (std::size_t at = text.find(kPanicMark); at != std::string_view::npos;
       at = text.find(kPanicMark, at + kPanicMark.size())) {
    ++count;
  }
  return count;
}

Json diag_report(const DiagState& state) {
  std::string previous;
  std::string current;
  // Without a logs directory both tails stay empty, and panics is 0.
  if (const auto directory = logs_directory()) {
    previous = read_tail(log_file(*directory, kPreviousLog));
    current = read_tail(log_file(*directory, kCurrentLog));
  }
  const std::uint64_t panics = count_panics(previous) + count_panics(current);
  Json report = Json::object();
  report["curTail"] = std::move(current);
  report["lastAbnormal"] = state.previous_session_abnormal.load();
  report["os"] = platform::os_description();
  report["panics"] = panics;
  report["prevTail"] = std::move(previous);
  report["version"] = VASTMERE_VERSION;
  return report;
}

}  // namespace vastmere::diag
