// The shared date-part reader; the ODPT days and the repository's update times built on it are
// tested in full with their sources.

#include "core/iso8601.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kivanto {
namespace {

using namespace std::chrono;

TEST(IsoCalendarDate, ReadsAtAPositionInTheFormsAskedFor) {
  struct Case {
    std::string text;
    std::size_t from;
    bool basic;
    std::optional<year_month_day> date;
    std::size_t end;  // where `at` stands after a date that reads
  };
  const year_month_day may3{2026y / May / 3};
  const std::vector<Case> cases = {
      {"2026-05-03", 0, false, may3, 10},
      {"2026-05-03T10:00", 0, false, may3, 10},  // the rest is the caller's
      {"x2026-05-03", 1, false, may3, 11},
      {"20260503", 0, true, may3, 8},
      {"20260503", 0, false, std::nullopt, 0},  // basic form only when asked for
      {"2026-0503", 0, true, std::nullopt, 0},  // one form throughout
      {"202605-03", 0, true, std::nullopt, 0},
      {"2026-02-29", 0, false, std::nullopt, 0},  // no such day
      {"2024-02-29", 0, false, year_month_day{2024y / February / 29}, 10},
      {"0000-01-01", 0, false, std::nullopt, 0},
      {"9999-12-31", 0, false, year_month_day{9999y / December / 31}, 10},
      {"2026-5-03", 0, false, std::nullopt, 0},
      {"2026-05-0", 0, false, std::nullopt, 0},
      {"2026-W01-1", 0, false, std::nullopt, 0},  // week dates are parse_iso_date's
  };
  for (const Case& c : cases) {
    std::size_t at = c.from;
    const std::optional<year_month_day> date = take_iso_calendar_date(c.text, at, c.basic);
    EXPECT_EQ(date, c.date) << c.text;
    if (date) {
      EXPECT_EQ(at, c.end) << c.text;
    }
  }
}

TEST(IsoDate, TheWholeTextInEveryForm) {
  EXPECT_EQ(parse_iso_date("2026-05-03"), year_month_day{2026y / May / 3});
  EXPECT_EQ(parse_iso_date("2026W011"), year_month_day{2025y / December / 29});
  EXPECT_EQ(parse_iso_date("2026-W53-5"), year_month_day{2027y / January / 1});
  for (const char* bad : {"2026-05-03 ", "2026-05-03T00:00", "2026-W01-", "2026-W011", "2026W01-1", "2026W"}) {
    EXPECT_EQ(parse_iso_date(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace kivanto
