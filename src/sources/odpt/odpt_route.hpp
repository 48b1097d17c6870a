#pragma once
// One configured ODPT route: the departures of one railway station in one direction, or of one bus
// stop pole on one bus route, read from the station or bus stop timetables of the ODPT API and
// folded into the three regular day lists, special profiles and per-date exceptions.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/payload.hpp"
#include "core/strict.hpp"

namespace kivanto {

class HttpTransport;

// Fetches and normalises the route. `coverage_start`..`coverage_end` (inclusive date values) bound
// the special days collected; `holidays` are date values; `environment` holds the token variables
// (nullptr: the process environment). The token travels only as the last query parameter and is
// never part of a message.
RouteData fetch_odpt_route(const RouteConfig& route, const Config& config, HttpTransport& transport,
                           DateValue coverage_start, DateValue coverage_end, const std::vector<DateValue>& holidays,
                           const std::map<std::string, std::string>* environment = nullptr);

namespace odpt {

// How a calendar identifier's timetable joins the regular lists; nullopt: a specific calendar.
enum class CalendarKind { weekday, saturday, holiday, weekend_holiday };

// Departures collected per calendar identifier, identifiers in ascending byte order.
using CalendarDepartures = std::map<std::string, DepartureList>;

}  // namespace odpt

namespace odpt::detail {

// True when `expected` is absent or the document lacks `key`; a list value matches when it holds
// `expected`, any other value when it equals it. A null value never matches an expectation.
bool matches(const Json& document, std::string_view key, const std::optional<std::string>& expected);

// The route's token, or nullopt for the public base. ProviderError "ODPT token environment
// variable is missing: <name>" for a missing, empty or blank-holding value.
std::optional<std::string> odpt_token(const RouteConfig& route, const Config& config,
                                      const std::map<std::string, std::string>* environment);

// YYYY-MM-DD, YYYYMMDD, or an ISO week date (YYYY-Www-D, YYYYWwwD, YYYY-Www, YYYYWww) as a date
// value. ProviderError "<context> must be ISO date text" / "<context> is not YYYY-MM-DD".
DateValue parse_iso_day(const Json& value, std::string_view context);

std::optional<CalendarKind> calendar_kind(std::string_view calendar);

// What the collection step reads from the route.
struct CollectTarget {
  bool rail = true;
  bool trip_form = false;     // odpt:BusTimetable documents
  bool pattern_mode = false;  // a bus route given by its route pattern
  std::string station_id;
  std::string direction_id;
  std::optional<std::string> line_id;
};

// The collection step over one response: documents filtered to the route, departures read from
// the timetable objects under `object_key`, accumulated per calendar.
void collect(const Json& documents, std::string_view object_key, const CollectTarget& target,
             CalendarDepartures& collected);

// Everything after the requests: classification, special days, the modal fill, profiles and
// exceptions. `collected` holds each calendar's list already normalised (the fetch normalises them
// before its calendar requests); `specific_days` maps each specific calendar to its dates inside
// the coverage.
RouteData assemble_route(const RouteConfig& route, const CalendarDepartures& collected,
                         const std::map<std::string, std::vector<DateValue>>& specific_days, DateValue coverage_start,
                         DateValue coverage_end, const std::vector<DateValue>& holidays);

// What the route fetch keeps of an answer of `resource` ("odpt:StationTimetable", ...): the
// members the collection step reads, everything of any other resource.
JsonShape answer_shape(std::string_view resource);

}  // namespace odpt::detail
}  // namespace kivanto
