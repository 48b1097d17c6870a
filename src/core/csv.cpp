#include "core/csv.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace kivanto::csv {

namespace {

std::string error_message(CsvErrorKind kind, std::size_t record_number, std::size_t line) {
  std::string message = "CSV record ";
  message += std::to_string(record_number);
  message += " (line ";
  message += std::to_string(line);
  message += "): ";
  message += describe(kind);
  return message;
}

// Bytes that can end an unquoted run: separator, line-end candidates and a stray quote.
constexpr std::array<bool, 256> make_stop_table() {
  std::array<bool, 256> table{};
  table[static_cast<unsigned char>(',')] = true;
  table[static_cast<unsigned char>('\n')] = true;
  table[static_cast<unsigned char>('\r')] = true;
  table[static_cast<unsigned char>('"')] = true;
  return table;
}
constexpr std::array<bool, 256> STOP = make_stop_table();

// Physical lines inside a quoted field, counted the way record ends are: CR LF is one line end,
// and a bare CR counts only when it also ends records.
std::size_t count_line_ends(const char* begin, std::size_t size, bool bare_cr_ends) {
  std::size_t lines = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = begin[i];
    if (c == '\n') {
      ++lines;
    } else if (c == '\r' && bare_cr_ends && (i + 1 == size || begin[i + 1] != '\n')) {
      ++lines;
    }
  }
  return lines;
}

// The single scanner behind both interfaces. Sink receives begin_record(index, line, offset),
// field(begin, end, escaped) with byte offsets of the field's content, and end_record(), which
// returns false to stop.
template <class Sink>
void scan(std::string_view input, LineEnds line_ends, Sink& sink) {
  if (input.size() > MAX_CSV_BYTES) {
    throw CsvError(CsvErrorKind::input_too_large, 1, 1);
  }
  const char* const data = input.data();
  const std::size_t size = input.size();
  const bool bare_cr_ends = line_ends == LineEnds::cr_lf_or_crlf;
  std::size_t pos = 0;
  std::size_t record = 0;
  std::size_t line = 1;

  // Length of the line end at `at`, 0 when there is none.
  auto line_end_at = [&](std::size_t at) -> std::size_t {
    if (at >= size) return 0;
    if (data[at] == '\n') return 1;
    if (data[at] == '\r') {
      if (at + 1 < size && data[at + 1] == '\n') return 2;
      return bare_cr_ends ? 1 : 0;
    }
    return 0;
  };

  while (pos < size) {
    const std::size_t record_line = line;
    sink.begin_record(record, record_line, pos);
    if (const std::size_t empty_line_end = line_end_at(pos)) {
      // An empty line: a record without fields, left to the caller to skip or refuse.
      pos += empty_line_end;
      ++line;
    } else {
      for (;;) {
        if (pos < size && data[pos] == '"') {
          const std::size_t begin = pos + 1;
          std::size_t at = begin;
          bool escaped = false;
          for (;;) {
            const void* quote = at < size ? std::memchr(data + at, '"', size - at) : nullptr;
            if (quote == nullptr) {
              throw CsvError(CsvErrorKind::unterminated_quote, record + 1, record_line);
            }
            const std::size_t quote_at = static_cast<std::size_t>(static_cast<const char*>(quote) - data);
            if (quote_at + 1 < size && data[quote_at + 1] == '"') {
              escaped = true;
              at = quote_at + 2;
              continue;
            }
            line += count_line_ends(data + begin, quote_at - begin, bare_cr_ends);
            sink.field(begin, quote_at, escaped);
            pos = quote_at + 1;
            break;
          }
          if (pos == size) break;
          if (data[pos] == ',') {
            ++pos;
            continue;
          }
          if (const std::size_t quoted_end = line_end_at(pos)) {
            pos += quoted_end;
            ++line;
            break;
          }
          throw CsvError(CsvErrorKind::text_after_closing_quote, record + 1, record_line);
        }

        const std::size_t begin = pos;
        bool record_done = false;
        for (;;) {
          while (pos < size && !STOP[static_cast<unsigned char>(data[pos])]) ++pos;
          if (pos == size) {
            sink.field(begin, pos, false);
            record_done = true;
            break;
          }
          const char c = data[pos];
          if (c == ',') {
            sink.field(begin, pos, false);
            ++pos;
            break;
          }
          if (c == '"') {
            throw CsvError(CsvErrorKind::quote_in_unquoted_field, record + 1, record_line);
          }
          const std::size_t end_length = line_end_at(pos);
          if (end_length == 0) {  // a bare CR that is data under crlf_or_lf
            ++pos;
            continue;
          }
          sink.field(begin, pos, false);
          pos += end_length;
          ++line;
          record_done = true;
          break;
        }
        if (record_done) break;
      }
    }
    ++record;
    if (!sink.end_record()) return;
  }
}

void undouble(std::string_view raw, std::string& out) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    out.push_back(raw[i]);
    // Inside an escaped field every quote is the first of a pair.
    if (raw[i] == '"' && i + 1 < raw.size() && raw[i + 1] == '"') ++i;
  }
}

struct StreamSink {
  const char* data;
  const std::function<bool(const CsvRow&)>& callback;
  std::vector<CsvField> fields;
  CsvRow row;

  void begin_record(std::size_t index, std::size_t line, std::size_t offset) {
    fields.clear();
    row.index = index;
    row.line = line;
    row.offset = offset;
  }
  void field(std::size_t begin, std::size_t end, bool escaped) {
    fields.push_back(CsvField{std::string_view(data + begin, end - begin), escaped});
  }
  bool end_record() {
    row.fields = std::span<const CsvField>(fields.data(), fields.size());
    return callback(row);
  }
};

}  // namespace

CsvError::CsvError(CsvErrorKind kind, std::size_t record_number, std::size_t line)
    : ValidationError(error_message(kind, record_number, line)),
      fault_(kind),
      record_number_(record_number),
      line_(line) {}

std::string_view describe(CsvErrorKind kind) noexcept {
  switch (kind) {
    case CsvErrorKind::quote_in_unquoted_field:
      return "quote inside an unquoted field";
    case CsvErrorKind::text_after_closing_quote:
      return "text after a closing quote";
    case CsvErrorKind::unterminated_quote:
      return "quoted field is not closed";
    case CsvErrorKind::input_too_large:
      return "input is too large";
  }
  return "malformed CSV";
}

std::string_view CsvField::text(std::string& scratch) const {
  if (!escaped) return raw;
  scratch.clear();
  undouble(raw, scratch);
  return scratch;
}

std::string CsvField::str() const {
  std::string out;
  append_to(out);
  return out;
}

void CsvField::append_to(std::string& out) const {
  if (!escaped) {
    out.append(raw);
  } else {
    undouble(raw, out);
  }
}

bool CsvField::equals(std::string_view value) const noexcept {
  if (!escaped) return raw == value;
  std::size_t j = 0;
  for (std::size_t i = 0; i < raw.size(); ++i, ++j) {
    if (j == value.size() || raw[i] != value[j]) return false;
    if (raw[i] == '"' && i + 1 < raw.size() && raw[i + 1] == '"') ++i;
  }
  return j == value.size();
}

CsvRecord::CsvRecord(const CsvTable& table, std::size_t index) noexcept
    : table_(&table),
      index_(index),
      first_(table.record_first_[index]),
      count_(table.record_first_[index + 1] - table.record_first_[index]) {}

std::size_t CsvRecord::line() const noexcept { return table_->record_line_[index_]; }

CsvField CsvRecord::operator[](std::size_t field) const noexcept {
  const std::uint32_t begin_word = table_->field_begin_[first_ + field];
  const std::uint32_t begin = begin_word & ~CsvTable::ESCAPED_BIT;
  const std::uint32_t end = table_->field_end_[first_ + field];
  return CsvField{table_->bytes_.substr(begin, end - begin), (begin_word & CsvTable::ESCAPED_BIT) != 0};
}

bool CsvRecord::all_fields_empty() const noexcept {
  for (std::size_t i = 0; i < count_; ++i) {
    if (!(*this)[i].empty()) return false;
  }
  return true;
}

struct TableSink {
  CsvTable& table;

  void begin_record(std::size_t, std::size_t line, std::size_t) {
    table.record_first_.push_back(static_cast<std::uint32_t>(table.field_begin_.size()));
    table.record_line_.push_back(static_cast<std::uint32_t>(line));
  }
  void field(std::size_t begin, std::size_t end, bool escaped) {
    table.field_begin_.push_back(static_cast<std::uint32_t>(begin) | (escaped ? CsvTable::ESCAPED_BIT : 0u));
    table.field_end_.push_back(static_cast<std::uint32_t>(end));
  }
  bool end_record() { return true; }
};

CsvTable CsvTable::parse(std::string_view bytes, CsvOptions options) {
  CsvTable table;
  table.bytes_ = bytes;
  if (bytes.size() <= MAX_CSV_BYTES && !bytes.empty()) {
    // Size the arrays from a leading sample so that a large table grows them at most once or
    // twice; the sample's separators per byte stand for the whole table.
    const std::size_t sample = std::min<std::size_t>(bytes.size(), 64 * 1024);
    std::size_t separators = 0;
    std::size_t newlines = 0;
    for (std::size_t i = 0; i < sample; ++i) {
      separators += bytes[i] == ',';
      newlines += bytes[i] == '\n';
    }
    const double scale = static_cast<double>(bytes.size()) / static_cast<double>(sample);
    const auto estimate = [&](std::size_t count, std::size_t cap) {
      const double value = (static_cast<double>(count) + 1.0) * scale * 1.05 + 16.0;
      return std::min(cap, static_cast<std::size_t>(value));
    };
    const std::size_t fields = estimate(separators + newlines, bytes.size() + 1);
    const std::size_t records = estimate(newlines, bytes.size() + 1);
    table.field_begin_.reserve(fields);
    table.field_end_.reserve(fields);
    table.record_first_.reserve(records + 1);
    table.record_line_.reserve(records);
  }
  TableSink sink{table};
  scan(bytes, options.line_ends, sink);
  table.record_first_.push_back(static_cast<std::uint32_t>(table.field_begin_.size()));
  return table;
}

void for_each_record(std::string_view bytes, const std::function<bool(const CsvRow&)>& callback, CsvOptions options) {
  StreamSink sink{bytes.data(), callback, {}, {}};
  scan(bytes, options.line_ends, sink);
}

}  // namespace kivanto::csv
