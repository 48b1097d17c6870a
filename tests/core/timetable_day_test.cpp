// The handheld's reading of a day, on a database written to disk and read back: the category of
// the date, then for each route the regular list of that category, an exception's profile, no
// service, or nothing at all outside the coverage.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/day_fixtures.hpp"
#include "core/errors.hpp"
#include "core/pdb.hpp"
#include "core/timetable_day.hpp"
#include "payload_fixtures.hpp"

namespace kivanto {
namespace {

struct RouteExpectation {
  DayReason reason;
  int profile;
  DepartureList departures;
};

struct DayCase {
  const char* what;
  DateValue date;
  DayCategory category;
  bool in_coverage;
  RouteExpectation rail;
  RouteExpectation bus;
};

constexpr DayReason regular = DayReason::regular;
constexpr DayReason special = DayReason::special_profile;
constexpr DayReason no_service = DayReason::no_service;
constexpr DayReason outside = DayReason::outside_coverage;

const DayCase kDays[] = {
    {"a plain weekday", 20260508, DayCategory::weekday, true, {regular, 0, {307, 1450}}, {regular, 0, {400}}},
    {"a public holiday on a Monday", 20260504, DayCategory::holiday, true, {regular, 0, {360, 1799}}, {regular, 0, {}}},
    {"a public holiday on a Wednesday",
     20260506,
     DayCategory::holiday,
     true,
     {regular, 0, {360, 1799}},
     {regular, 0, {}}},
    {"a Sunday outside the holiday list",
     20260510,
     DayCategory::holiday,
     true,
     {regular, 0, {360, 1799}},
     {regular, 0, {}}},
    {"a Saturday", 20260509, DayCategory::saturday, true, {regular, 0, {450}}, {regular, 0, {}}},
    {"an exception with a profile on a Saturday",
     20260502,
     DayCategory::saturday,
     true,
     {special, 1, {600, 1441}},
     {regular, 0, {}}},
    {"a second date on the same profile, a holiday",
     20260505,
     DayCategory::holiday,
     true,
     {special, 1, {600, 1441}},
     {regular, 0, {}}},
    {"an exception naming an empty profile",
     20260507,
     DayCategory::weekday,
     true,
     {special, 2, {}},
     {regular, 0, {400}}},
    {"profile 0 on one route only", 20260430, DayCategory::weekday, true, {no_service, 0, {}}, {regular, 0, {400}}},
    {"profile 0 on the other route",
     20260511,
     DayCategory::weekday,
     true,
     {regular, 0, {307, 1450}},
     {no_service, 0, {}}},
    {"the first day of the coverage",
     20260427,
     DayCategory::weekday,
     true,
     {regular, 0, {307, 1450}},
     {regular, 0, {400}}},
    {"the last day of the coverage, a Sunday",
     20260517,
     DayCategory::holiday,
     true,
     {regular, 0, {360, 1799}},
     {regular, 0, {}}},
    {"the Sunday before the coverage", 20260426, DayCategory::holiday, false, {outside, 0, {}}, {outside, 0, {}}},
    {"the Monday after the coverage", 20260518, DayCategory::weekday, false, {outside, 0, {}}, {outside, 0, {}}},
    {"a Saturday a year later", 20270501, DayCategory::saturday, false, {outside, 0, {}}, {outside, 0, {}}},
};

class TimetableDay : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ =
        read_pdb_file(testing::write_checked_database(testing::golden_week_database(), dir_ / "KivantoData.pdb"));
  }

  static void expect_route(const RouteDay& shown, const RouteExpectation& expected, const char* route) {
    SCOPED_TRACE(route);
    EXPECT_EQ(shown.reason, expected.reason);
    EXPECT_EQ(shown.profile, expected.profile);
    EXPECT_EQ(shown.departures, expected.departures);
    EXPECT_EQ(shown.in_service(), expected.reason == regular || expected.reason == special);
  }

  testing::TempDir dir_;
  DatabaseData database_;
};

TEST_F(TimetableDay, EachDayRunsWhatTheHandheldPicks) {
  for (const DayCase& day : kDays) {
    SCOPED_TRACE(day.what);
    const DayTimetable shown = timetable_of_day(database_, day.date);
    EXPECT_EQ(shown.date, day.date);
    EXPECT_EQ(shown.category, day.category);
    EXPECT_EQ(day_category(database_, day.date), day.category);
    EXPECT_EQ(shown.in_coverage, day.in_coverage);
    ASSERT_EQ(shown.routes.size(), 2u);
    expect_route(shown.routes[0], day.rail, "rail route");
    expect_route(shown.routes[1], day.bus, "bus route");
  }
}

TEST_F(TimetableDay, RefusesDatesThatDoNotExistAndExceptionsWithoutTheirProfile) {
  EXPECT_EQ(testing::failure_of([&] { timetable_of_day(database_, 20260230); }), "date is not a valid date");
  EXPECT_EQ(testing::failure_of([&] { timetable_of_day(database_, 0); }), "date is not a valid date");
  // Only a database built in memory can get here; the reader refuses such an exception map.
  DatabaseData broken = database_;
  broken.routes[1].exceptions = {{20260508, 1}};
  EXPECT_EQ(testing::failure_of([&] { timetable_of_day(broken, 20260508); }), "route[1] has an invalid exception map");
  EXPECT_EQ(timetable_of_day(broken, 20260509).routes[1].reason, DayReason::regular);
}

TEST(TimetableDayText, DeparturesAfterMidnightKeepCountingHours) {
  const std::pair<Departure, const char*> cases[] = {{0, "00:00"},    {307, "05:07"},  {1439, "23:59"}, {1440, "24:00"},
                                                     {1450, "24:10"}, {1505, "25:05"}, {1799, "29:59"}};
  for (const auto& [minutes, text] : cases) EXPECT_EQ(format_departure(minutes), text) << minutes;
  EXPECT_EQ(format_date_value(20260504), "2026-05-04");
  EXPECT_EQ(format_date_value(10101), "0001-01-01");
}

}  // namespace
}  // namespace kivanto
