// A whole GTFS feed, written as plain-text members ("@@ stops.txt" lines, see gtfs_zip_writer.hpp)
// and stored in a ZIP, through the feed reader, the core validation, the picker catalogue and the
// route extraction of the catalogue's first rows (so that extraction runs on identifiers the feed
// really has). Only the builder's and the updater's own error kinds may come out; an extracted
// route carries ascending departures of the service day within the payload's limits.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/payload.hpp"
#include "fuzz_support.hpp"
#include "gtfs_zip_writer.hpp"
#include "sources/gtfs/gtfs_catalog.hpp"
#include "sources/gtfs/gtfs_feed.hpp"
#include "sources/gtfs/gtfs_route.hpp"

namespace {

using namespace kivanto;
using kivanto::fuzzing::require;

void check_list(const DepartureList& list) {
  require(list.size() <= static_cast<std::size_t>(MAX_DEPARTURES), "list longer than the payload carries");
  for (std::size_t i = 0; i < list.size(); ++i) {
    require(list[i] >= 0 && list[i] <= 1799, "departure outside the service day");
    require(i == 0 || list[i - 1] < list[i], "departures not strictly ascending");
  }
}

void extract(const gtfs::GtfsFeed& feed, const CatalogEntry& entry, bool with_direction) {
  RouteConfig route;
  route.provider = Provider::gtfs;
  route.mode = Mode::bus;
  route.operator_name = "o";
  route.line = "l";
  route.station = "s";
  route.direction = "d";
  route.source = "gtfs";
  route.line_id = entry.line_id;
  route.station_id = entry.station_id;
  if (with_direction && !entry.direction_id.empty()) route.direction_id = entry.direction_id;
  try {
    const RouteData data = gtfs::detail::route_data_from_gtfs(feed, route, 20250101, 20261231, {20250101, 20260101});
    check_list(data.weekday);
    check_list(data.saturday);
    check_list(data.holiday);
    require(data.special_profiles.size() <= static_cast<std::size_t>(MAX_SPECIAL_PROFILES), "too many profiles");
    for (const DepartureList& profile : data.special_profiles) check_list(profile);
    for (const ExceptionEntry& exception : data.exceptions) {
      require(exception.date >= 20250101 && exception.date <= 20261231, "exception outside the coverage");
      require(exception.profile >= 0 && static_cast<std::size_t>(exception.profile) <= data.special_profiles.size(),
              "exception names a missing profile");
    }
  } catch (const KivantoUpdateError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string archive = fuzzing::stored_zip(fuzzing::text_members(text));
  // The whole archive read at once must give what reading the tables in turn gives: the same
  // first fault, or the same tables and stop index.
  std::string quick_refusal;
  gtfs::GtfsFeed quick_feed;
  gtfs::StopsOfRows quick_stops;
  try {
    gtfs::detail::read_validated_feed(std::string(archive), quick_feed, quick_stops);
  } catch (const KivantoUpdateError& error) {
    quick_refusal = error.what();
  }
  gtfs::GtfsFeed feed;
  try {
    feed = gtfs::detail::parse_gtfs_feed(archive);
    gtfs::StopsOfRows stops;
    gtfs::detail::validate_gtfs_core(feed, stops);
    require(quick_refusal.empty(), "read at once, a sound feed was refused");
    require(quick_feed.tables.size() == feed.tables.size(), "read at once, the tables differ");
    for (std::size_t t = 0; t < feed.tables.size(); ++t) {
      require(quick_feed.tables[t].size() == feed.tables[t].size(), "read at once, a table's rows differ");
    }
    require(quick_stops.size() == stops.size(), "read at once, the stop index differs");
    for (std::size_t row = 0; row < stops.size(); ++row) {
      require(quick_stops[row] == stops[row], "read at once, the stop index differs");
    }
  } catch (const KivantoUpdateError& error) {
    require(quick_refusal == error.what(), "read at once, another fault was named");
    return 0;
  }
  std::vector<CatalogEntry> entries;
  try {
    entries = gtfs::detail::catalog_entries_from_index(gtfs::detail::catalog_index_from_feed(feed));
  } catch (const KivantoUpdateError&) {
  } catch (const UpdaterError&) {
  }
  for (std::size_t i = 0; i < entries.size() && i < 3; ++i) {
    require(!entries[i].line_id.empty() && !entries[i].station_id.empty(), "catalogue row without identifiers");
    extract(feed, entries[i], true);
    extract(feed, entries[i], false);
  }
  return 0;
}
