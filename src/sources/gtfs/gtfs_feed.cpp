#include "sources/gtfs/gtfs_feed.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "sources/gtfs/gtfs_archive.hpp"

namespace kivanto::gtfs {
namespace {

[[noreturn]] void fail(const std::string& message) { throw ValidationError(message); }

std::string row_message(std::string_view table, std::size_t number, std::string_view ending) {
  std::string message(table);
  message += " row ";
  message += std::to_string(number);
  message += ending;
  return message;
}

bool contains_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Where a record begins in the bytes: a quoted first field starts one byte before its content.
std::size_t record_start(const csv::CsvRow& row, std::string_view text) {
  const char* first = row.fields.front().raw.data();
  if (first > text.data() && first[-1] == '"') --first;
  return static_cast<std::size_t>(first - text.data());
}

}  // namespace

std::string_view TextStore::keep(std::string_view text, std::string_view table_bytes) {
  const auto* begin = table_bytes.data();
  if (text.data() >= begin && text.data() + text.size() <= begin + table_bytes.size()) return text;
  return owned_.emplace_back(text);
}

std::string_view RowView::operator[](std::optional<std::size_t> column) const {
  if (!column || *column >= fields_.size()) return {};
  const csv::CsvField& field = fields_[*column];
  if (!field.escaped) return field.raw;
  return field.text((*scratch_)[*column]);
}

std::string_view GtfsRecord::get(std::string_view column) const {
  if (header == nullptr) return {};
  const auto at = std::find(header->begin(), header->end(), column);
  if (at == header->end()) return {};
  const auto index = static_cast<std::size_t>(at - header->begin());
  return index < values.size() ? std::string_view(values[index]) : std::string_view();
}

std::optional<std::size_t> GtfsTable::column(std::string_view name) const {
  const auto at = std::find(header_->begin(), header_->end(), name);
  if (at == header_->end()) return std::nullopt;
  return static_cast<std::size_t>(at - header_->begin());
}

void GtfsTable::for_each_row(const std::function<void(const RowView&)>& callback) const {
  for_each_row_in(0, rows_, callback);
}

std::pair<std::size_t, std::size_t> GtfsTable::locate(std::size_t index) const {
  if (marks_.empty()) return {row_offsets_[index], 0};
  const auto after = std::upper_bound(marks_.begin(), marks_.end(), index,
                                      [](std::size_t row, const RowMark& mark) { return row < mark.row; });
  const RowMark& mark = *(after - 1);  // the first row always has a mark
  return {mark.offset, index - mark.row};
}

void GtfsTable::for_each_row_in(std::size_t first, std::size_t last,
                                const std::function<void(const RowView&)>& callback) const {
  last = std::min(last, rows_);
  if (first >= last) return;
  std::vector<std::string> scratch(header_->size());
  RowView view;
  view.scratch_ = &scratch;
  const auto [offset, pass_over] = locate(first);
  std::size_t skip = pass_over;
  std::size_t index = first;
  // The records were all checked when the table was read; from the first row on, every record
  // has the header's width, and the all-empty ones are skipped again here.
  csv::for_each_record(std::string_view(bytes_).substr(offset), [&](const csv::CsvRow& row) {
    const bool all_empty =
        std::all_of(row.fields.begin(), row.fields.end(), [](const csv::CsvField& f) { return f.empty(); });
    if (all_empty) return true;
    if (skip > 0) {
      --skip;
      return true;
    }
    view.index_ = index++;
    view.fields_ = row.fields;
    callback(view);
    return index < last;
  });
}

void GtfsTable::with_row(std::size_t index, const std::function<void(const RowView&)>& callback) const {
  for_each_row_in(index, index + 1, callback);
}

GtfsRecord GtfsTable::record(std::size_t index) const {
  GtfsRecord out;
  out.header = header_;
  with_row(index, [&](const RowView& row) {
    out.values.reserve(row.fields_.size());
    for (const csv::CsvField& field : row.fields_) out.values.push_back(field.str());
  });
  return out;
}

const GtfsTable* GtfsFeed::find(std::string_view name) const {
  for (const GtfsTable& table : tables) {
    if (table.name() == name) return &table;
  }
  return nullptr;
}

const GtfsTable& GtfsFeed::at(std::string_view name) const {
  const GtfsTable* table = find(name);
  if (table == nullptr) fail("GTFS ZIP is missing " + std::string(name));
  return *table;
}

namespace {

std::uint32_t key_hash(std::string_view key) {
  // Identifiers are short: their bytes are taken eight (or, at the end, four and four, or three)
  // at a time and mixed by multiplication, so that the low bits (the slot) depend on all of them.
  const char* p = key.data();
  std::size_t left = key.size();
  std::uint64_t hash = static_cast<std::uint64_t>(left) * 0x9e3779b97f4a7c15ULL;
  const auto mix = [&hash](std::uint64_t word) {
    hash = (hash ^ word) * 0xbf58476d1ce4e5b9ULL;
    hash ^= hash >> 31;
  };
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    mix(word);
  }
  std::uint64_t tail = 0;
  if (left >= 4) {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + left - 4, 4);
    tail = (static_cast<std::uint64_t>(first) << 32) | last;
  } else if (left > 0) {
    tail = (static_cast<std::uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
           (static_cast<std::uint64_t>(static_cast<unsigned char>(p[left / 2])) << 8) |
           static_cast<unsigned char>(p[left - 1]);
  }
  mix(tail);
  hash *= 0x94d049bb133111ebULL;
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// Keys are short, where a loop is cheaper than a call.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > 16) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

void KeyedRows::reserve(std::size_t rows) {
  keys.reserve(rows);
  std::size_t capacity = 16;
  while (capacity < rows * 2) capacity *= 2;
  if (capacity > slots_.size()) {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
    for (const Slot& slot : old) {
      if (slot.row == 0) continue;
      std::size_t at = slot.hash & (capacity - 1);
      while (slots_[at].row != 0) at = (at + 1) & (capacity - 1);
      slots_[at] = slot;
    }
  }
}

bool KeyedRows::add(std::string_view key) {
  if ((keys.size() + 1) * 2 > slots_.size()) reserve(std::max<std::size_t>(keys.size() * 2, 8));
  const std::uint32_t hash = key_hash(key);
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at].row != 0) {
    if (slots_[at].hash == hash && same_key(keys[slots_[at].row - 1], key)) return false;
    at = (at + 1) & mask;
  }
  keys.push_back(key);
  slots_[at] = {hash, static_cast<std::uint32_t>(keys.size())};
  return true;
}

std::optional<std::uint32_t> KeyedRows::find(std::string_view key) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint32_t hash = key_hash(key);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask; slots_[at].row != 0; at = (at + 1) & mask) {
    if (slots_[at].hash == hash && same_key(keys[slots_[at].row - 1], key)) return slots_[at].row - 1;
  }
  return std::nullopt;
}

namespace detail {

const std::vector<std::string_view>& gtfs_required_columns(std::string_view table) {
  static const std::map<std::string_view, std::vector<std::string_view>> columns = {
      {"agency.txt", {"agency_name"}},
      {"routes.txt", {"route_id", "route_type"}},
      {"stops.txt", {"stop_id", "stop_name"}},
      {"trips.txt", {"route_id", "service_id", "trip_id"}},
      {"stop_times.txt", {"trip_id", "stop_id", "departure_time"}},
      {"calendar.txt",
       {"service_id", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "start_date",
        "end_date"}},
      {"calendar_dates.txt", {"service_id", "date", "exception_type"}},
      {"feed_info.txt", {}},
      {"frequencies.txt", {"trip_id", "start_time", "end_time", "headway_secs"}},
  };
  static const std::vector<std::string_view> none;
  const auto at = columns.find(table);
  return at == columns.end() ? none : at->second;
}

namespace {

// A table read in stretches keeps a mark every this many rows.
constexpr std::size_t ROWS_PER_MARK = 8;

// The rows of one stretch of a table's text that starts at a record: every record of the
// header's width, NUL refused where the table holds one, and the start of each record that is not
// all empty (as an offset into the table's bytes). The first stretch also reads the header.
class RecordReader {
 public:
  RecordReader(GtfsTable& table, std::vector<std::string>& header, bool has_nul, std::size_t base)
      : table_name_(table.name()), header_(header), has_nul_(has_nul), base_(base) {}

  void read_header(const csv::CsvRow& row, std::string_view name) {
    if (row.empty()) fail(table_name_ + " has an invalid header");
    std::unordered_set<std::string> folded;
    for (const csv::CsvField& field : row.fields) {
      std::string value = field.str();
      if (value.empty() || contains_nul(value)) fail(table_name_ + " has an invalid header");
      if (!folded.insert(text::case_fold(value)).second) fail(table_name_ + " has duplicate columns");
      header_.push_back(std::move(value));
    }
    std::string missing;
    for (const std::string_view column : gtfs_required_columns(name)) {
      if (std::find(header_.begin(), header_.end(), column) != header_.end()) continue;
      if (!missing.empty()) missing += ", ";
      missing += column;
    }
    if (!missing.empty()) fail(table_name_ + " is missing column(s): " + missing);
  }

  void read_row(const csv::CsvRow& row, std::size_t width, std::string_view text) {
    if (row.fields.size() != width) fail(row_message(table_name_, row.number(), " has an invalid shape"));
    bool all_empty = true;
    for (const csv::CsvField& field : row.fields) {
      if (has_nul_ && contains_nul(field.raw)) fail(row_message(table_name_, row.number(), " contains NUL"));
      all_empty = all_empty && field.empty();
    }
    if (all_empty) return;
    const auto offset = static_cast<std::uint32_t>(base_ + record_start(row, text));
    if (marks_ != nullptr) {
      if (count_ % ROWS_PER_MARK == 0) marks_->push_back({static_cast<std::uint32_t>(count_), offset});
    } else {
      offsets_->push_back(offset);
    }
    ++count_;
  }

  // Where the record starts go: every one appended to a vector, or every ROWS_PER_MARK-th as a
  // mark numbered within this reader's rows.
  void write_to(std::vector<std::uint32_t>& offsets) { offsets_ = &offsets; }
  void mark_to(std::vector<RowMark>& marks) { marks_ = &marks; }
  std::size_t count() const noexcept { return count_; }

 private:
  const std::string& table_name_;
  std::vector<std::string>& header_;
  bool has_nul_;
  std::size_t base_;
  std::vector<std::uint32_t>* offsets_ = nullptr;
  std::vector<RowMark>* marks_ = nullptr;
  std::size_t count_ = 0;
};

// Tables from this size on are read in stretches on several threads.
constexpr std::size_t PARALLEL_TABLE_BYTES = std::size_t{8} << 20;
constexpr unsigned MAX_TABLE_THREADS = 8;

// The text cut into about `count` stretches that each begin at a record, with each stretch's
// count of line-end bytes, and whether the text is UTF-8 and holds NUL, from one pass on one thread
// a piece. A cut goes after the first line feed at or after a piece's start at which an even
// number of quotes lies behind. In text the strict reader accepts, every quote belongs to a
// quoted field, so an even count means no field is open there; in text it refuses, the first
// stretch holding the fault still begins at a true record and so fails as the whole text would.
struct TextStretches {
  std::vector<std::string_view> stretches;
  std::vector<std::size_t> lines;
  bool valid = true;
  bool has_nul = false;
};

TextStretches cut_into_stretches(std::string_view text, std::size_t count) {
  // Pieces start at a character, so that each is UTF-8 exactly when the text is.
  std::vector<std::size_t> cut(count + 1, text.size());
  cut[0] = 0;
  for (std::size_t piece = 1; piece < count; ++piece) {
    std::size_t at = std::max(cut[piece - 1], text.size() * piece / count);
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    cut[piece] = at;
  }
  std::vector<std::size_t> quotes(count, 0);
  std::vector<std::size_t> piece_lines(count, 0);
  std::vector<char> valid(count, 0);
  std::vector<char> nul(count, 0);
  {
    std::vector<std::jthread> workers;
    for (std::size_t piece = 0; piece < count; ++piece) {
      workers.emplace_back([&, piece] {
        const std::string_view part = text.substr(cut[piece], cut[piece + 1] - cut[piece]);
        valid[piece] = text::is_valid_utf8(part) ? 1 : 0;
        nul[piece] = contains_nul(part) ? 1 : 0;
        // A record ends at LF, CR LF or a lone CR: counting both bytes bounds the records. The
        // three counts go over one cache-sized block after the other.
        constexpr std::size_t BLOCK = 32768;
        for (std::size_t at = 0; at < part.size(); at += BLOCK) {
          const std::string_view block = part.substr(at, BLOCK);
          quotes[piece] += static_cast<std::size_t>(std::count(block.begin(), block.end(), '"'));
          piece_lines[piece] += static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n')) +
                                static_cast<std::size_t>(std::count(block.begin(), block.end(), '\r'));
        }
      });
    }
  }
  TextStretches out;
  out.valid = std::find(valid.begin(), valid.end(), 0) == valid.end();
  out.has_nul = std::find(nul.begin(), nul.end(), 1) != nul.end();
  // Where each stretch begins, and how many line-end bytes lie before it.
  std::vector<std::size_t> starts = {0};
  std::vector<std::size_t> lines_before = {0};
  std::size_t begin = 0;
  std::size_t behind = 0;        // quotes before cut[piece]
  std::size_t lines_behind = 0;  // line-end bytes before cut[piece]
  for (std::size_t piece = 1; piece < count; ++piece) {
    behind += quotes[piece - 1];
    lines_behind += piece_lines[piece - 1];
    std::size_t at = cut[piece];
    if (at < begin) continue;
    std::size_t parity = behind % 2;
    std::size_t passed = 0;
    while (at < text.size() && !(text[at] == '\n' && parity == 0)) {
      if (text[at] == '"') parity ^= 1;
      if (text[at] == '\n' || text[at] == '\r') ++passed;
      ++at;
    }
    if (at >= text.size()) break;
    begin = at + 1;
    starts.push_back(begin);
    lines_before.push_back(lines_behind + passed + 1);
  }
  const std::size_t all_lines = lines_behind + piece_lines[count - 1];
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const bool last = i + 1 == starts.size();
    const std::size_t end = last ? text.size() : starts[i + 1];
    out.stretches.push_back(text.substr(starts[i], end - starts[i]));
    out.lines.push_back((last ? all_lines : lines_before[i + 1]) - lines_before[i]);
  }
  return out;
}

// Extra work a reading in stretches does on every kept row; nothing for a table read on its own.
struct NoRowWork {
  void start(const std::vector<std::string>&, const std::vector<std::size_t>&) {}
  void row(std::size_t, const csv::CsvRow&) const {}
  void finish(std::size_t) {}
};

// What a reading in stretches finds before any row is read: the stretches, each one's count of
// line-end bytes, whether the text holds NUL, and the header. The table must stay in place until
// its rows are read.
struct StretchPlan {
  std::vector<std::string_view> stretches;
  std::vector<std::size_t> lines;
  std::vector<RecordReader> readers;
  std::size_t width = 0;
  std::size_t first_row = std::string_view::npos;
};

// False when the header cannot be read here: the caller then reads the whole text in one pass.
bool plan_stretches(GtfsTable& table, std::vector<std::string>& header, std::string_view name, std::string_view text,
                    std::size_t body, std::size_t threads, StretchPlan& plan) {
  TextStretches cuts = cut_into_stretches(text, threads);
  if (!cuts.valid) fail(table.name() + " is not UTF-8");
  const bool has_nul = cuts.has_nul;
  plan.stretches = std::move(cuts.stretches);
  plan.lines = std::move(cuts.lines);
  const std::vector<std::string_view>& stretches = plan.stretches;
  const std::size_t count = stretches.size();

  // The header first, alone: its faults come before any row's.
  plan.readers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    plan.readers.emplace_back(table, header, has_nul,
                              body + static_cast<std::size_t>(stretches[i].data() - text.data()));
  }
  bool header_seen = false;
  try {
    csv::for_each_record(stretches[0], [&](const csv::CsvRow& row) {
      if (!header_seen) {
        header_seen = true;
        plan.readers[0].read_header(row, name);
        plan.width = header.size();
        return true;
      }
      plan.first_row = record_start(row, stretches[0]);
      return false;
    });
  } catch (const csv::CsvError&) {
    return false;
  }
  return header_seen;
}

// Reads the rows of a planned table on one thread a stretch, keeping a mark every ROWS_PER_MARK
// rows. `work` sees the header once (start, with each stretch's count of line-end bytes), then
// every kept row of stretch i on that stretch's thread (row, which may throw), then, when every
// stretch succeeded, each stretch in order (finish). False when any stretch found a fault: the
// caller then reads the whole text in one pass, which names the first fault exactly.
template <typename RowWork>
bool read_planned_rows(const std::vector<std::string>& header, std::vector<RowMark>& marks, std::size_t& rows,
                       StretchPlan& plan, RowWork& work) {
  const std::size_t count = plan.stretches.size();
  work.start(header, plan.lines);
  std::vector<std::vector<RowMark>> stretch_marks(count);
  for (std::size_t i = 0; i < count; ++i) plan.readers[i].mark_to(stretch_marks[i]);
  std::vector<char> failed(count, 0);
  {
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < count; ++i) {
      workers.emplace_back([&, i] {
        const std::string_view stretch = plan.stretches[i];
        std::size_t skip = 0;
        if (i == 0) {
          if (plan.first_row == std::string_view::npos) return;
          skip = plan.first_row;
        }
        RecordReader& reader = plan.readers[i];
        try {
          csv::for_each_record(stretch.substr(skip), [&](const csv::CsvRow& row) {
            const std::size_t before = reader.count();
            reader.read_row(row, plan.width, stretch);
            if (reader.count() != before) work.row(i, row);
            return true;
          });
        } catch (...) {
          failed[i] = 1;
        }
      });
    }
  }
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return false;
  // Each stretch numbered its marks from its own first row.
  std::size_t total = 0;
  std::size_t mark_count = 0;
  for (const auto& part : stretch_marks) mark_count += part.size();
  marks.clear();
  marks.reserve(mark_count);
  for (std::size_t i = 0; i < count; ++i) {
    for (const RowMark& mark : stretch_marks[i])
      marks.push_back({static_cast<std::uint32_t>(total + mark.row), mark.offset});
    std::vector<RowMark>().swap(stretch_marks[i]);
    work.finish(i);
    total += plan.readers[i].count();
  }
  rows = total;
  return true;
}

template <typename RowWork>
bool read_in_stretches(GtfsTable& table, std::vector<std::string>& header, std::vector<RowMark>& marks,
                       std::size_t& rows, std::string_view name, std::string_view text, std::size_t body,
                       std::size_t threads, RowWork& work) {
  StretchPlan plan;
  if (!plan_stretches(table, header, name, text, body, threads, plan)) return false;
  return read_planned_rows(header, marks, rows, plan, work);
}

}  // namespace

// Reads a table whose name and bytes are set, in place; on a fault the bytes stay with it.
struct TableAccess {
  static void read(GtfsTable& table, TableReading reading);
  static std::string take_bytes(GtfsTable& table) { return std::move(table.bytes_); }
  static void set_bytes(GtfsTable& table, std::string name, std::string bytes) {
    table.name_ = std::move(name);
    table.bytes_ = std::move(bytes);
  }
  static bool plan(GtfsTable& table, std::size_t threads, StretchPlan& plan) {
    const std::string_view all = table.bytes_;
    const std::size_t body = all.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    return plan_stretches(table, *table.header_, table.name_, all.substr(body), body, threads, plan);
  }
  template <typename RowWork>
  static bool read_planned(GtfsTable& table, StretchPlan& plan, RowWork& work) {
    return read_planned_rows(*table.header_, table.marks_, table.rows_, plan, work);
  }
};

GtfsTable parse_gtfs_table(std::string_view name, std::string raw, TableReading reading) {
  GtfsTable table;
  TableAccess::set_bytes(table, std::string(name), std::move(raw));
  TableAccess::read(table, reading);
  return table;
}

void TableAccess::read(GtfsTable& table, TableReading reading) {
  const std::string_view name = table.name_;
  const std::string_view all = table.bytes_;
  const std::size_t body = all.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const std::string_view text = all.substr(body);
  std::size_t threads = 1;
  if (reading == TableReading::in_stretches) {
    threads = 4;
  } else if (reading == TableReading::automatic && text.size() >= PARALLEL_TABLE_BYTES) {
    threads = std::min(std::thread::hardware_concurrency(), MAX_TABLE_THREADS);
  }
  if (threads > 1) {
    NoRowWork none;
    if (detail::read_in_stretches(table, *table.header_, table.marks_, table.rows_, name, text, body, threads, none))
      return;
    table.header_->clear();
    table.marks_.clear();
    table.rows_ = 0;
  }
  if (!text::is_valid_utf8(text)) fail(table.name_ + " is not UTF-8");
  // NUL is rare enough that one scan of the whole table spares a scan of every field.
  const bool has_nul = contains_nul(text);
  RecordReader reader(table, *table.header_, has_nul, body);
  // One offset a line is an upper bound for the rows (quoted line breaks only lower it), so the
  // offsets are allocated once instead of growing through copies.
  table.row_offsets_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  reader.write_to(table.row_offsets_);
  bool header_seen = false;
  std::size_t width = 0;
  try {
    csv::for_each_record(text, [&](const csv::CsvRow& row) {
      if (!header_seen) {
        header_seen = true;
        reader.read_header(row, name);
        width = table.header_->size();
        return true;
      }
      reader.read_row(row, width, text);
      return true;
    });
  } catch (const csv::CsvError& error) {
    fail(row_message(table.name_, error.record_number(), " is not valid CSV: ") +
         std::string(csv::describe(error.fault())));
  }
  if (!header_seen) fail(table.name_ + " is empty");
  table.rows_ = table.row_offsets_.size();
}

namespace {

void check_presence(const std::vector<GtfsMember>& members) {
  const auto present = [&](std::string_view name) {
    return std::any_of(members.begin(), members.end(), [&](const GtfsMember& m) { return m.table == name; });
  };
  for (const std::string_view name : {"agency.txt", "routes.txt", "stops.txt", "trips.txt", "stop_times.txt"}) {
    if (!present(name)) fail("GTFS ZIP is missing " + std::string(name));
  }
  if (!present("calendar.txt") && !present("calendar_dates.txt")) {
    fail("GTFS ZIP needs calendar.txt or calendar_dates.txt");
  }
}

GtfsFeed feed_of_members(std::vector<GtfsMember> members) {
  check_presence(members);
  GtfsFeed feed;
  feed.tables.reserve(members.size());
  for (GtfsMember& member : members) {
    feed.tables.push_back(parse_gtfs_table(member.table, std::move(member.bytes)));
  }
  return feed;
}

}  // namespace

GtfsFeed parse_gtfs_feed(std::string_view raw) { return feed_of_members(safe_gtfs_members(raw)); }

GtfsFeed parse_gtfs_feed_releasing(std::string&& raw) {
  std::string archive = std::move(raw);
  std::vector<GtfsMember> members = safe_gtfs_members(archive, ReleaseInflated::yes);
  archive = std::string();
  return feed_of_members(std::move(members));
}

KeyedRows gtfs_unique_rows(const GtfsTable& rows, std::string_view key, std::string_view table) {
  KeyedRows out;
  out.reserve(rows.size());
  const std::optional<std::size_t> column = rows.column(key);
  rows.for_each_row([&](const RowView& row) {
    const std::string_view value = row[column];
    if (value.empty()) {
      fail(row_message(table, row.number(), " has an empty ") + std::string(key));
    }
    if (out.contains(value)) {
      fail(std::string(table) + " has duplicate " + std::string(key) + " " + std::string(value));
    }
    out.add(out.store.keep(value, rows.bytes()));
  });
  return out;
}

DateValue gtfs_date(std::string_view value, std::string_view context) {
  if (value.size() != 8 || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    fail(std::string(context) + " must be YYYYMMDD");
  }
  DateValue date = 0;
  for (const char c : value) date = date * 10 + (c - '0');
  const int year = static_cast<int>(date / 10000);
  const auto month = static_cast<unsigned>(date / 100 % 100);
  const auto day = static_cast<unsigned>(date % 100);
  const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  if (year < 1 || !ymd.ok()) fail(std::string(context) + " is not a valid date");
  return date;
}

GtfsCore validate_gtfs_core(const GtfsFeed& feed) { return validate_gtfs_core(feed, nullptr); }

namespace {

// "route_type" as a decimal integer of 0 or more; blanks around it are tolerated.
bool valid_route_type(std::string_view value) {
  value = text::trim(value);
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    const bool negative = value.front() == '-';
    value.remove_prefix(1);
    if (negative) {
      // Only a negative zero is still "0 or more".
      return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c == '0'; });
    }
  }
  return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

namespace {

// The core in two steps, for a reader that judges stop_times.txt (which needs only the keys of
// stops and trips) while the rest is checked.
struct CoreKeys {
  GtfsCore core;
  std::unordered_set<std::string> agency_ids;
};

CoreKeys validate_core_keys(const GtfsFeed& feed) {
  const GtfsTable& agency = feed.at("agency.txt");
  if (agency.size() == 0) fail("agency.txt contains no agency");
  std::unordered_set<std::string> agency_ids;
  {
    const auto name_column = agency.column("agency_name");
    const auto id_column = agency.column("agency_id");
    agency.for_each_row([&](const RowView& row) {
      if (row[name_column].empty()) fail(row_message("agency.txt", row.number(), " has no agency_name"));
      const std::string_view id = row[id_column];
      if (!id.empty() && !agency_ids.emplace(id).second) fail("agency.txt has duplicate agency_id");
    });
  }

  CoreKeys keys;
  keys.agency_ids = std::move(agency_ids);
  keys.core.routes = gtfs_unique_rows(feed.at("routes.txt"), "route_id", "routes.txt");
  keys.core.stops = gtfs_unique_rows(feed.at("stops.txt"), "stop_id", "stops.txt");
  keys.core.trips = gtfs_unique_rows(feed.at("trips.txt"), "trip_id", "trips.txt");
  return keys;
}

// Everything but the keys and stop_times.txt, in the order of checks; leaves `core.routes`,
// `core.stops` and the keys of `core.trips` as they are.
void validate_core_rest(const GtfsFeed& feed, GtfsCore& core, const std::unordered_set<std::string>& agency_ids) {
  const GtfsTable& routes = feed.at("routes.txt");
  const GtfsTable& stops = feed.at("stops.txt");
  const GtfsTable& trips = feed.at("trips.txt");

  {
    const auto type_column = routes.column("route_type");
    const auto agency_column = routes.column("agency_id");
    routes.for_each_row([&](const RowView& row) {
      const std::string_view id = core.routes.keys[row.index()];
      if (!valid_route_type(row[type_column])) fail("route " + std::string(id) + " has invalid route_type");
      const std::string_view agency_id = row[agency_column];
      if (!agency_id.empty() && !agency_ids.empty() && agency_ids.find(std::string(agency_id)) == agency_ids.end()) {
        fail("route " + std::string(id) + " references unknown agency");
      }
    });
  }
  {
    const auto name_column = stops.column("stop_name");
    stops.for_each_row([&](const RowView& row) {
      if (row[name_column].empty()) fail("stop " + std::string(core.stops.keys[row.index()]) + " has no stop_name");
    });
  }
  {
    const auto route_column = trips.column("route_id");
    const auto service_column = trips.column("service_id");
    const auto direction_column = trips.column("direction_id");
    core.trip_route.reserve(trips.size());
    core.trip_service.reserve(trips.size());
    core.trip_direction.reserve(trips.size());
    TextStore& store = core.trips.store;
    trips.for_each_row([&](const RowView& row) {
      const std::string id(core.trips.keys[row.index()]);
      const std::optional<std::uint32_t> route = core.routes.find(row[route_column]);
      const std::string_view service = row[service_column];
      if (!route || service.empty()) fail("trip " + id + " has an invalid route or service");
      const std::string_view direction = row[direction_column];
      if (!direction.empty() && direction != "0" && direction != "1") fail("trip " + id + " has invalid direction_id");
      core.trip_route.push_back(*route);
      core.trip_service.push_back(store.keep(service, trips.bytes()));
      core.trip_direction.push_back(direction.empty() ? std::string_view() : direction == "0" ? "0" : "1");
    });
  }
}

// Everything of the core but stop_times.txt, in the order of checks.
GtfsCore validate_core_tables(const GtfsFeed& feed) {
  CoreKeys keys = validate_core_keys(feed);
  validate_core_rest(feed, keys.core, keys.agency_ids);
  return std::move(keys.core);
}

// The stop_times rows from `first` to `last`: each row's trip and stop must exist; `sink` gets
// the row with both. Rows of one trip are usually consecutive, so the previous trip's lookup is
// reused.
template <typename Sink>
void judge_stop_times(const GtfsCore& core, const GtfsTable& stop_times, std::size_t first, std::size_t last,
                      const Sink& sink) {
  const auto trip_column = stop_times.column("trip_id");
  const auto stop_column = stop_times.column("stop_id");
  std::string last_trip_text;
  std::optional<std::uint32_t> last_trip;
  stop_times.for_each_row_in(first, last, [&](const RowView& row) {
    const std::string_view trip_id = row[trip_column];
    if (!last_trip || trip_id != last_trip_text) {
      last_trip = core.trips.find(trip_id);
      if (!last_trip) fail(row_message("stop_times.txt", row.number(), " references unknown trip"));
      last_trip_text.assign(trip_id);
    }
    const std::optional<std::uint32_t> stop = core.stops.find(row[stop_column]);
    if (!stop) fail(row_message("stop_times.txt", row.number(), " references unknown stop"));
    sink(row, *last_trip, *stop);
  });
}

// Below this many rows one thread judges the table: slicing would cost more than it saves.
constexpr std::size_t PARALLEL_STOP_TIMES_ROWS = 131072;
constexpr unsigned MAX_STOP_TIMES_THREADS = 8;

}  // namespace

GtfsCore validate_gtfs_core(const GtfsFeed& feed, const StopTimeVisitor& visit) {
  GtfsCore core = validate_core_tables(feed);
  const GtfsTable& stop_times = feed.at("stop_times.txt");
  judge_stop_times(core, stop_times, 0, stop_times.size(),
                   [&](const RowView& row, std::uint32_t trip, std::uint32_t stop) {
                     if (visit) visit(core, row, trip, stop);
                   });
  return core;
}

GtfsCore validate_gtfs_core(const GtfsFeed& feed, StopsOfRows& stop_of_row) {
  GtfsCore core = validate_core_tables(feed);
  const GtfsTable& stop_times = feed.at("stop_times.txt");
  const std::size_t rows = stop_times.size();
  stop_of_row.assign(rows, core.stops.size());
  const auto record = [&stop_of_row](const RowView& row, std::uint32_t, std::uint32_t stop) {
    stop_of_row.set(row.index(), stop);
  };
  const unsigned available = std::max(1U, std::min(std::thread::hardware_concurrency(), MAX_STOP_TIMES_THREADS));
  const std::size_t slices = rows < PARALLEL_STOP_TIMES_ROWS ? 1 : available;
  if (slices == 1) {
    judge_stop_times(core, stop_times, 0, rows, record);
    return core;
  }
  // Every slice stops at its own first fault; the earliest slice with one holds the first fault of
  // the whole table, which is what a single pass would have reported.
  std::vector<std::exception_ptr> faults(slices);
  {
    std::vector<std::jthread> workers;
    workers.reserve(slices - 1);
    const auto judge_slice = [&](std::size_t slice) {
      try {
        judge_stop_times(core, stop_times, rows * slice / slices, rows * (slice + 1) / slices, record);
      } catch (...) {
        faults[slice] = std::current_exception();
      }
    };
    for (std::size_t slice = 1; slice < slices; ++slice) workers.emplace_back(judge_slice, slice);
    judge_slice(0);
  }
  for (const std::exception_ptr& fault : faults) {
    if (fault) std::rethrow_exception(fault);
  }
  return core;
}

}  // namespace detail
}  // namespace kivanto::gtfs

namespace kivanto::gtfs::detail {
namespace {

// stop_times.txt judged while it is read in stretches: each kept row's trip and stop must exist,
// and its stop's row goes to the stop index. Each stretch writes from its own place, one entry a
// line end (at least one a record), and the gaps are closed in order afterwards.
class StopTimeJudge {
 public:
  StopTimeJudge(const GtfsCore& core, StopsOfRows& stop_of_row) : core_(core), stop_of_row_(stop_of_row) {}

  void start(const std::vector<std::string>& header, const std::vector<std::size_t>& lines) {
    const auto column = [&](std::string_view name) {
      return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    trip_column_ = column("trip_id");
    stop_column_ = column("stop_id");
    place_.assign(lines.size(), 0);
    for (std::size_t i = 1; i < lines.size(); ++i) place_[i] = place_[i - 1] + lines[i - 1] + 1;
    room_ = lines;
    stretches_.assign(lines.size(), Stretch{});
    stop_of_row_.assign(place_.back() + lines.back() + 1, core_.stops.size());
  }

  void row(std::size_t stretch, const csv::CsvRow& row) {
    Stretch& own = stretches_[stretch];
    const csv::CsvField& trip_field = row.fields[trip_column_];
    const std::string_view trip_id = trip_field.escaped ? trip_field.text(own.scratch) : trip_field.raw;
    if (!own.trip || trip_id != own.trip_text) {
      own.trip = core_.trips.find(trip_id);
      if (!own.trip) throw std::invalid_argument("unknown trip");
      own.trip_text.assign(trip_id);
    }
    const csv::CsvField& stop_field = row.fields[stop_column_];
    const std::optional<std::uint32_t> stop =
        core_.stops.find(stop_field.escaped ? stop_field.text(own.scratch) : stop_field.raw);
    if (!stop) throw std::invalid_argument("unknown stop");
    if (own.count > room_[stretch]) throw std::length_error("more records than line ends");
    stop_of_row_.set(place_[stretch] + own.count++, *stop);
  }

  void finish(std::size_t stretch) {
    stop_of_row_.move_down(place_[stretch], kept_, stretches_[stretch].count);
    kept_ += stretches_[stretch].count;
  }

  void close() { stop_of_row_.truncate(kept_); }

 private:
  struct Stretch {
    std::string scratch;
    std::string trip_text;
    std::optional<std::uint32_t> trip;
    std::size_t count = 0;
  };
  const GtfsCore& core_;
  StopsOfRows& stop_of_row_;
  std::size_t trip_column_ = 0;
  std::size_t stop_column_ = 0;
  std::vector<std::size_t> place_;
  std::vector<std::size_t> room_;
  std::vector<Stretch> stretches_;
  std::size_t kept_ = 0;
};

// The quick reading's state: each small table read as soon as it is out of the archive and the
// core validated on the thread that inflated them, while the largest table is read or planned.
struct QuickReading {
  explicit QuickReading(GtfsFeed& into, StopsOfRows& stops) : feed(into), stop_of_row(&stops) {}
  GtfsFeed& feed;
  std::vector<char> sound = std::vector<char>(MAX_GTFS_MEMBERS, 1);
  std::optional<CoreKeys> keys;
  bool core_sound = true;
  std::size_t largest = MAX_GTFS_MEMBERS;
  std::optional<StretchPlan> plan;
  StopsOfRows* stop_of_row = nullptr;

  // Places the member's bytes in the feed and reads the table, except stop_times.txt.
  void take(std::size_t at, GtfsMember& member) {
    GtfsTable& table = feed.tables[at];
    TableAccess::set_bytes(table, member.table, std::move(member.bytes));
    if (table.name() == "stop_times.txt") return;
    try {
      TableAccess::read(table, TableReading::automatic);
    } catch (...) {
      sound[at] = 0;
    }
  }

  // The largest table only takes its place, before the others are inflated.
  void place_largest(std::size_t at, GtfsMember& member) {
    largest = at;
    TableAccess::set_bytes(feed.tables[at], member.table, std::move(member.bytes));
  }

  // On the calling thread while the others are inflated: a large stop_times.txt has its stretches
  // and header found; any other largest table is read.
  void read_largest() {
    if (largest == MAX_GTFS_MEMBERS) return;
    GtfsTable& table = feed.tables[largest];
    try {
      if (table.name() != "stop_times.txt") {
        TableAccess::read(table, TableReading::automatic);
      } else if (table.bytes().size() >= PARALLEL_TABLE_BYTES) {
        plan.emplace();
        const std::size_t threads = std::max(2U, std::min(std::thread::hardware_concurrency(), MAX_TABLE_THREADS));
        if (!TableAccess::plan(table, threads, *plan)) sound[largest] = 0;
      }
    } catch (...) {
      sound[largest] = 0;
    }
  }

  // On the other thread once its tables are out: the core's keys, when the largest table is
  // stop_times.txt (the one table the core's checks before it do not read).
  void validate_early() {
    if (largest == MAX_GTFS_MEMBERS || feed.tables[largest].name() != "stop_times.txt") return;
    for (std::size_t at = 0; at < sound.size(); ++at) {
      if (at != largest && sound[at] == 0) return;
    }
    try {
      keys.emplace(validate_core_keys(feed));
    } catch (...) {
      core_sound = false;
    }
  }
};

// The rest of the quick reading: nullopt at the first fault of any kind, leaving every table's
// bytes in `feed`.
std::optional<GtfsCore> finish_quickly(QuickReading& quick, std::size_t tables, const std::function<void()>& alongside,
                                       bool& alongside_ran) {
  GtfsFeed& feed = quick.feed;
  if (std::find(quick.sound.begin(), quick.sound.begin() + static_cast<std::ptrdiff_t>(tables), 0) !=
          quick.sound.begin() + static_cast<std::ptrdiff_t>(tables) ||
      !quick.core_sound) {
    return std::nullopt;
  }
  std::size_t stop_times = 0;
  while (stop_times < tables && feed.tables[stop_times].name() != "stop_times.txt") ++stop_times;
  if (stop_times == tables) return std::nullopt;
  GtfsTable& table = feed.tables[stop_times];
  try {
    if (!quick.keys) quick.keys.emplace(validate_core_keys(feed));
  } catch (...) {
    return std::nullopt;
  }
  GtfsCore& core = quick.keys->core;
  // The rest of the core, and what the caller reads of the other tables, are done while
  // stop_times.txt is judged, which needs only the keys of stops and trips.
  std::exception_ptr alongside_failure;
  bool rest_sound = true;
  bool judged = false;
  {
    alongside_ran = true;
    std::jthread beside([&] {
      try {
        validate_core_rest(feed, core, quick.keys->agency_ids);
      } catch (...) {
        rest_sound = false;
      }
      try {
        if (alongside) alongside();
      } catch (...) {
        alongside_failure = std::current_exception();
      }
    });
    StopsOfRows& stop_of_row = *quick.stop_of_row;
    try {
      if (quick.plan) {
        StopTimeJudge judge(core, stop_of_row);
        judged = TableAccess::read_planned(table, *quick.plan, judge);
        if (judged) judge.close();
      } else {
        TableAccess::read(table, TableReading::automatic);
        stop_of_row.assign(table.size(), core.stops.size());
        judge_stop_times(core, table, 0, table.size(),
                         [&stop_of_row](const RowView& row, std::uint32_t, std::uint32_t stop) {
                           stop_of_row.set(row.index(), stop);
                         });
        judged = true;
      }
    } catch (...) {
      judged = false;
    }
  }
  if (alongside_failure) std::rethrow_exception(alongside_failure);
  if (!judged || !rest_sound) return std::nullopt;
  return std::move(core);
}

}  // namespace

GtfsCore read_validated_feed(std::string&& raw, GtfsFeed& feed, StopsOfRows& stop_of_row,
                             const std::function<void()>& alongside) {
  // Every table has its place before any is read, so that none moves once the core points into it.
  feed.tables.clear();
  feed.tables.resize(MAX_GTFS_MEMBERS);
  QuickReading quick(feed, stop_of_row);
  std::vector<GtfsMember> members;
  {
    std::string archive = std::move(raw);
    StagedReading staged;
    staged.largest = [&quick](std::size_t at, GtfsMember& member) { quick.place_largest(at, member); };
    staged.inflated = [&quick](std::size_t at, GtfsMember& member) { quick.take(at, member); };
    staged.others_done = [&quick] { quick.validate_early(); };
    staged.beside_others = [&quick] { quick.read_largest(); };
    members = safe_gtfs_members_staged(archive, ReleaseInflated::yes, staged);
  }
  feed.tables.erase(feed.tables.begin() + static_cast<std::ptrdiff_t>(members.size()), feed.tables.end());
  check_presence(members);
  bool alongside_ran = false;
  if (std::optional<GtfsCore> core = finish_quickly(quick, members.size(), alongside, alongside_ran)) {
    return std::move(*core);
  }
  // Some table or reference is at fault: read again in the order of checks, which names the first.
  for (std::size_t i = 0; i < members.size(); ++i) members[i].bytes = TableAccess::take_bytes(feed.tables[i]);
  feed = feed_of_members(std::move(members));
  GtfsCore core = validate_gtfs_core(feed, stop_of_row);
  // Only a reading in stretches that failed where one pass does not ends here; what ran alongside
  // it read the same tables.
  if (alongside && !alongside_ran) alongside();
  return core;
}

}  // namespace kivanto::gtfs::detail
