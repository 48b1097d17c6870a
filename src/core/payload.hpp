#pragma once
// The payload: the single record of the database file and the only bytes the handheld reads. A
// compact big-endian image of up to 15 routes plus the public holidays of the covered dates.
// The writer refuses anything its reader would refuse; neither side repairs.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/closed_sets.hpp"
#include "core/provider.hpp"

namespace kivanto {

// A calendar date as the integer YYYYMMDD.
using DateValue = std::int64_t;
// Minutes after midnight of the service day, 0..1799 (29:59).
using Departure = int;
using DepartureList = std::vector<Departure>;

inline constexpr std::string_view PAYLOAD_MAGIC = "KVP1";
inline constexpr std::string_view ROUTE_MAGIC = "KVR1";
inline constexpr int FORMAT_VERSION = 1;
inline constexpr int PAYLOAD_HEADER_SIZE = 24;
inline constexpr int ROUTE_PREFIX_SIZE = 128;
inline constexpr int MAX_ROUTES = 15;
inline constexpr int MAX_HOLIDAYS = 96;
inline constexpr int MAX_DEPARTURES = 384;
inline constexpr int MAX_TOTAL_DEPARTURES = 24576;
inline constexpr int MAX_SPECIAL_PROFILES = 8;
inline constexpr int MAX_EXCEPTION_DATES = 96;
inline constexpr int MAX_DEPARTURE_VALUE = 1799;
inline constexpr int MODE_RAIL = 1;
inline constexpr int MODE_BUS = 2;
inline constexpr int MODE_CSV = 3;
inline constexpr int POLICY_PERSONAL_ONLY = 1;
inline constexpr int POLICY_CHALLENGE = 2;
inline constexpr int POLICY_MASK = 3;
inline constexpr int DAY_WEEKDAY = 1;
inline constexpr int DAY_SATURDAY = 2;
inline constexpr int DAY_HOLIDAY = 4;
inline constexpr int TOKYO_OFFSET_MINUTES = 540;
// The largest payload the limits allow: header, full holiday table, 15 route prefixes with 8
// profile prefixes and 96 exceptions each, and every departure value.
inline constexpr std::size_t MAX_PAYLOAD_SIZE = 63480;
static_assert(MAX_PAYLOAD_SIZE ==
              PAYLOAD_HEADER_SIZE + 4 * MAX_HOLIDAYS +
                  MAX_ROUTES * (ROUTE_PREFIX_SIZE + 4 * MAX_SPECIAL_PROFILES + 8 * MAX_EXCEPTION_DATES) +
                  2 * MAX_TOTAL_DEPARTURES);

// One date whose timetable is not its regular list: profile 0 means no service that day, k the
// k-th special profile counting from 1.
struct ExceptionEntry {
  DateValue date = 0;
  int profile = 0;
  friend bool operator==(const ExceptionEntry&, const ExceptionEntry&) = default;
};

// One normalised route timetable; every source produces one per route.
struct RouteData {
  int mode = MODE_RAIL;
  int policy_flags = 0;
  std::string operator_name;  // "operator" is a C++ keyword
  std::string line;
  std::string station;
  std::string direction;
  std::string source;
  DepartureList weekday;
  DepartureList saturday;
  DepartureList holiday;
  std::vector<DepartureList> special_profiles;
  std::vector<ExceptionEntry> exceptions;
  int provider_mask = 0;
  DateValue validity_start = 0;  // 0: unbounded; not stored in the payload
  DateValue validity_end = 0;
  std::vector<std::string> warnings;  // not stored in the payload
  friend bool operator==(const RouteData&, const RouteData&) = default;
};

// The whole database before serialisation.
struct DatabaseData {
  std::int64_t generated_seconds = 0;  // Palm seconds
  DateValue coverage_start = 0;
  DateValue coverage_end = 0;
  std::vector<DateValue> holidays;
  std::vector<RouteData> routes;
  int provider_mask = 0;
  friend bool operator==(const DatabaseData&, const DatabaseData&) = default;
};

// Serialises and validates; ValidationError with the exact message of the first failing check.
std::string build_payload(const DatabaseData& data);

// Reads exactly what build_payload can write; routes get their derived provider bit, validity 0
// and no warnings.
DatabaseData parse_payload(std::string_view bytes);

// Calendar dates as the integer YYYYMMDD.
DateValue date_value(std::chrono::year_month_day date);
// ValidationError "<context> must be YYYYMMDD" / "<context> is not a valid date".
std::chrono::year_month_day parse_date_value(DateValue value, std::string_view context);

namespace payload::detail {

void validate_route_data(const RouteData& route, std::string_view context);

// The text encoding of a fixed field: the four display texts are CP932, the source tag ASCII.
// The spellings name the encoding in messages ("<context> is not encodable as cp932").
enum class TextEncoding { cp932, ascii };
inline constexpr std::array<Spelling<TextEncoding>, 2> TEXT_ENCODINGS{
    {{TextEncoding::cp932, "cp932"}, {TextEncoding::ascii, "ascii"}}};

// Returns exactly `width` bytes.
std::string fixed_text(std::string_view value, TextEncoding encoding, std::size_t width, std::string_view context);
std::string decode_fixed(std::string_view raw, TextEncoding encoding, std::string_view context);

}  // namespace payload::detail
}  // namespace kivanto
