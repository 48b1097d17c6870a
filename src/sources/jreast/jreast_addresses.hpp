#pragma once
// JR East's address rules: the station pages and classic timetable pages this source reads. Every
// address a route or a picker holds for it is accepted only in the exact shape the adapter fetches
// and always comes back in one canonical form, so configuration, adapter and pickers can compare
// addresses as plain text. Nothing here touches the network.

#include <optional>
#include <string>
#include <string_view>

#include "core/hosts.hpp"
#include "core/url.hpp"

namespace kivanto {

namespace jreast {

inline constexpr std::string_view ORIGIN = "https://timetables.jreast.co.jp";
static_assert(ORIGIN.substr(8) == hosts::JREAST_TIMETABLES);

// The canonical station page: ORIGIN + "/timetable/list" + four-digit station id + ".html".
std::string validate_station_page_url(std::string_view value);

// The canonical classic timetable page. When a station page is given it is validated too (its
// own failures pass through) and must name the timetable's station.
std::string validate_timetable_url(std::string_view value,
                                   std::optional<std::string_view> station_page_url = std::nullopt);

struct TimetableParts {
  std::string revision;    // four digits, YY + month
  std::string station_id;  // four digits
  std::string schedule;    // six digits beginning with the station id
  std::string day;         // "0" weekday page, "1" holiday page
};

// The common rule: text without outer white space or control characters, https, the JR East
// host, port absent or 443, no user information, no fragment. A query is left to the caller.
// Failure: "<context> is not a JR East timetable HTTPS URL".
url::SplitUrl validate_origin_url(std::string_view value, std::string_view context);

// The four-digit station id of a valid station page address.
std::string station_identifier(std::string_view station_page_url);

// The pieces of a valid timetable address.
TimetableParts timetable_parts(std::string_view value);

}  // namespace jreast

}  // namespace kivanto
