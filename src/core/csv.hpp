#pragma once
// The one CSV reader of the system: comma separator, double-quote quoting with a doubled quote
// for a quote inside, quoted fields may span lines, nothing trimmed. Malformed quoting is an
// error, never a guess. Every caller (CSV timetables, the holiday calendar, GTFS tables) applies
// its own record rules on top, so an empty line is reported as a record without fields and left
// for the caller to skip or refuse.
//
// CsvTable indexes a table in place: it keeps a view of the caller's bytes and flat offset
// arrays, so a 64 MiB stop_times table costs two uint32 per field and no string per field.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"

namespace kivanto::csv {

// Which bytes end a record outside quotes. Feeds in the wild carry stray CR characters inside
// unquoted fields; a caller that must keep them as data reads with crlf_or_lf.
enum class LineEnds {
  cr_lf_or_crlf,  // LF, CR LF and a bare CR each end a record
  crlf_or_lf,     // only LF and CR LF end a record; a bare CR is data
};

struct CsvOptions {
  LineEnds line_ends = LineEnds::cr_lf_or_crlf;
};

// Largest input the reader indexes. Offsets are 32-bit with the top bit kept for the
// "has doubled quotes" flag, so this is a hard bound of the representation.
inline constexpr std::size_t MAX_CSV_BYTES = (std::size_t{1} << 31) - 1;

enum class CsvErrorKind {
  quote_in_unquoted_field,   // a '"' inside a field that did not start with one
  text_after_closing_quote,  // a closing quote followed by anything but a comma or a line end
  unterminated_quote,        // the input ends inside a quoted field
  input_too_large,           // more than MAX_CSV_BYTES
};

// A malformed table. It is a ValidationError so that an unwrapped one still ends a build with a
// readable message; callers that must name their table catch it and word their own message.
class CsvError : public ValidationError {
 public:
  CsvError(CsvErrorKind kind, std::size_t record_number, std::size_t line);
  // What is wrong with the table (kind() is the error kind, validation, as for every ValidationError).
  CsvErrorKind fault() const noexcept { return fault_; }
  // 1-based number of the record being read (the first record, often the header, is 1).
  std::size_t record_number() const noexcept { return record_number_; }
  // 1-based physical line on which that record starts.
  std::size_t line() const noexcept { return line_; }

 private:
  CsvErrorKind fault_;
  std::size_t record_number_;
  std::size_t line_;
};

// Short English description of an error kind ("quote inside an unquoted field", ...).
std::string_view describe(CsvErrorKind kind) noexcept;

// One field as it lies in the input. For a quoted field `raw` is the text between the quotes,
// still holding doubled quotes when `escaped` is set; only then does reading it cost a copy.
struct CsvField {
  std::string_view raw;
  bool escaped = false;

  // The field's text; `scratch` is used (and overwritten) only when quotes must be undoubled.
  std::string_view text(std::string& scratch) const;
  // The field's text as a new string.
  std::string str() const;
  void append_to(std::string& out) const;
  bool empty() const noexcept { return raw.empty(); }
  // Compares the field's text without building it.
  bool equals(std::string_view value) const noexcept;
};

class CsvTable;

// A record of a CsvTable: a light view, valid while the table and its bytes live.
class CsvRecord {
 public:
  CsvRecord(const CsvTable& table, std::size_t index) noexcept;
  std::size_t index() const noexcept { return index_; }
  // 1-based record number (index + 1).
  std::size_t number() const noexcept { return index_ + 1; }
  std::size_t line() const noexcept;
  std::size_t size() const noexcept { return count_; }
  // An empty line: a record with no fields at all (a line "," has two empty fields).
  bool empty() const noexcept { return count_ == 0; }
  CsvField operator[](std::size_t field) const noexcept;
  // True when every field is empty (also for an empty line).
  bool all_fields_empty() const noexcept;

 private:
  const CsvTable* table_;
  std::size_t index_;
  std::size_t first_;
  std::size_t count_;
};

class CsvTable {
 public:
  // Indexes `bytes` in one pass. The table refers to `bytes`; keep them alive and unchanged.
  // Throws CsvError on malformed quoting. Empty input yields no records; a line end at the very
  // end of the input does not start another record, a second one is an empty line.
  static CsvTable parse(std::string_view bytes, CsvOptions options = {});

  std::size_t size() const noexcept { return record_line_.size(); }
  bool empty() const noexcept { return record_line_.empty(); }
  CsvRecord operator[](std::size_t index) const noexcept { return CsvRecord(*this, index); }
  std::size_t field_count() const noexcept { return field_begin_.size(); }
  std::string_view bytes() const noexcept { return bytes_; }

  class Iterator {
   public:
    using value_type = CsvRecord;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const CsvTable* table, std::size_t index) : table_(table), index_(index) {}
    CsvRecord operator*() const noexcept { return (*table_)[index_]; }
    Iterator& operator++() noexcept {
      ++index_;
      return *this;
    }
    Iterator operator++(int) noexcept {
      Iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const Iterator& other) const noexcept { return index_ == other.index_; }

   private:
    const CsvTable* table_ = nullptr;
    std::size_t index_ = 0;
  };
  Iterator begin() const noexcept { return Iterator(this, 0); }
  Iterator end() const noexcept { return Iterator(this, size()); }

 private:
  friend class CsvRecord;
  friend struct TableSink;
  static constexpr std::uint32_t ESCAPED_BIT = 0x80000000u;

  std::string_view bytes_;
  // Per field: content begin (top bit: doubled quotes inside) and content end, quotes excluded.
  std::vector<std::uint32_t> field_begin_;
  std::vector<std::uint32_t> field_end_;
  // Per record: index of its first field; one extra entry closes the last record.
  std::vector<std::uint32_t> record_first_;
  // Per record: the physical line it starts on, 1-based.
  std::vector<std::uint32_t> record_line_;
};

// A record handed to a streaming callback; its fields are valid only during the call.
struct CsvRow {
  std::size_t index = 0;   // 0-based record index
  std::size_t line = 0;    // 1-based physical line where the record starts
  std::size_t offset = 0;  // byte offset in the input where the record starts
  std::span<const CsvField> fields;
  std::size_t number() const noexcept { return index + 1; }
  bool empty() const noexcept { return fields.empty(); }
};

// Reads `bytes` record by record without keeping an index. The callback returns false to stop
// early. Same rules and errors as CsvTable::parse, but an error is raised only when the reader
// reaches it, after the records before it were delivered.
void for_each_record(std::string_view bytes, const std::function<bool(const CsvRow&)>& callback,
                     CsvOptions options = {});

}  // namespace kivanto::csv
