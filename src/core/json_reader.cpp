/*
 * Reads JSON text in one forward pass and reports each value as a call on a JsonEvents sink;
 * parse_json_text feeds those calls to a TreeBuilder that assembles a Json tree. Reader keeps open
 * arrays and objects on its own Frame stack, and read() loops over that stack, so value() only
 * opens a container and never recurses. Keys and strings are decoded into one reused buffer that
 * is handed to the sink by reference. The first error text is kept in error_, and later failures
 * leave it unchanged.
 */
#include "core/json_reader.h"

#include <charconv>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/utf8.h"

namespace vastmere {
namespace {

// pos_, the stack and error_ start fresh only at construction, so each text needs its own Reader,
// as read_json_events gives it.
class Reader {
 public:
  Reader(std::string_view text, JsonEvents& events, std::size_t max_depth)
      : text_(text), events_(events), max_depth_(max_depth) {}

  // Containers are tracked on an explicit stack, so input depth never reaches the
  // native stack.
  std::string read() {
    skip_space();
    // The top-level value: a scalar leaves the stack empty and skips the loop, while a container
    // pushes the first frame.
    if (!value()) return error_;
    while (!stack_.empty()) {
      skip_space();
      Frame& top = stack_.back();
      // Closing is checked before any comma, so "[]" and "{}" close at once, while "[1,]" reaches
      // value() at ']' and fails as an unexpected character.
      if (peek() == (top.object ? '}' : ']')) {
        ++pos_;
        // Copied because pop_back below invalidates top.
        const bool object = top.object;
        // Drops the names this object recorded; they sit after those of every enclosing object, so
        // trimming to names_from keeps the outer names.
        names_.resize(top.names_from);
        stack_.pop_back();
        if (!(object ? events_.end_object() : events_.end_array())) return stopped();
        continue;
      }
      // Every member but the first needs a comma before it, so "[1 2]" fails here with "expected
      // ','".
      if (top.has_members) {
        if (!expect(',')) return error_;
        skip_space();
      }
      top.has_members = true;
      if (top.object && !member_key()) return error_;
      if (!value()) return error_;
    }
    skip_space();
    // Only whitespace may follow the top-level value: "1 2" fails here at byte 2.
    if (pos_ != text_.size()) return fail("unexpected text after the value");
    return {};
  }

 private:
  // '\0' stands for the end of the text; no caller accepts '\0', so the end fails like any wrong
  // character.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ >= text_.size(); }

  void skip_space() {
    while (!at_end()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Only the first failure is kept, so a caller that fails again on the way up does not move the
  // reported offset.
  std::string fail(const char* what) {
    if (error_.empty()) {
      error_ = "invalid JSON at byte " + std::to_string(pos_) + ": " + what;
    }
    return error_;
  }
  std::string stopped() { return fail("stopped by the reader"); }

  bool expect(char c) {
    if (peek() != c) {
      const std::string what = std::string("expected '") + c + "'";
      fail(what.c_str());
      return false;
    }
    ++pos_;
    return true;
  }

  // A key and its colon; the value follows.
  bool member_key() {
    if (peek() != '"') {
      fail("expected a member name");
      return false;
    }
    if (!string_literal(scratch_)) return false;
    if (!first_use_of(scratch_)) {
      // This error has no byte offset: it is kDuplicateMember followed by the decoded name, as in
      // "duplicate member: a".
      if (error_.empty()) error_ = std::string(kDuplicateMember) + scratch_;
      return false;
    }
    if (!events_.key(scratch_)) {
      stopped();
      return false;
    }
    skip_space();
    if (!expect(':')) return false;
    skip_space();
    return true;
  }

  // One value; an opened container leaves its members to the loop in read().
  bool value() {
    if (at_end()) {
      fail("unexpected end of text");
      return false;
    }
    const char c = text_[pos_];
    if (c == '{' || c == '[') {
      // Depth counts open containers: with max_depth_ 2, "[[1]]" is read but "[[[1]]]" fails at
      // byte 2, its third '['.
      if (stack_.size() >= max_depth_) {
        fail("nested deeper than the limit");
        error_ += " of " + std::to_string(max_depth_) + " levels";
        return false;
      }
      ++pos_;
      // The frame is pushed before the event, and names_from marks where this object's names will
      // start in names_.
      stack_.push_back({c == '{', false, names_.size(), nullptr});
      if (!(c == '{' ? events_.start_object() : events_.start_array())) {
        stopped();
        return false;
      }
      return true;
    }
    bool ok = true;
    if (c == '"') {
      if (!string_literal(scratch_)) return false;
      // ok false means the sink refused the value; that becomes "stopped by the reader" below.
      ok = events_.string(scratch_);
    } else if (c == 't' || c == 'f' || c == 'n') {
      ok = literal();
      // literal() returns false both on a mismatch and on a refusal by the sink; only a mismatch
      // sets error_, which tells the two apart.
      if (!error_.empty()) return false;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // number() returns false only for malformed text; the sink's answer comes back through ok.
      if (!number(ok)) return false;
    } else {
      fail("unexpected character");
      return false;
    }
    if (!ok) {
      stopped();
      return false;
    }
    return true;
  }

  // The word is matched as a prefix, so "nul" fails here, while in "nullx" the x is left for the
  // next step to reject.
  bool literal() {
    for (const auto& [word, kind] :
         {std::pair<std::string_view, int>{"true", 1}, {"false", 0}, {"null", 2}}) {
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return kind == 2 ? events_.null() : events_.boolean(kind == 1);
      }
    }
    fail("unexpected character");
    return false;
  }

  // A leading zero takes no further digits, so "01" reads 0 and leaves "1" to fail as text after
  // the value; a '.' or an exponent needs at least one digit.
  bool number(bool& ok) {
    const std::size_t start = pos_;
    auto digits = [&] {
      const std::size_t from = pos_;
      while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (digits() == 0) {
      fail("invalid number");
      return false;
    }
    bool integral = true;
    if (peek() == '.') {
      ++pos_;
      integral = false;
      if (digits() == 0) {
        fail("invalid number");
        return false;
      }
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      integral = false;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (digits() == 0) {
        fail("invalid number");
        return false;
      }
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // Only negative integers go to number_integer: 5 arrives as number_unsigned and -5 as
    // number_integer, while -0 gives integer 0.
    if (integral) {
      if (negative) {
        std::int64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) {
          ok = events_.number_integer(v);
          return true;
        }
      } else {
        std::uint64_t v = 0;
        // Beyond 64 bits, as with 18446744073709551616, from_chars reports out of range and the
        // text is read again as a double.
        if (std::from_chars(first, last, v).ec == std::errc()) {
          ok = events_.number_unsigned(v);
          return true;
        }
      }
    }
    // Fractions, exponents and integers out of 64-bit range.
    double v = 0;
    const auto result = std::from_chars(first, last, v);
    if (result.ec == std::errc::result_out_of_range) {
      // Too large is infinite (written back as null), too small is zero.
      const bool tiny =
          std::string_view(first, last).find_first_of("-", 1) != std::string_view::npos;
      // tiny is set by a '-' after the first character, which can only be an exponent sign:
      // "1e-400" gives 0.0, and "-1e400" gives minus infinity through the flip below.
      v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
      if (negative) v = -v;
    } else if (result.ec != std::errc()) {
      fail("invalid number");
      return false;
    }
    ok = events_.number_float(v);
    return true;
  }

  // Exactly four hex digits of either case; pos_ moves only on success.
  bool hex4(unsigned& code) {
    if (pos_ + 4 > text_.size()) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_ + i];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    pos_ += 4;
    return true;
  }

  // Encodes one code point in 1 to 4 bytes; for example, U+00E9 becomes C3 A9.
  static void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // After a "\u" escape: the code point, a surrogate pair, or a lone surrogate.
  bool unicode_escape(std::string& out) {
    unsigned code = 0;
    if (!hex4(code)) {
      fail("invalid \\u escape");
      return false;
    }
    if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
      const std::size_t back = pos_;
      pos_ += 2;
      unsigned low = 0;
      if (hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
        return true;
      }
      pos_ = back;  // not a pair: the next escape is read on its own
    }
    if (code >= 0xDC80 && code <= 0xDCFF) {
      out += static_cast<char>(code - 0xDC00);  // a byte that was not valid UTF-8
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      append_utf8(out, 0xFFFD);  // any other lone surrogate carries nothing
    } else {
      append_utf8(out, code);
    }
    return true;
  }

  // Starts with pos_ on the opening quote and copies runs of plain bytes with one append each. Raw
  // non-ASCII bytes must be well-formed UTF-8, so other bytes can only arrive as the escapes
  // above.
  bool string_literal(std::string& out) {
    out.clear();
    ++pos_;  // the opening quote
    for (;;) {
      const std::size_t run = pos_;
      while (!at_end()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        // Bytes below 0x20 must be escaped, so a raw tab or newline inside a string fails below.
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c < 0x80) {
          ++pos_;
          continue;
        }
        const std::size_t length = utf8_sequence_length(
            reinterpret_cast<const unsigned char*>(text_.data()) + pos_, text_.size() - pos_);
        if (length == 0) {
          fail("invalid UTF-8 in string");
          return false;
        }
        pos_ += length;
      }
      out.append(text_.data() + run, pos_ - run);
      if (at_end()) {
        fail("unterminated string");
        return false;
      }
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        // Stepped back so that the offset names the control byte itself.
        --pos_;
        fail("control character in string");
        return false;
      }
      if (at_end()) {
        fail("unterminated string");
        return false;
      }
      switch (text_[pos_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          if (!unicode_escape(out)) return false;
          break;
        default:
          // The offset names the character after the backslash.
          --pos_;
          fail("invalid escape");
          return false;
      }
    }
  }

  // Records a member name of the innermost object; false when it already has one of that
  // name. Compared after decoding, so "a" and "\u0061" are the same name.
  bool first_use_of(const std::string& name) {
    Frame& top = stack_.back();
    // Once an object has moved to a set, all its later names go there.
    if (top.many) return top.many->insert(name).second;
    for (std::size_t i = top.names_from; i < names_.size(); ++i) {
      if (names_[i] == name) return false;
    }
    // Up to kFewNames names are searched linearly, and the 17th distinct name moves all of them
    // into a set.
    if (names_.size() - top.names_from < kFewNames) {
      names_.push_back(name);
      return true;
    }
    // A large object moves to a set, so that a body of many names is not read in
    // quadratic time.
    top.many = std::make_unique<std::unordered_set<std::string>>(
        std::make_move_iterator(names_.begin() + static_cast<std::ptrdiff_t>(top.names_from)),
        std::make_move_iterator(names_.end()));
    // This object is the innermost, so its names are the last in names_ and trimming leaves the
    // others.
    names_.resize(top.names_from);
    top.many->insert(name);
    return true;
  }

  static constexpr std::size_t kFewNames = 16;

  std::string_view text_;
  JsonEvents& events_;
  const std::size_t max_depth_;
  std::size_t pos_ = 0;
  struct Frame {
    bool object;
    bool has_members;
    // An object's names so far: names_ from this index on while they are few, else `many`.
    std::size_t names_from;
    std::unique_ptr<std::unordered_set<std::string>> many;
  };
  std::vector<Frame> stack_;
  // The names of the open objects with few members, innermost last.
  std::vector<std::string> names_;
  // Cleared at the start of each string_literal, so a sink may move out of it, as TreeBuilder
  // does.
  std::string scratch_;
  std::string error_;
};

// Builds the value tree from the events.
class TreeBuilder final : public JsonEvents {
 public:
  // Null until the first value arrives.
  Json root;

  bool null() override { return put(Json()); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(std::int64_t value) override { return put(Json(value)); }
  bool number_unsigned(std::uint64_t value) override { return put(Json(value)); }
  bool number_float(double value) override { return put(Json(value)); }
  bool string(std::string& value) override { return put(Json(std::move(value))); }
  bool key(std::string& name) override {
    key_ = std::move(name);
    return true;
  }
  bool start_object() override { return open(Json::object()); }
  bool start_array() override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

 private:
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  // Only the innermost open container ever grows, so the pointers to the open ones stay
  // valid.
  Json& place(Json value) {
    // With no open container, the value is the top-level one.
    if (open_.empty()) {
      root = std::move(value);
      return root;
    }
    Json& parent = *open_.back();
    if (parent.is_object()) {
      // The reader lets no name come twice, so a member is appended without looking for
      // one of its name (which takes an ordered object a search of all the others).
      auto& members = static_cast<Json::object_t::Container&>(parent.get_ref<Json::object_t&>());
      members.emplace_back(std::move(key_), std::move(value));
      return members.back().second;
    }
    parent.push_back(std::move(value));
    return parent.back();
  }
  bool open(Json empty) {
    // Placed into its parent first, so the kept pointer addresses the stored container that later
    // members fill.
    open_.push_back(&place(std::move(empty)));
    return true;
  }
  bool close() {
    // TreeBuilder::open always succeeds and the reader calls an end only for a frame it opened, so
    // open_ is not empty here.
    open_.pop_back();
    return true;
  }

  std::vector<Json*> open_;
  std::string key_;
};

}  // namespace

// Empty on success, else the first error text.
std::string read_json_events(std::string_view text, JsonEvents& events, std::size_t max_depth) {
  return Reader(text, events, max_depth).read();
}

Expected<Json> parse_json_text(std::string_view text, std::size_t max_depth) {
  TreeBuilder builder;
  // On failure, the partly built tree in builder is discarded.
  if (std::string error = read_json_events(text, builder, max_depth); !error.empty()) {
    return Expected<Json>::failure(std::move(error));
  }
  return std::move(builder.root);
}

}  // namespace vastmere
