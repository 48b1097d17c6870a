#pragma once
// What the handheld shows on one date: the day's category and, for each route, the departures it
// runs and why. This is the handheld's own reading of the payload, kept here so that inspection
// tools and previews show exactly what the device will.

#include <string>
#include <string_view>
#include <vector>

#include "core/payload.hpp"

namespace kivanto {

// Holiday when the date is in the holiday table or is a Sunday, Saturday on a Saturday, weekday
// otherwise.
enum class DayCategory { weekday, saturday, holiday };

// Why a route runs what it runs on a date.
enum class DayReason {
  regular,           // no exception entry: the regular list of the day's category
  special_profile,   // an exception entry names special profile `profile`, counting from 1
  no_service,        // an exception entry names profile 0: no departures that day
  outside_coverage,  // the database says nothing about the date
};

struct RouteDay {
  DayReason reason = DayReason::regular;
  int profile = 0;  // the exception entry's profile index (0 without an entry)
  DepartureList departures;
  bool in_service() const { return reason == DayReason::regular || reason == DayReason::special_profile; }
};

struct DayTimetable {
  DateValue date = 0;
  DayCategory category = DayCategory::weekday;
  bool in_coverage = false;
  std::vector<RouteDay> routes;  // one per route, in database order
};

// Whether the date is in the database's holiday table.
bool is_public_holiday(const DatabaseData& data, DateValue date);

// The category of a valid date value as the handheld decides it.
DayCategory day_category(const DatabaseData& data, DateValue date);

// Every route's departures on `date` and the reason. ValidationError "date is not a valid date"
// (or " must be YYYYMMDD") for a bad date value, and "route[%d] has an invalid exception map"
// for an exception naming a profile the route does not have (never the case for a database that
// the reader accepted).
DayTimetable timetable_of_day(const DatabaseData& data, DateValue date);

// "weekday", "saturday", "holiday".
std::string_view day_category_name(DayCategory category);
// "regular", "special_profile", "no_service", "outside_coverage".
std::string_view day_reason_name(DayReason reason);

// "05:07"; departures after midnight keep counting hours: 1450 is "24:10", 1799 "29:59".
std::string format_departure(Departure minutes);
// "2026-04-29" for 20260429 (the value's digits, unchecked).
std::string format_date_value(DateValue date);

}  // namespace kivanto
