#pragma once
// The public holidays a database carries, from the Cabinet Office's holiday CSV, with a stored
// copy of the last good file that serves whenever a fresh one cannot be had.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/payload.hpp"
#include "network/transport.hpp"

namespace kivanto {

// Holidays of the years before, of and after the reference date's year, and that window. A file
// that does not list next year yet (January, before the yearly publication) covers through this
// year's end and says so in `warnings`.
struct HolidayCalendar {
  std::vector<DateValue> holidays;    // ascending
  DateValue coverage_start = 0;       // (Y - 1)-01-01
  DateValue coverage_end = 0;         // (Y + 1)-12-31, or Y-12-31 without next year
  std::vector<std::string> warnings;  // for the build's warnings
  friend bool operator==(const HolidayCalendar&, const HolidayCalendar&) = default;
};

// The largest stored holiday copy read. The Cabinet Office file lists every holiday since 1955 in
// about 20 KiB; a MiB is far beyond any honest copy.
inline constexpr std::size_t MAX_HOLIDAY_CSV_BYTES = std::size_t{1} << 20;

// Reads the CP932 holiday CSV strictly; ValidationError at the first fault. The reference year
// must be listed ("holiday CSV is missing year(s): Y[, Y+1]"); next year may be missing.
HolidayCalendar parse_holiday_csv(std::string_view bytes, std::chrono::year_month_day reference_date);

// Fetches and checks the CSV, stores it as the new copy, and falls back on the stored copy when
// any of the three fails. ProviderError "holiday refresh failed (<first>); no valid cache
// (<second>)" when the stored copy does not serve either.
HolidayCalendar fetch_holidays(HttpTransport& transport, std::string_view url, const std::filesystem::path& cache_path,
                               std::chrono::year_month_day reference_date, int timeout_seconds);

}  // namespace kivanto
