// A database file and a date into the handheld's reading of the day, and into kivanto-show's
// day views. Input: byte 0 picks the date form (high bit: bytes 1-4 are a raw date value, any
// integer; else bytes 1-2 are a signed day offset from the coverage start, so most dates land in
// or near the coverage) and, in its low three bits, the number of days shown less one; the
// database file starts at byte 5.
//
// Properties: only ValidationError comes out of the reader; a date is refused exactly when it is
// not a calendar date; every other day is read as an independent reading of the payload's meaning
// says (category from the holiday list and the weekday, the exception's profile or profile 0, the
// regular list, nothing outside the coverage); the readable and JSON views never fail on a day
// the reader accepted.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/pdb.hpp"
#include "core/timetable_day.hpp"
#include "show/show_command.hpp"

namespace {

using namespace kivanto;

[[noreturn]] void broken(const char* what, DateValue date) {
  std::fprintf(stderr, "day reading property broken on %lld: %s\n", static_cast<long long>(date), what);
  std::abort();
}

bool leap(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Calendar rules written out by hand rather than through std::chrono, so that the two readings
// share nothing.
bool is_calendar_date(DateValue value) {
  if (value <= 0) return false;
  const long long year = value / 10000;
  const long long month = value / 100 % 100;
  const long long day = value % 100;
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return day <= lengths[month - 1] + (month == 2 && leap(year) ? 1 : 0);
}

// 0 = Sunday .. 6 = Saturday (Sakamoto's method, proleptic Gregorian).
int weekday_of(DateValue value) {
  static constexpr int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  long long year = value / 10000;
  const long long month = value / 100 % 100;
  const long long day = value % 100;
  if (month < 3) year -= 1;
  return static_cast<int>((year + year / 4 - year / 100 + year / 400 + offsets[month - 1] + day) % 7);
}

void check_day(const DatabaseData& data, DateValue date) {
  const DayTimetable day = timetable_of_day(data, date);
  const bool listed = std::find(data.holidays.begin(), data.holidays.end(), date) != data.holidays.end();
  const int weekday = weekday_of(date);
  const DayCategory category = listed || weekday == 0 ? DayCategory::holiday
                               : weekday == 6         ? DayCategory::saturday
                                                      : DayCategory::weekday;
  if (day.date != date || day.category != category) broken("category", date);
  const bool covered = data.coverage_start <= date && date <= data.coverage_end;
  if (day.in_coverage != covered || day.routes.size() != data.routes.size()) broken("coverage", date);
  for (std::size_t index = 0; index < data.routes.size(); ++index) {
    const RouteData& route = data.routes[index];
    const RouteDay& shown = day.routes[index];
    if (!covered) {
      if (shown.reason != DayReason::outside_coverage || !shown.departures.empty() || shown.in_service()) {
        broken("outside the coverage", date);
      }
      continue;
    }
    const ExceptionEntry* entry = nullptr;
    for (const ExceptionEntry& exception : route.exceptions) {
      if (exception.date == date) entry = &exception;
    }
    if (entry == nullptr) {
      const DepartureList& regular = category == DayCategory::weekday    ? route.weekday
                                     : category == DayCategory::saturday ? route.saturday
                                                                         : route.holiday;
      if (shown.reason != DayReason::regular || shown.departures != regular || !shown.in_service()) {
        broken("regular list", date);
      }
    } else if (entry->profile == 0) {
      if (shown.reason != DayReason::no_service || !shown.departures.empty() || shown.in_service()) {
        broken("no service", date);
      }
    } else if (shown.reason != DayReason::special_profile || shown.profile != entry->profile ||
               shown.departures != route.special_profiles.at(static_cast<std::size_t>(entry->profile) - 1) ||
               !shown.in_service()) {
      broken("special profile", date);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 5) return 0;
  const std::string_view file(reinterpret_cast<const char*>(bytes) + 5, size - 5);
  DatabaseData data;
  try {
    data = parse_pdb(file);
  } catch (const ValidationError&) {
    return 0;
  }
  const int days = (bytes[0] & 7) + 1;
  DateValue date = 0;
  if ((bytes[0] & 0x80) != 0) {
    date = static_cast<DateValue>((std::uint32_t{bytes[1]} << 24) | (std::uint32_t{bytes[2]} << 16) |
                                  (std::uint32_t{bytes[3]} << 8) | bytes[4]);
    if (!is_calendar_date(date)) {
      try {
        timetable_of_day(data, date);
      } catch (const ValidationError&) {
        return 0;
      }
      broken("a date that is not a calendar date was read", date);
    }
  } else {
    const auto offset = static_cast<std::int16_t>((bytes[1] << 8) | bytes[2]);
    const std::chrono::sys_days start{parse_date_value(data.coverage_start, "coverage")};
    const std::chrono::year_month_day shifted{start + std::chrono::days{offset}};
    if (shifted.year() < std::chrono::year{1} || shifted.year() > std::chrono::year{9999}) return 0;
    date = date_value(shifted);
  }
  check_day(data, date);
  // The views of the same days: they read the same function and only format, so any failure
  // here is a fault. The last day shown must still be a date the system can name.
  const std::chrono::year_month_day last{std::chrono::sys_days{parse_date_value(date, "date")} +
                                         std::chrono::days{days - 1}};
  if (last.year() > std::chrono::year{9999}) return 0;
  const std::string text = show::days_text(data, date, days);
  const std::string json = show::days_json(data, date, days).dump(2, ' ', false);
  if (text.empty() || json.empty()) broken("empty view", date);
  return 0;
}
