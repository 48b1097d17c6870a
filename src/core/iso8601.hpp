#pragma once
// ISO 8601 dates and date-times as the sources write them. One reader of the date part serves
// both: the ODPT API's calendar days (every date form, the whole text) and the GTFS Data
// Repository's update times (an extended calendar date with an optional time and offset).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kivanto {

// Reads the calendar date at `at` of `text` (year 0001 to 9999): "YYYY-MM-DD", and "YYYYMMDD"
// too when `basic` is set, and moves `at` past it. Nothing, with `at` anywhere, when it does not
// read or is no real date.
std::optional<std::chrono::year_month_day> take_iso_calendar_date(std::string_view text, std::size_t& at, bool basic);

// The whole text as an ISO 8601 date in any form: calendar "YYYY-MM-DD" or "YYYYMMDD", week date
// "YYYY-Www[-D]" or "YYYYWww[D]" (week 1 holds January 4th). Nothing when it does not read.
std::optional<std::chrono::year_month_day> parse_iso_date(std::string_view text);

// An extended calendar date with optional time and offset ("Z" or +-hh[[:]mm]), read as
// microseconds since the epoch in UTC (local time when no offset is written) and whether an
// offset was written. Nothing when it does not read.
struct IsoInstant {
  std::int64_t utc_microseconds = 0;
  bool has_offset = false;
};
std::optional<IsoInstant> parse_iso_datetime(std::string_view text);

}  // namespace kivanto
