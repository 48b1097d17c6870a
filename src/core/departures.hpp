#pragma once
// Departure values shared by every source: reading a clock time, normalising a list, and the
// policy flags a route carries into the payload.

#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/payload.hpp"
#include "core/strict.hpp"

namespace kivanto {

// Reads "H:MM", "HH:MM" or "HH:MM:00" (hours 0..29, digits of any script, surrounding white space
// ignored) as minutes after midnight of the service day. ValidationError "<context> must be
// text", "<context> must be HH:MM", "<context> must be 00:00 through 29:59 at :00 seconds".
Departure parse_departure(const Json& value, std::string_view context = "departure");
Departure parse_departure(std::string_view value, std::string_view context = "departure");
// Spelled out so that string literals and strings do not find the JSON overload ambiguous.
Departure parse_departure(const std::string& value, std::string_view context = "departure");
Departure parse_departure(const char* value, std::string_view context = "departure");

namespace departures {

// Sorted ascending without duplicates. ValidationError "<context> contains more than 384
// departures", "<context> contains an invalid departure".
DepartureList normalize_minutes(DepartureList values, std::string_view context);

// POLICY_PERSONAL_ONLY for personal_only routes, plus POLICY_CHALLENGE for challenge data.
int route_policy_flags(const RouteConfig& route);

// Fills what every source copies from its configured route: mode, provider bit, policy flags,
// the four display names and the source tag. Departure lists, profiles and exceptions stay as
// they are.
void copy_route_identity(RouteData& data, const RouteConfig& route, int mode, int provider_mask);

// The list carried by the most days; ties go to the smaller list (element by element, a prefix
// first, so the empty list wins every tie). Empty input gives the empty list. The regular lists
// of every source that expands a calendar day by day come from here.
DepartureList modal_schedule(const std::vector<DepartureList>& schedules);

// Records a day whose departures differ from its regular list: profile 0 when it has none, else
// the 1-based number of the special profile with exactly these departures, appended the first
// time such a list occurs. `source` opens the message: ValidationError "<source> needs too many
// special timetable profiles" for a ninth profile.
void add_exception(RouteData& data, DateValue date, const DepartureList& departures, std::string_view source);
// ValidationError "<source> has too many exception dates" beyond MAX_EXCEPTION_DATES.
void check_exception_count(const RouteData& data, std::string_view source);

}  // namespace departures
}  // namespace kivanto
