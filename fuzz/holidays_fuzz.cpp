// The Cabinet Office holiday CSV on arbitrary bytes, for reference dates in three different years:
// only ValidationError may come out, and an accepted calendar lists distinct holidays in
// ascending order inside its three-year window.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "builder/holidays.hpp"
#include "core/errors.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono;
  using kivanto::fuzzing::require;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const int year : {2017, 2027, 9998}) {
    kivanto::HolidayCalendar calendar;
    try {
      calendar = kivanto::parse_holiday_csv(bytes, year_month_day{std::chrono::year(year), January, day(15)});
    } catch (const kivanto::ValidationError&) {
      continue;
    }
    require(calendar.coverage_start == (year - 1) * 10000 + 101, "coverage start");
    require(calendar.coverage_end == (year + 1) * 10000 + 1231, "coverage end");
    for (std::size_t i = 0; i < calendar.holidays.size(); ++i) {
      require(calendar.holidays[i] >= calendar.coverage_start && calendar.holidays[i] <= calendar.coverage_end,
              "holiday outside the window");
      require(i == 0 || calendar.holidays[i - 1] < calendar.holidays[i], "holidays not strictly ascending");
    }
  }
  return 0;
}
