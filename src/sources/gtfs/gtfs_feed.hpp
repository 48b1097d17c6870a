#pragma once
// GTFS tables read strictly and held compactly. A table keeps its decompressed bytes once plus
// where its rows start (every row's 32-bit offset, or for a large table every eighth row's);
// rows are re-read from those bytes on demand, so a 60 MiB stop_times.txt costs its bytes and
// about one byte a row, never a string per field.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/csv.hpp"
#include "core/payload.hpp"

namespace kivanto::gtfs {

// Texts that must outlive the row they were read from. Views into a table's bytes are kept as
// they are; only a field that had doubled quotes (and so no contiguous text in the bytes) is
// copied here. Element addresses never move, so views handed out stay valid.
class TextStore {
 public:
  std::string_view keep(std::string_view text, std::string_view table_bytes);

 private:
  std::deque<std::string> owned_;
};

class GtfsTable;
struct GtfsCore;
class StopsOfRows;
struct GtfsFeed;
namespace detail {
struct TableAccess;
// How a table's text is read: in stretches on several threads when it is large (automatic), or
// always one way, for comparing the two.
enum class TableReading { automatic, one_pass, in_stretches };
GtfsTable parse_gtfs_table(std::string_view name, std::string raw, TableReading reading = TableReading::automatic);
}  // namespace detail

// One row while a table is being streamed: valid only during the callback.
class RowView {
 public:
  // 0-based position among the table's rows (skipped all-empty records not counted).
  std::size_t index() const noexcept { return index_; }
  // Row number in messages: the header is row 1.
  std::size_t number() const noexcept { return index_ + 2; }
  // The field's text (doubled quotes undone); empty for an absent column.
  std::string_view operator[](std::optional<std::size_t> column) const;
  std::size_t size() const noexcept { return fields_.size(); }

 private:
  friend class GtfsTable;
  std::size_t index_ = 0;
  std::span<const csv::CsvField> fields_;
  std::vector<std::string>* scratch_ = nullptr;
};

// One row copied out of its table, for the few rows a caller keeps (agencies, routes, stops).
struct GtfsRecord {
  std::shared_ptr<const std::vector<std::string>> header;  // shared with the table
  std::vector<std::string> values;
  // The value under a column name as written in the header; empty when the column is absent.
  std::string_view get(std::string_view column) const;
};

// A row's index and the offset of its record in the table's bytes.
struct RowMark {
  std::uint32_t row;
  std::uint32_t offset;
};

class GtfsTable {
 public:
  const std::string& name() const noexcept { return name_; }
  const std::vector<std::string>& header() const noexcept { return *header_; }
  // The column's position by exact, case-sensitive name.
  std::optional<std::size_t> column(std::string_view name) const;
  std::size_t size() const noexcept { return rows_; }
  std::string_view bytes() const noexcept { return bytes_; }

  // Every row in file order. The callback may throw to stop.
  void for_each_row(const std::function<void(const RowView&)>& callback) const;
  // The rows from index `first` up to (not including) `last`, in file order.
  void for_each_row_in(std::size_t first, std::size_t last, const std::function<void(const RowView&)>& callback) const;
  // The one row at `index` (as RowView::index() numbers them); nothing for an index past the end.
  void with_row(std::size_t index, const std::function<void(const RowView&)>& callback) const;
  GtfsRecord record(std::size_t index) const;

 private:
  friend struct detail::TableAccess;
  // Where to start reading for row `index`: a record start, and how many rows to pass over first.
  std::pair<std::size_t, std::size_t> locate(std::size_t index) const;

  std::string name_;
  std::string bytes_;
  std::shared_ptr<std::vector<std::string>> header_ = std::make_shared<std::vector<std::string>>();
  std::size_t rows_ = 0;
  // A small table keeps the start of every row. One read in stretches keeps only the start of
  // every eighth row (a mark), since four bytes a row of a million-row stop_times.txt would be
  // held beside its text for every route, and reaching a row from its mark is a short parse.
  std::vector<std::uint32_t> row_offsets_;
  std::vector<RowMark> marks_;
};

// A feed: the known tables present in the archive, in archive order.
struct GtfsFeed {
  std::vector<GtfsTable> tables;
  const GtfsTable* find(std::string_view name) const;
  // For a table whose presence was checked when the feed was assembled.
  const GtfsTable& at(std::string_view name) const;
};

// Rows keyed by the value of one column, in file order: keys[i] is the key of row i. Looked up
// once for every stop_times row, so the index is one flat array of (hash, row) slots rather than
// a node per key.
struct KeyedRows {
  std::vector<std::string_view> keys;
  TextStore store;
  std::optional<std::uint32_t> find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key).has_value(); }
  std::size_t size() const noexcept { return keys.size(); }
  // Adds the next row's key; false (and nothing added) when an earlier row has it.
  bool add(std::string_view key);
  void reserve(std::size_t rows);

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t row = 0;  // row + 1; 0 for an empty slot
  };
  std::vector<Slot> slots_;
};

// Per stop_times row, the row of its stop in stops.txt: two bytes a row while the stops fit in
// them (they nearly always do), four otherwise.
class StopsOfRows {
 public:
  void assign(std::size_t rows, std::size_t stops) {
    wide_stops_ = stops > 0xffff;
    if (wide_stops_) {
      wide_.assign(rows, 0);
    } else {
      narrow_.assign(rows, 0);
    }
  }
  // Rows set from several threads must differ.
  void set(std::size_t row, std::uint32_t stop) {
    if (wide_stops_) {
      wide_[row] = stop;
    } else {
      narrow_[row] = static_cast<std::uint16_t>(stop);
    }
  }
  // Moves `count` entries from `from` down to `to` (not above `from`); keeps the first `rows`.
  void move_down(std::size_t from, std::size_t to, std::size_t count) {
    if (wide_stops_) {
      std::copy_n(wide_.begin() + static_cast<std::ptrdiff_t>(from), count,
                  wide_.begin() + static_cast<std::ptrdiff_t>(to));
    } else {
      std::copy_n(narrow_.begin() + static_cast<std::ptrdiff_t>(from), count,
                  narrow_.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  void truncate(std::size_t rows) {
    if (wide_stops_) {
      wide_.resize(rows);
    } else {
      narrow_.resize(rows);
    }
  }
  std::uint32_t operator[](std::size_t row) const { return wide_stops_ ? wide_[row] : narrow_[row]; }
  std::size_t size() const noexcept { return wide_stops_ ? wide_.size() : narrow_.size(); }

 private:
  bool wide_stops_ = false;
  std::vector<std::uint16_t> narrow_;
  std::vector<std::uint32_t> wide_;
};

// The three keyed tables of a validated core, plus the trip facts every consumer needs.
struct GtfsCore {
  KeyedRows routes;
  KeyedRows stops;
  KeyedRows trips;
  std::vector<std::uint32_t> trip_route;         // per trip row: row index of its route
  std::vector<std::string_view> trip_service;    // per trip row: its service_id
  std::vector<std::string_view> trip_direction;  // per trip row: "", "0" or "1"
};

namespace detail {

// The required columns of each known table, in the order missing ones are listed.
const std::vector<std::string_view>& gtfs_required_columns(std::string_view table);

// One table read strictly: UTF-8, a valid header holding the table's required columns, every
// record of the header's shape; records whose fields are all empty are left out. Read in
// stretches or in one pass, the table and the fault named are the same.
GtfsTable parse_gtfs_table(std::string_view name, std::string raw, TableReading reading);
GtfsFeed parse_gtfs_feed(std::string_view raw);
// The same, for an archive nobody else reads: the pages holding a table's compressed bytes are
// given back to the system once that table is out, so the archive and all its tables are never
// resident at once.
GtfsFeed parse_gtfs_feed_releasing(std::string&& raw);
KeyedRows gtfs_unique_rows(const GtfsTable& rows, std::string_view key, std::string_view table);
DateValue gtfs_date(std::string_view value, std::string_view context);
GtfsCore validate_gtfs_core(const GtfsFeed& feed);

// The same validation, handing every stop_times row (after its references were checked) with
// its trip and stop row indexes to `visit`, so a consumer needs no second pass over the largest
// table. Routes, stops and trips of the core are complete when `visit` runs. Whatever it finds must be
// reported after this returns, to keep the order of checks.
using StopTimeVisitor = std::function<void(const GtfsCore&, const RowView&, std::uint32_t trip, std::uint32_t stop)>;
GtfsCore validate_gtfs_core(const GtfsFeed& feed, const StopTimeVisitor& visit);

// The same validation, giving back per stop_times row its stop's row. A large stop_times.txt is
// judged in slices on several threads; the fault reported is still the first in file order.
GtfsCore validate_gtfs_core(const GtfsFeed& feed, StopsOfRows& stop_of_row);

// parse_gtfs_feed_releasing into `feed`, then validate_gtfs_core(feed, stop_of_row), with the
// same tables, core and first fault, but faster: the small tables are inflated and read while
// stop_times.txt is inflated, and stop_times.txt is read and judged in one pass over its text on
// several threads. When anything meets a fault, the tables are read again one after the other,
// which names the first fault in the order of checks. The core's views point into `feed`.
// `alongside` runs at most once, and always when the feed is sound, before this returns: on
// another thread while stop_times.txt is judged, so it may read every other table of `feed` but
// not stop_times.txt, and must keep nothing that points into `feed`'s tables (they are read again
// when a fault turns up). What it throws is thrown here.
GtfsCore read_validated_feed(std::string&& archive, GtfsFeed& feed, StopsOfRows& stop_of_row,
                             const std::function<void()>& alongside = {});

}  // namespace detail
}  // namespace kivanto::gtfs
