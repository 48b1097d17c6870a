#pragma once
// One configured route out of a GTFS feed: the departures of one route (optionally one
// direction) at one stop, expanded day by day over the usable window and folded into three
// regular day types, special profiles and per-date exceptions.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/payload.hpp"
#include "sources/gtfs/gtfs_feed.hpp"

namespace kivanto {

class HttpTransport;

// Reads the route's feed (local `path` first, else `feed_url`) and extracts its timetable.
// `environment` holds the ODPT token variables; nullptr means the process environment.
RouteData fetch_gtfs_route(const RouteConfig& route, const Config& config, HttpTransport* transport,
                           DateValue coverage_start, DateValue coverage_end,
                           const std::vector<DateValue>& holidays,
                           const std::map<std::string, std::string>* environment = nullptr);

namespace gtfs {

enum class DayType { weekday, saturday, holiday };

}  // namespace gtfs

namespace gtfs::detail {

RouteData route_data_from_gtfs(const GtfsFeed& feed, const RouteConfig& route, DateValue coverage_start,
                               DateValue coverage_end, const std::vector<DateValue>& holidays);

// A public holiday or a Sunday is a holiday; otherwise Saturday; otherwise a weekday.
DayType gtfs_category(DateValue day, const std::set<DateValue>& holidays);

}  // namespace gtfs::detail
}  // namespace kivanto
