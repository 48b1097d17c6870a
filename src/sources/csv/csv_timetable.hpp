#pragma once
// The local CSV timetable: one UTF-8 file (with byte-order mark) per route, a header
// "calendar,departure" and one departure per record.

#include <cstddef>

#include "core/config.hpp"
#include "core/payload.hpp"

namespace kivanto {

// The largest timetable CSV read. A route holds at most MAX_DEPARTURES departures per day type, a
// row is a few bytes ("weekday,05:12"); a MiB leaves room for comments and any spacing.
inline constexpr std::size_t MAX_TIMETABLE_CSV_BYTES = std::size_t{1} << 20;

// Reads the route's file into a RouteData of mode MODE_CSV and provider PROVIDER_CSV.
// ValidationError with the message of the first faulty record; nothing partial is returned.
RouteData read_route_csv(const RouteConfig& route);

}  // namespace kivanto
