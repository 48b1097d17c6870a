#include "sources/gtfs/gtfs_catalog.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <unordered_set>

#include "core/errors.hpp"
#include "sources/gtfs/gtfs_archive.hpp"
#include "sources/gtfs/gtfs_feed.hpp"
#include "core/text.hpp"

namespace kivanto::gtfs::detail {
namespace {

std::vector<GtfsRecord> all_records(const GtfsTable& table) {
  std::vector<GtfsRecord> records;
  records.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) records.push_back(table.record(i));
  return records;
}

// Records of a keyed table, ordered by their key.
std::vector<GtfsRecord> records_by_key(const GtfsTable& table, const KeyedRows& keyed) {
  std::vector<std::uint32_t> order(keyed.size());
  std::iota(order.begin(), order.end(), 0U);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return keyed.keys[a] < keyed.keys[b]; });
  std::vector<GtfsRecord> records;
  records.reserve(order.size());
  for (const std::uint32_t row : order) records.push_back(table.record(row));
  return records;
}

bool is_rail(std::string_view route_type) {
  const std::string_view value = text::trim(route_type);
  // Anything that does not read as a small decimal integer is shown as a bus (type 3).
  if (value.empty() || value.size() > 9) return false;
  int number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  switch (number) {
    case 0:
    case 1:
    case 2:
    case 5:
    case 6:
    case 7:
    case 11:
    case 12:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::chrono::year_month_day> gtfs_service_end(const GtfsFeed& feed) {
  try {
    std::optional<DateValue> info_end;
    if (const GtfsTable* info = feed.find("feed_info.txt")) {
      const auto end_column = info->column("feed_end_date");
      info->for_each_row([&](const RowView& row) {
        const std::string_view text = row[end_column];
        if (text.empty()) return;
        const DateValue end = gtfs_date(text, "feed_end_date");
        info_end = info_end ? std::min(*info_end, end) : end;
      });
    }
    if (info_end) return parse_date_value(*info_end, "feed_end_date");

    std::optional<DateValue> latest;
    const auto widen = [&](DateValue date) { latest = latest ? std::max(*latest, date) : date; };
    if (const GtfsTable* calendar = feed.find("calendar.txt")) {
      const auto end_column = calendar->column("end_date");
      calendar->for_each_row([&](const RowView& row) { widen(gtfs_date(row[end_column], "calendar end_date")); });
    }
    if (const GtfsTable* dates = feed.find("calendar_dates.txt")) {
      const auto date_column = dates->column("date");
      const auto type_column = dates->column("exception_type");
      dates->for_each_row([&](const RowView& row) {
        if (row[type_column] == "1") widen(gtfs_date(row[date_column], "calendar_dates date"));
      });
    }
    if (latest) return parse_date_value(*latest, "calendar end_date");
  } catch (const ValidationError&) {
  }
  return std::nullopt;
}

GtfsCatalogIndex catalog_index_from_feed(const GtfsFeed& feed) {
  // Distinct (route, stop) pairs found while the core validation streams stop_times once: a bit
  // per pair while routes x stops stays small (a few megabytes), a hash set beyond that.
  const std::size_t route_count = feed.at("routes.txt").size();
  const std::size_t stop_count = feed.at("stops.txt").size();
  const bool use_bits = route_count != 0 && stop_count <= (std::size_t{64} << 20) / route_count;
  std::vector<std::uint64_t> bits(use_bits ? (route_count * stop_count + 63) / 64 : 0);
  std::unordered_set<std::uint64_t> route_stop_pairs;
  const GtfsCore core =
      validate_gtfs_core(feed, [&](const GtfsCore& partial, const RowView&, std::uint32_t trip, std::uint32_t stop) {
        const std::uint64_t route = partial.trip_route[trip];
        if (use_bits) {
          const std::uint64_t bit = route * stop_count + stop;
          bits[bit / 64] |= std::uint64_t{1} << (bit % 64);
        } else {
          route_stop_pairs.insert((route << 32) | stop);
        }
      });
  if (use_bits) {
    for (std::size_t word = 0; word < bits.size(); ++word) {
      for (std::uint64_t value = bits[word]; value != 0; value &= value - 1) {
        const std::uint64_t bit = word * 64 + static_cast<std::uint64_t>(__builtin_ctzll(value));
        route_stop_pairs.insert(((bit / stop_count) << 32) | (bit % stop_count));
      }
    }
  }

  GtfsCatalogIndex index;
  index.agencies = all_records(feed.at("agency.txt"));
  index.routes = records_by_key(feed.at("routes.txt"), core.routes);
  index.stops = records_by_key(feed.at("stops.txt"), core.stops);
  if (const GtfsTable* info = feed.find("feed_info.txt")) index.feed_info = all_records(*info);
  index.service_end = gtfs_service_end(feed);

  std::vector<std::vector<std::string>> stops(core.routes.size());
  std::vector<std::array<bool, 2>> directions(core.routes.size(), {false, false});
  for (const std::uint64_t pair : route_stop_pairs) {
    stops[pair >> 32].emplace_back(core.stops.keys[pair & 0xffffffffU]);
  }
  for (std::size_t trip = 0; trip < core.trips.size(); ++trip) {
    const std::string_view direction = core.trip_direction[trip];
    if (!direction.empty()) directions[core.trip_route[trip]][direction == "1" ? 1 : 0] = true;
  }
  for (std::size_t route = 0; route < core.routes.size(); ++route) {
    std::vector<std::string>& route_stops = stops[route];
    std::sort(route_stops.begin(), route_stops.end());
    const std::string id(core.routes.keys[route]);
    index.route_stops.emplace(id, std::move(route_stops));
    std::vector<std::string> route_directions;
    if (directions[route][0]) route_directions.emplace_back("0");
    if (directions[route][1]) route_directions.emplace_back("1");
    index.route_directions.emplace(id, std::move(route_directions));
  }
  return index;
}

std::vector<CatalogEntry> catalog_entries_from_index(const GtfsCatalogIndex& index) {
  // Agency names by id; a later row with the same id replaces an earlier one.
  std::map<std::string, std::string> agency_names;
  for (const GtfsRecord& agency : index.agencies) {
    const std::string_view name = text::trim(agency.get("agency_name"));
    if (!name.empty()) agency_names[std::string(agency.get("agency_id"))] = std::string(name);
  }
  const std::string single_agency = agency_names.size() == 1 ? agency_names.begin()->second : "GTFS";

  // Stops are ordered by id, so a stop's record is found by binary search.
  const auto stop_record = [&](const std::string& stop_id) -> const GtfsRecord* {
    const auto at =
        std::lower_bound(index.stops.begin(), index.stops.end(), stop_id,
                         [](const GtfsRecord& record, const std::string& id) { return record.get("stop_id") < id; });
    return at != index.stops.end() && at->get("stop_id") == stop_id ? &*at : nullptr;
  };

  // Counted before anything is built, so an oversized feed costs no list of rows.
  std::size_t total = 0;
  for (const GtfsRecord& route : index.routes) {
    const std::string id(route.get("route_id"));
    const auto stops = index.route_stops.find(id);
    const auto directions = index.route_directions.find(id);
    if (stops == index.route_stops.end() || directions == index.route_directions.end()) {
      throw UpdaterError("GTFSカタログの索引が不正です");
    }
    total += stops->second.size() * std::max<std::size_t>(1, directions->second.size());
  }
  if (total == 0) throw UpdaterError("選択できるGTFS路線・停留所がありません");
  if (total > MAX_GTFS_CATALOG_ENTRIES) throw UpdaterError("GTFSカタログが大きすぎます");

  std::vector<CatalogEntry> entries;
  entries.reserve(total);
  for (const GtfsRecord& route : index.routes) {
    const std::string id(route.get("route_id"));
    const std::string mode = is_rail(route.get("route_type")) ? "rail" : "bus";
    std::string line(text::trim(route.get("route_short_name")));
    if (line.empty()) line = text::trim(route.get("route_long_name"));
    if (line.empty()) line = id;
    const std::string agency_id(route.get("agency_id"));
    const auto named = agency_names.find(agency_id);
    const std::string operator_name = named != agency_names.end() ? named->second : single_agency;
    const std::string operator_id = agency_id.empty() ? "GTFS" : agency_id;
    std::vector<std::string> directions = index.route_directions.at(id);
    if (directions.empty()) directions.emplace_back();
    for (const std::string& stop_id : index.route_stops.at(id)) {
      const GtfsRecord* stop = stop_record(stop_id);
      std::string station(stop != nullptr ? text::trim(stop->get("stop_name")) : std::string_view());
      if (station.empty()) station = stop_id;
      for (const std::string& direction : directions) {
        CatalogEntry entry;
        entry.mode = mode;
        entry.operator_name = operator_name;
        entry.line = line;
        entry.station = station;
        entry.direction = direction.empty() ? "全方向" : "方向" + direction;
        entry.operator_id = operator_id;
        entry.line_id = id;
        entry.station_id = stop_id;
        entry.direction_id = direction;
        entry.valid_to = index.service_end;
        entries.push_back(std::move(entry));
      }
    }
  }
  return entries;
}

}  // namespace kivanto::gtfs::detail

namespace kivanto {

GtfsCatalogIndex discover_gtfs_catalog(const gtfs::GtfsSource& source, HttpTransport& transport, int timeout,
                                       const std::optional<std::string>& token) {
  gtfs::GtfsFeed feed;
  {
    const std::string archive = gtfs::detail::read_gtfs_zip_bytes(source, transport, timeout, token);
    feed = gtfs::detail::parse_gtfs_feed(archive);
  }
  return gtfs::detail::catalog_index_from_feed(feed);
}

std::vector<CatalogEntry> fetch_gtfs_catalog_entries(const gtfs::GtfsSource& source, HttpTransport& transport,
                                                     int timeout, const std::optional<std::string>& token) {
  return gtfs::detail::catalog_entries_from_index(discover_gtfs_catalog(source, transport, timeout, token));
}

}  // namespace kivanto
