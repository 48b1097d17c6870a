/*
 * Tests the reader that turns a JSON value into a calendar date. The failure shows how far a value
 * got: one that is not text raises ValidationError, while text of the wrong shape or a day that
 * does not exist raises ProviderError, each with the label passed in.
 */
#include "core/json_date.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/failure.hpp"

namespace kivanto {
namespace {

using testing::failure_of;

using Case = testing::TextCase;

TEST(RepositoryDate, CalendarDatesOnly) {
  using repository::repository_date;
  using namespace std::chrono;
  EXPECT_EQ(repository_date(Json("2026-02-28"), "d"), year_month_day(year(2026), month(2), day(28)));
  EXPECT_EQ(repository_date(Json("2024-02-29"), "d"), year_month_day(year(2024), month(2), day(29)));
  // Spaces around the date are ignored.
  EXPECT_EQ(repository_date(Json(" 2026-12-31 "), "d"), year_month_day(year(2026), month(12), day(31)));
  // The first five have the right shape and fail only as dates; year 0000 is refused although
  // chrono itself accepts it.
  const std::vector<Case> cases = {
      {"2026-02-30", "d is not a calendar date"},
      {"2025-02-29", "d is not a calendar date"},
      {"2026-13-01", "d is not a calendar date"},
      {"2026-00-10", "d is not a calendar date"},
      {"0000-01-01", "d is not a calendar date"},
      {"2026-2-3", "d must be YYYY-MM-DD"},
      {"2026/02/03", "d must be YYYY-MM-DD"},
      {"20260203", "d must be YYYY-MM-DD"},
      {"2026-02-03T00:00:00", "d must be YYYY-MM-DD"},
      {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x96-02-03", "d must be YYYY-MM-DD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of<ProviderError>([&] { repository_date(Json(c.input), "d"); }), c.expected) << c.input;
  }
  EXPECT_EQ(failure_of<ValidationError>([] { repository_date(Json(nullptr), "d"); }), "d must be text");
}

}  // namespace
}  // namespace kivanto
