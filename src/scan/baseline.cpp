#include "scan/baseline.h"

#include <array>
#include <charconv>

#include "core/data_dir.h"
#include "core/json.h"
#include "core/json_reader.h"
#include "platform/path_style.h"
#include "platform/state_files.h"

namespace vastmere::scan {
namespace {

// Reads the rows straight from the parser's events: a baseline of a large disk holds
// hundreds of thousands of rows, and a document tree of them would cost several times the
// table's own memory. Returning false from an event ends the parse with an empty table.
class BaselineReader final : public JsonEvents {
 public:
  BaselineTable::Rows rows;  // in file order

  bool null() override { return other(); }
  bool boolean(bool) override { return other(); }
  bool number_integer(std::int64_t) override { return other(); }
  bool number_float(double) override { return other(); }

  bool number_unsigned(std::uint64_t value) override {
    if (depth_ == 0) return false;
    if (in_row()) {
      if (row_items_ >= 1 && row_items_ <= 3) {
        numbers_[row_items_ - 1] = value;
      } else {
        row_valid_ = false;
      }
      ++row_items_;
    }
    after_member();
    return true;
  }

  bool string(std::string& value) override {
    if (depth_ == 0) return false;
    if (in_row()) {
      if (row_items_ == 0) {
        path_ = std::move(value);
      } else {
        row_valid_ = false;
      }
      ++row_items_;
    }
    after_member();
    return true;
  }

  bool key(std::string& name) override {
    if (depth_ == 1) {
      rows_next_ = name == "rows";
      // Of two rows members the later one counts, as it would in a parsed document.
      if (rows_next_) rows.clear();
    }
    return true;
  }

  bool start_object() override { return open(false); }
  bool start_array() override {
    if (depth_ == 0) return false;
    return open(true);
  }

  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

 private:
  bool in_row() const { return depth_ == 3 && row_open_; }

  // Any value other than a string or an unsigned integer.
  bool other() {
    if (depth_ == 0) return false;
    if (in_row()) {
      row_valid_ = false;
      ++row_items_;
    }
    after_member();
    return true;
  }

  void after_member() {
    if (depth_ == 1) rows_next_ = false;
  }

  bool open(bool array) {
    if (in_row()) {
      row_valid_ = false;
      ++row_items_;
    } else if (depth_ == 1 && array && rows_next_) {
      in_rows_ = true;
    } else if (depth_ == 2 && array && in_rows_) {
      row_open_ = true;
      row_valid_ = true;
      row_items_ = 0;
    }
    after_member();
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 2 && row_open_) {
      if (row_valid_ && row_items_ == 4) {
        rows.emplace_back(std::move(path_), BaselineRow{numbers_[0], numbers_[1], numbers_[2]});
      }
      path_.clear();
      row_open_ = false;
    } else if (depth_ == 1) {
      in_rows_ = false;
    }
    return true;
  }

  int depth_ = 0;           // containers open
  bool rows_next_ = false;  // the last key of the top object was "rows"
  bool in_rows_ = false;    // the open array at depth 1 is the rows member
  bool row_open_ = false;   // the open array at depth 2 is an element of rows
  bool row_valid_ = false;
  int row_items_ = 0;
  std::string path_;
  std::array<std::uint64_t, 3> numbers_{};
};

std::string baseline_path(const std::string& directory) {
  return directory + platform::native_path_style().separator() + kBaselineFileName;
}

}  // namespace

BaselineTable parse_baseline(std::string_view text) {
  BaselineReader reader;
  if (!read_json_events(text, reader).empty()) return {};
  return BaselineTable(std::move(reader.rows));
}

std::string serialize_baseline(const BaselineTable& table) {
  std::size_t bytes = 20;
  for (const auto& [path, row] : table) bytes += path.size() + 70;
  std::string out;
  out.reserve(bytes);
  out += R"({"v":1,"rows":[)";
  bool first = true;
  char number[24];
  // The table is in key order, which is UTF-8 byte order with a shorter prefix first.
  for (const auto& [path, row] : table) {
    if (!first) out += ',';
    first = false;
    out += '[';
    append_json_string(out, path);
    for (const std::uint64_t value : {row.size, row.al, row.mtime_ms}) {
      out += ',';
      out.append(number, std::to_chars(number, number + sizeof number, value).ptr);
    }
    out += ']';
  }
  out += "]}";
  return out;
}

BaselineTable load_baseline() {
  auto directory = data_directory();
  if (!directory) return {};
  auto text = platform::read_file(baseline_path(*directory), kBaselineMaxBytes);
  if (!text || !text->has_value()) return {};
  return parse_baseline(**text);
}

void save_baseline(const BaselineTable& table) {
  auto directory = data_directory();
  if (!directory) return;
  // A failed save only means the next scan reuses less.
  (void)platform::write_file_atomic(baseline_path(*directory), serialize_baseline(table));
}

}  // namespace vastmere::scan
