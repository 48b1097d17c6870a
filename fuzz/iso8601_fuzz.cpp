// ISO 8601 dates and date-times on arbitrary bytes: nothing may throw; a date that reads is
// written again in the extended calendar form, which both readers take back to the same day,
// and the date-time reader puts that day's midnight at the same instant; whatever reads in the
// extended-only form reads the same in the form that takes the basic one too.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/iso8601.hpp"
#include "fuzz_support.hpp"

namespace {

using kivanto::fuzzing::require;
using namespace std::chrono;

std::string extended(year_month_day date) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto date = kivanto::parse_iso_date(text)) {
    require(date->ok() && static_cast<int>(date->year()) >= 1 && static_cast<int>(date->year()) <= 9999,
            "a date that reads is a real day of years 1 to 9999");
    const std::string written = extended(*date);
    require(kivanto::parse_iso_date(written) == date, "the extended form reads back to the same day");
    const auto midnight = kivanto::parse_iso_datetime(written);
    require(midnight && !midnight->has_offset, "the date-time reader takes a date alone, without offset");
    require(midnight->utc_microseconds == sys_days(*date).time_since_epoch().count() * 86400LL * 1000000LL,
            "a date alone is its midnight");
  }

  std::size_t strict_at = 0;
  std::size_t basic_at = 0;
  const auto strict = kivanto::take_iso_calendar_date(text, strict_at, false);
  const auto basic = kivanto::take_iso_calendar_date(text, basic_at, true);
  if (strict) {
    require(basic == strict && basic_at == strict_at && strict_at <= text.size(),
            "the extended form reads the same when the basic one is allowed too");
  }

  if (const auto instant = kivanto::parse_iso_datetime(text)) {
    // The date part is the shared reader's; the time and offset move the instant by less than
    // two days either way.
    std::size_t at = 0;
    const auto day = kivanto::take_iso_calendar_date(text, at, false);
    require(day.has_value(), "a date-time starts with a date");
    const std::int64_t start = sys_days(*day).time_since_epoch().count() * 86400LL * 1000000LL;
    const std::int64_t two_days = 2LL * 86400 * 1000000;
    require(instant->utc_microseconds > start - two_days && instant->utc_microseconds < start + two_days,
            "time and offset stay within two days of the date");
  }
  return 0;
}
