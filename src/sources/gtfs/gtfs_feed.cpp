#include "sources/gtfs/gtfs_feed.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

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
  for_each_row_in(0, row_offsets_.size(), callback);
}

void GtfsTable::for_each_row_in(std::size_t first, std::size_t last,
                                const std::function<void(const RowView&)>& callback) const {
  last = std::min(last, row_offsets_.size());
  if (first >= last) return;
  std::vector<std::string> scratch(header_->size());
  RowView view;
  view.scratch_ = &scratch;
  std::size_t index = first;
  const std::size_t end = last < row_offsets_.size() ? row_offsets_[last] : bytes_.size();
  // The records were all checked when the table was read; from the first row on, every record
  // has the header's width, and the all-empty ones are skipped again here.
  const std::string_view slice = std::string_view(bytes_).substr(row_offsets_[first], end - row_offsets_[first]);
  csv::for_each_record(slice, [&](const csv::CsvRow& row) {
    const bool all_empty =
        std::all_of(row.fields.begin(), row.fields.end(), [](const csv::CsvField& f) { return f.empty(); });
    if (all_empty) return true;
    view.index_ = index++;
    view.fields_ = row.fields;
    callback(view);
    return true;
  });
}

void GtfsTable::with_row(std::size_t index, const std::function<void(const RowView&)>& callback) const {
  if (index >= row_offsets_.size()) return;
  std::vector<std::string> scratch(header_->size());
  RowView view;
  view.scratch_ = &scratch;
  view.index_ = index;
  csv::for_each_record(std::string_view(bytes_).substr(row_offsets_[index]), [&](const csv::CsvRow& row) {
    view.fields_ = row.fields;
    callback(view);
    return false;
  });
}

GtfsRecord GtfsTable::record(std::size_t index) const {
  GtfsRecord out;
  out.header = header_;
  if (index >= row_offsets_.size()) return out;
  csv::for_each_record(std::string_view(bytes_).substr(row_offsets_[index]), [&](const csv::CsvRow& row) {
    out.values.reserve(row.fields.size());
    for (const csv::CsvField& field : row.fields) out.values.push_back(field.str());
    return false;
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

std::optional<std::uint32_t> KeyedRows::find(std::string_view key) const {
  const auto at = index.find(key);
  if (at == index.end()) return std::nullopt;
  return at->second;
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
       {"service_id", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday",
        "start_date", "end_date"}},
      {"calendar_dates.txt", {"service_id", "date", "exception_type"}},
      {"feed_info.txt", {}},
      {"frequencies.txt", {"trip_id", "start_time", "end_time", "headway_secs"}},
  };
  static const std::vector<std::string_view> none;
  const auto at = columns.find(table);
  return at == columns.end() ? none : at->second;
}

namespace {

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
    if (out_ != nullptr) {
      // Never past the room made; the caller then reads the table in one pass instead.
      if (count_ >= room_) throw std::length_error("more records than line ends");
      out_[count_] = offset;
    } else {
      offsets_->push_back(offset);
    }
    ++count_;
  }

  // Where the record starts go: appended to a vector, or written from a position on (room for one
  // a line was made there).
  void write_to(std::vector<std::uint32_t>& offsets) { offsets_ = &offsets; }
  void write_to(std::uint32_t* out, std::size_t room) {
    out_ = out;
    room_ = room;
  }
  std::size_t count() const noexcept { return count_; }

 private:
  const std::string& table_name_;
  std::vector<std::string>& header_;
  bool has_nul_;
  std::size_t base_;
  std::vector<std::uint32_t>* offsets_ = nullptr;
  std::uint32_t* out_ = nullptr;
  std::size_t room_ = 0;
  std::size_t count_ = 0;
};

// Tables from this size on are read in stretches on several threads.
constexpr std::size_t PARALLEL_TABLE_BYTES = std::size_t{8} << 20;
constexpr unsigned MAX_TABLE_THREADS = 8;

// Cuts the text into about `count` stretches that each begin at a record: a cut goes after the
// first line feed at which an even number of quotes lies behind. In text the strict reader
// accepts, every quote belongs to a quoted field, so an even count means no field is open there;
// in text it refuses, the first stretch holding the fault still begins at a true record and so
// fails as the whole text would.
std::vector<std::string_view> record_stretches(std::string_view text, std::size_t count) {
  std::vector<std::size_t> quotes(count, 0);
  const auto cut = [&](std::size_t piece) { return text.size() * piece / count; };
  {
    std::vector<std::jthread> workers;
    for (std::size_t piece = 0; piece < count; ++piece) {
      workers.emplace_back([&, piece] {
        const std::string_view part = text.substr(cut(piece), cut(piece + 1) - cut(piece));
        quotes[piece] = static_cast<std::size_t>(std::count(part.begin(), part.end(), '"'));
      });
    }
  }
  std::vector<std::string_view> stretches;
  std::size_t begin = 0;
  std::size_t behind = 0;  // quotes before cut(piece)
  for (std::size_t piece = 1; piece < count; ++piece) {
    behind += quotes[piece - 1];
    std::size_t at = cut(piece);
    std::size_t parity = behind % 2;
    if (at < begin) continue;
    while (at < text.size() && !(text[at] == '\n' && parity == 0)) {
      if (text[at] == '"') parity ^= 1;
      ++at;
    }
    if (at >= text.size()) break;
    stretches.push_back(text.substr(begin, at + 1 - begin));
    begin = at + 1;
  }
  stretches.push_back(text.substr(begin));
  return stretches;
}

// Reads the rows of a large table in stretches. False when any stretch found a fault: the caller
// then reads the whole text in one pass, which names the first fault exactly.
bool read_in_stretches(GtfsTable& table, std::vector<std::string>& header, std::vector<std::uint32_t>& row_offsets,
                       std::string_view name, std::string_view text, std::size_t body, std::size_t threads) {
  const std::vector<std::string_view> stretches = record_stretches(text, threads);
  const std::size_t count = stretches.size();
  std::vector<char> valid(count, 0);
  std::vector<char> nul(count, 0);
  std::vector<std::size_t> lines(count, 0);
  {
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < count; ++i) {
      workers.emplace_back([&, i] {
        valid[i] = text::is_valid_utf8(stretches[i]) ? 1 : 0;
        nul[i] = contains_nul(stretches[i]) ? 1 : 0;
        // A record ends at LF, CR LF or a lone CR: counting both bytes bounds the records.
        lines[i] = static_cast<std::size_t>(std::count_if(stretches[i].begin(), stretches[i].end(),
                                                          [](char c) { return c == '\n' || c == '\r'; }));
      });
    }
  }
  // Cuts lie after line feeds, so no UTF-8 sequence spans two stretches.
  if (std::find(valid.begin(), valid.end(), 0) != valid.end()) fail(table.name() + " is not UTF-8");
  const bool has_nul = std::find(nul.begin(), nul.end(), 1) != nul.end();

  // The header first, alone: its faults come before any row's.
  std::vector<RecordReader> readers;
  readers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    readers.emplace_back(table, header, has_nul, body + static_cast<std::size_t>(stretches[i].data() - text.data()));
  }
  std::size_t width = 0;
  std::size_t first_row = std::string_view::npos;
  bool header_seen = false;
  try {
    csv::for_each_record(stretches[0], [&](const csv::CsvRow& row) {
      if (!header_seen) {
        header_seen = true;
        readers[0].read_header(row, name);
        width = header.size();
        return true;
      }
      first_row = record_start(row, stretches[0]);
      return false;
    });
  } catch (const csv::CsvError&) {
    return false;
  }
  if (!header_seen) return false;

  // Each stretch writes its record starts from its own place in one buffer of one entry a line,
  // and the gaps are closed afterwards, so the offsets are never held twice.
  std::vector<std::size_t> place(count, 0);
  for (std::size_t i = 1; i < count; ++i) place[i] = place[i - 1] + lines[i - 1] + 1;
  row_offsets.resize(place.back() + lines.back() + 1);
  for (std::size_t i = 0; i < count; ++i) readers[i].write_to(row_offsets.data() + place[i], lines[i] + 1);
  std::vector<char> failed(count, 0);
  {
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < count; ++i) {
      workers.emplace_back([&, i] {
        std::string_view stretch = stretches[i];
        std::size_t skip = 0;
        if (i == 0) {
          if (first_row == std::string_view::npos) return;
          skip = first_row;
        }
        const std::string_view rows = stretch.substr(skip);
        try {
          csv::for_each_record(rows, [&](const csv::CsvRow& row) {
            readers[i].read_row(row, width, stretch);
            return true;
          });
        } catch (...) {
          failed[i] = 1;
        }
      });
    }
  }
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return false;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::copy_n(row_offsets.begin() + static_cast<std::ptrdiff_t>(place[i]), readers[i].count(),
                row_offsets.begin() + static_cast<std::ptrdiff_t>(kept));
    kept += readers[i].count();
  }
  row_offsets.resize(kept);
  return true;
}

}  // namespace

GtfsTable parse_gtfs_table(std::string_view name, std::string raw, TableReading reading) {
  GtfsTable table;
  table.name_ = std::string(name);
  table.bytes_ = std::move(raw);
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
    if (read_in_stretches(table, *table.header_, table.row_offsets_, name, text, body, threads)) return table;
    table.header_->clear();
    table.row_offsets_.clear();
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
  return table;
}

namespace {

GtfsFeed feed_of_members(std::vector<GtfsMember> members) {
  const auto present = [&](std::string_view name) {
    return std::any_of(members.begin(), members.end(), [&](const GtfsMember& m) { return m.table == name; });
  };
  for (const std::string_view name : {"agency.txt", "routes.txt", "stops.txt", "trips.txt", "stop_times.txt"}) {
    if (!present(name)) fail("GTFS ZIP is missing " + std::string(name));
  }
  if (!present("calendar.txt") && !present("calendar_dates.txt")) {
    fail("GTFS ZIP needs calendar.txt or calendar_dates.txt");
  }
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
  out.keys.reserve(rows.size());
  out.index.reserve(rows.size());
  const std::optional<std::size_t> column = rows.column(key);
  rows.for_each_row([&](const RowView& row) {
    const std::string_view value = row[column];
    if (value.empty()) {
      fail(row_message(table, row.number(), " has an empty ") + std::string(key));
    }
    const std::string_view kept = out.store.keep(value, rows.bytes());
    if (!out.index.emplace(kept, static_cast<std::uint32_t>(row.index())).second) {
      fail(std::string(table) + " has duplicate " + std::string(key) + " " + std::string(value));
    }
    out.keys.push_back(kept);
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

// Everything of the core but stop_times.txt, in the order of checks.
GtfsCore validate_core_tables(const GtfsFeed& feed) {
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

  const GtfsTable& routes = feed.at("routes.txt");
  const GtfsTable& stops = feed.at("stops.txt");
  const GtfsTable& trips = feed.at("trips.txt");
  GtfsCore core;
  core.routes = gtfs_unique_rows(routes, "route_id", "routes.txt");
  core.stops = gtfs_unique_rows(stops, "stop_id", "stops.txt");
  core.trips = gtfs_unique_rows(trips, "trip_id", "trips.txt");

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
  return core;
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
  judge_stop_times(core, stop_times, 0, stop_times.size(), [&](const RowView& row, std::uint32_t trip, std::uint32_t stop) {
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
