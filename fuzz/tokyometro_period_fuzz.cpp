// The Tokyo Metro edition answer on arbitrary bytes, for a few target dates: only the builder's
// own error kinds may come out, and the chosen edition is valid on the date with a YYYYMM revision.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/errors.hpp"
#include "fuzz_support.hpp"
#include "sources/tokyometro/tokyometro_route.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace std::chrono;
  using kivanto::fuzzing::require;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const year_month_day date :
       {year_month_day{year(2025), March, day(15)}, year_month_day{year(2026), April, day(1)},
        year_month_day{year(2027), January, day(10)}}) {
    try {
      const kivanto::TokyoMetroPdfPeriod period = kivanto::parse_tokyometro_pdf_period(bytes, date);
      require(sys_days(period.valid_from) <= sys_days(date) && sys_days(date) <= sys_days(period.valid_to),
              "edition not valid on the date");
      require(period.revision.size() == 6, "revision is not YYYYMM");
      for (const char c : period.revision) require(c >= '0' && c <= '9', "revision is not YYYYMM");
    } catch (const kivanto::KivantoUpdateError&) {
    }
  }
  return 0;
}
