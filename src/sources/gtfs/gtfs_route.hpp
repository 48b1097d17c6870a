#pragma once
// One configured route out of a GTFS feed: the departures of one route (optionally one
// direction) at one stop, expanded day by day over the usable window and folded into three
// regular day types, special profiles and per-date exceptions.

#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/payload.hpp"
#include "sources/gtfs/gtfs_feed.hpp"

namespace kivanto {

class HttpTransport;

namespace gtfs {

// A feed read and validated once, with what every route's extraction looks up in it: routes of
// one feed then differ only in the few stop_times rows at their stop.
struct GtfsFeedIndex {
  GtfsFeed feed;
  GtfsCore core;            // views into feed's tables, which never move
  StopsOfRows stop_of_row;  // per stop_times row: its stop's row in core.stops
  // calendar_dates.txt judged once for every route: the message of its first fault, else per
  // service its dates in file order with whether the service is added (true) or removed there.
  std::optional<std::string> calendar_dates_fault;
  std::map<std::string, std::vector<std::pair<DateValue, bool>>, std::less<>> dates_by_service;
};

// Validates the feed's core (the first fault is thrown) and indexes it.
std::shared_ptr<const GtfsFeedIndex> index_gtfs_feed(GtfsFeed feed);
// The same for the archive's bytes, which nobody else reads: what index_gtfs_feed gives for
// parse_gtfs_feed_releasing, with the same first fault, in less time (read_validated_feed).
std::shared_ptr<const GtfsFeedIndex> index_gtfs_archive(std::string&& archive);

// The feeds of one build, keyed by where they come from (the address or the local file), so
// that routes of one feed share one download and one reading of its tables. A feed that failed
// keeps its failure: every route of it reports the same error without asking again. Not for
// use by several threads at once.
class GtfsFeedCache {
 public:
  std::shared_ptr<const GtfsFeedIndex> get(const std::string& key,
                                           const std::function<std::shared_ptr<const GtfsFeedIndex>()>& read);
  // How many distinct feeds were read (successfully or not).
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  struct Entry {
    std::shared_ptr<const GtfsFeedIndex> index;
    std::exception_ptr failure;
  };
  std::map<std::string, Entry> entries_;
};

enum class DayType { weekday, saturday, holiday };

}  // namespace gtfs

// Reads the route's feed (local `path` first, else `feed_url`) and extracts its timetable.
// `environment` holds the ODPT token variables; nullptr means the process environment. With
// `feeds`, a feed another route of the build already read is taken from there.
RouteData fetch_gtfs_route(const RouteConfig& route, const Config& config, HttpTransport& transport,
                           DateValue coverage_start, DateValue coverage_end, const std::vector<DateValue>& holidays,
                           const std::map<std::string, std::string>* environment = nullptr,
                           gtfs::GtfsFeedCache* feeds = nullptr);

namespace gtfs::detail {

RouteData route_data_from_gtfs(const GtfsFeed& feed, const RouteConfig& route, DateValue coverage_start,
                               DateValue coverage_end, const std::vector<DateValue>& holidays);
RouteData route_data_from_index(const GtfsFeedIndex& index, const RouteConfig& route, DateValue coverage_start,
                                DateValue coverage_end, const std::vector<DateValue>& holidays);

// The cache key of a route's feed: its local file (made absolute, so that two spellings of one
// file meet) or its address together with the token sent with it.
std::string gtfs_feed_key(const RouteConfig& route, const std::optional<std::string>& token);

// A public holiday or a Sunday is a holiday; otherwise Saturday; otherwise a weekday.
DayType gtfs_category(DateValue day, const std::set<DateValue>& holidays);

}  // namespace gtfs::detail
}  // namespace kivanto
