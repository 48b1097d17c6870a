#pragma once
// The picker catalogue of a GTFS feed: every (route, stop, direction) its trips serve, as
// CatalogEntry rows with display names, for the updater's GTFS picker.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog_entry.hpp"
#include "core/timeouts.hpp"
#include "sources/gtfs/gtfs_archive.hpp"
#include "sources/gtfs/gtfs_feed.hpp"

namespace kivanto {

class HttpTransport;

inline constexpr std::size_t MAX_GTFS_CATALOG_ENTRIES = 20000;

// A deterministic index of a validated feed. Identifiers are ordered by their text, compared by
// character code.
struct GtfsCatalogIndex {
  std::vector<gtfs::GtfsRecord> agencies;  // file order
  std::vector<gtfs::GtfsRecord> routes;    // by route_id
  std::vector<gtfs::GtfsRecord> stops;     // by stop_id
  // Every route of the feed, also one without trips: its distinct stops and directions ("0", "1").
  std::map<std::string, std::vector<std::string>> route_stops;
  std::map<std::string, std::vector<std::string>> route_directions;
  std::vector<gtfs::GtfsRecord> feed_info;                 // empty without feed_info.txt
  std::optional<std::chrono::year_month_day> service_end;  // gtfs::detail::gtfs_service_end
};

// Reads and validates the feed (archive, tables, core references); calendars are read only for
// the feed's end.
GtfsCatalogIndex discover_gtfs_catalog(const gtfs::GtfsSource& source, HttpTransport& transport,
                                       int timeout = DEFAULT_TIMEOUT,
                                       const std::optional<std::string>& token = std::nullopt);

// The picker rows, route by route_id, stop by stop_id, direction "0" before "1". UpdaterError
// "選択できるGTFS路線・停留所がありません" without any row, "GTFSカタログが大きすぎます" above 20000.
std::vector<CatalogEntry> fetch_gtfs_catalog_entries(const gtfs::GtfsSource& source, HttpTransport& transport,
                                                     int timeout = DEFAULT_TIMEOUT,
                                                     const std::optional<std::string>& token = std::nullopt);

namespace gtfs::detail {

// The last day the feed runs: feed_info.txt's feed_end_date where given (the earliest, with several
// rows), else the later of calendar.txt's latest end_date and calendar_dates.txt's latest added
// date. None without any of them, or when a date there is malformed: the build names that fault,
// and the picker has no end to judge.
std::optional<std::chrono::year_month_day> gtfs_service_end(const GtfsFeed& feed);
GtfsCatalogIndex catalog_index_from_feed(const GtfsFeed& feed);
std::vector<CatalogEntry> catalog_entries_from_index(const GtfsCatalogIndex& index);

}  // namespace gtfs::detail
}  // namespace kivanto
