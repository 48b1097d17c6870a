/*
 * Checks station page and timetable addresses and rebuilds them in canonical form. Both validators
 * first pass the address through validate_origin_url for scheme, host and port, then match the
 * path by fixed positions, and finally join the host name and path again. station_identifier and
 * timetable_parts run the matching validator themselves and cut their values out of its result, so
 * callers need not validate first. A refused address throws JrEastError.
 */
#include "sources/jreast/jreast_addresses.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "core/address_checks.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"

namespace kivanto {
namespace {

using namespace address_checks;
using text::ends_with;
using text::is_ascii_digits;
using text::starts_with;

}  // namespace

namespace jreast {
namespace {

constexpr std::string_view STATION_PAGE_PREFIX = "/timetable/list";
constexpr std::string_view STATION_PAGE_MESSAGE = "station page URL is not a stable station timetable page";
constexpr std::string_view TIMETABLE_MESSAGE = "timetable URL does not identify a classic JR East timetable";

// "/timetable/list" + four digits + ".html"; the station id, or empty when the path differs.
std::string_view station_id_of_path(std::string_view path) {
  // The prefix has 15 characters, so the whole path has 15 + 4 + 5 = 24, as in
  // "/timetable/list1234.html". Fixing the length first keeps the substr below in range.
  constexpr std::size_t kLength = STATION_PAGE_PREFIX.size() + 4 + 5;
  if (path.size() != kLength || !starts_with(path, STATION_PAGE_PREFIX) || !ends_with(path, ".html")) {
    return {};
  }
  const std::string_view id = path.substr(STATION_PAGE_PREFIX.size(), 4);
  // The result is a view into `path` and lives no longer than that text.
  return is_ascii_digits(id) ? id : std::string_view{};
}

// "/" + YY + MM + "/timetable/tt" + station + "/" + schedule + day + ".html", with the month
// 01..12, the schedule beginning with the station id and the day "0" or "1".
std::optional<TimetableParts> classic_timetable_path(std::string_view path) {
  constexpr std::string_view kMiddle = "/timetable/tt";
  // "/" 4 kMiddle 4 "/" 6 1 ".html"
  constexpr std::size_t kLength = 1 + 4 + kMiddle.size() + 4 + 1 + 6 + 1 + 5;
  // The length is 35, as in "/2403/timetable/tt1234/1234010.html", which splits into revision
  // "2403", station "1234", schedule "123401" and day "0". Every fixed index below relies on this
  // check.
  if (path.size() != kLength || path[0] != '/') return std::nullopt;
  const std::string_view revision = path.substr(1, 4);
  std::string_view rest = path.substr(5);
  if (!starts_with(rest, kMiddle)) return std::nullopt;
  rest.remove_prefix(kMiddle.size());
  const std::string_view station = rest.substr(0, 4);
  if (rest[4] != '/') return std::nullopt;
  const std::string_view schedule = rest.substr(5, 6);
  const std::string_view day = rest.substr(11, 1);
  if (rest.substr(12) != ".html") return std::nullopt;
  if (!is_ascii_digits(revision) || !is_ascii_digits(station) || !is_ascii_digits(schedule)) return std::nullopt;
  // The digit check above must come first, since the month is computed from these characters. A
  // revision of "2413" is refused for its month 13.
  const int month = digits_value(revision.substr(2, 2));
  if (month < 1 || month > 12) return std::nullopt;
  if (day != "0" && day != "1") return std::nullopt;
  // Station "1234" goes with schedule "123401" but not with "123501".
  if (!starts_with(schedule, station)) return std::nullopt;
  return TimetableParts{std::string(revision), std::string(station), std::string(schedule), std::string(day)};
}

// Leaves out an explicit port and takes the host name alone, so the result begins with ORIGIN and
// the readers below can cut ORIGIN.size() characters to reach the path. Callers refuse a query
// beforehand.
std::string canonical(const url::SplitUrl& parts) { return "https://" + parts.hostname() + parts.path; }

}  // namespace

url::SplitUrl validate_origin_url(std::string_view value, std::string_view context) {
  // Returns the exception instead of throwing it, so both refusals below share one message.
  auto fail = [&]() -> JrEastError {
    return JrEastError(std::string(context) + " is not a JR East timetable HTTPS URL");
  };
  if (!is_plain_address_text(value)) throw fail();
  auto parts = url::split_url(value);
  if (!parts || !is_https(*parts) || !host_is(*parts, hosts::JREAST_TIMETABLES) || !default_port(*parts) ||
      parts->has_userinfo() || parts->has_fragment) {
    throw fail();
  }
  return std::move(*parts);
}

std::string station_identifier(std::string_view station_page_url) {
  const std::string canonical_url = validate_station_page_url(station_page_url);
  // The id is a view into the local `canonical_url`, so it is copied before that string goes away.
  return std::string(station_id_of_path(std::string_view(canonical_url).substr(ORIGIN.size())));
}

TimetableParts timetable_parts(std::string_view value) {
  const std::string canonical_url = validate_timetable_url(value);
  // The canonical form was built from a path that passed this very check.
  return *classic_timetable_path(std::string_view(canonical_url).substr(ORIGIN.size()));
}

std::string validate_station_page_url(std::string_view value) {
  const url::SplitUrl parts = validate_origin_url(value, "station page URL");
  if (parts.has_query || station_id_of_path(parts.path).empty()) {
    throw JrEastError(std::string(STATION_PAGE_MESSAGE));
  }
  return canonical(parts);
}

std::string validate_timetable_url(std::string_view value, std::optional<std::string_view> station_page_url) {
  const url::SplitUrl parts = validate_origin_url(value, "timetable URL");
  const auto timetable = parts.has_query ? std::nullopt : classic_timetable_path(parts.path);
  if (!timetable) throw JrEastError(std::string(TIMETABLE_MESSAGE));
  // The timetable is judged before the station page, so if both are bad the timetable's error is
  // the one reported.
  if (station_page_url && station_identifier(*station_page_url) != timetable->station_id) {
    throw JrEastError("timetable URL belongs to a different station");
  }
  return canonical(parts);
}

}  // namespace jreast

}  // namespace kivanto
