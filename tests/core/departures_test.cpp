#include "core/departures.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "support/failure.hpp"

namespace kivanto {
namespace {

using departures::normalize_minutes;
using departures::route_policy_flags;

std::string message_of(const auto& action) { return testing::failure_of<ValidationError>(action); }

TEST(ParseDeparture, ReadsClockTimes) {
  const std::vector<std::pair<std::string, Departure>> cases = {
      {"5:07", 307},
      {"05:07", 307},
      {"05:07:00", 307},
      {"0:00", 0},
      {"24:00", 1440},
      {"29:59", 1799},
      {" \t05:07\n", 307},
      {"\u300005:07\u3000", 307},                       // ideographic spaces around it
      {"\uff10\uff15:\uff10\uff17", 307},               // full-width digits, ASCII colon
      {"\u0660\u0665:\u0660\u0667:\u0660\u0660", 307},  // Arabic-Indic digits
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(parse_departure(input), expected);
    EXPECT_EQ(parse_departure(Json(input)), expected);
  }
}

TEST(ParseDeparture, RefusesWithTheContextAndTheRule) {
  const std::string range = " must be 00:00 through 29:59 at :00 seconds";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"30:00", range},
      {"05:60", range},
      {"05:07:30", range},
      {"99:00", range},
      {"5:7", " must be HH:MM"},
      {"05.07", " must be HH:MM"},
      {"005:07", " must be HH:MM"},
      {"05:07:0", " must be HH:MM"},
      {"05:07:", " must be HH:MM"},
      {"05:07 00", " must be HH:MM"},
      {"05\uff1a07", " must be HH:MM"},  // full-width colon
      {"+5:07", " must be HH:MM"},
      {"", " must be HH:MM"},
      {"   ", " must be HH:MM"},
      {"\xff:00", " must be HH:MM"},
  };
  for (const auto& [input, ending] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(message_of([&] { parse_departure(input, "CSV row 7 departure"); }), "CSV row 7 departure" + ending);
  }
  EXPECT_EQ(message_of([] { parse_departure("5:7"); }), "departure must be HH:MM");
}

TEST(ParseDeparture, JsonValuesMustBeText) {
  for (const Json& value : {Json(307), Json(nullptr), Json(true), Json(5.07), Json::array({"05:07"})}) {
    EXPECT_EQ(message_of([&] { parse_departure(value, "times[0]"); }), "times[0] must be text");
  }
}

TEST(NormalizeMinutes, SortsMergesAndBoundsTheList) {
  EXPECT_EQ(normalize_minutes({600, 5, 600, 1799, 0}, "CSV weekday"), (DepartureList{0, 5, 600, 1799}));
  EXPECT_EQ(normalize_minutes({}, "CSV weekday"), DepartureList{});

  DepartureList full;
  for (int i = 0; i < MAX_DEPARTURES; ++i) full.push_back(i);
  full.push_back(0);  // a duplicate does not count towards the limit
  EXPECT_EQ(normalize_minutes(full, "x").size(), 384u);
  full.push_back(MAX_DEPARTURES);
  EXPECT_EQ(message_of([&] { normalize_minutes(full, "CSV weekday"); }),
            "CSV weekday contains more than 384 departures");

  EXPECT_EQ(message_of([] { normalize_minutes({1800}, "CSV holiday"); }), "CSV holiday contains an invalid departure");
  EXPECT_EQ(message_of([] { normalize_minutes({-1, 3}, "CSV holiday"); }), "CSV holiday contains an invalid departure");
}

TEST(RoutePolicyFlags, FollowPolicyAndLicence) {
  struct Case {
    PublicationPolicy policy;
    LicenceClass license;
    int flags;
  };
  using enum PublicationPolicy;
  using enum LicenceClass;
  for (const Case& c :
       {Case{personal_only, open, POLICY_PERSONAL_ONLY}, Case{public_allowed, open, 0},
        Case{personal_only, challenge, POLICY_PERSONAL_ONLY | POLICY_CHALLENGE},
        Case{public_allowed, challenge, POLICY_CHALLENGE}, Case{personal_only, odpt_basic, POLICY_PERSONAL_ONLY}}) {
    RouteConfig route;
    route.publication_policy = c.policy;
    route.license_class = c.license;
    EXPECT_EQ(route_policy_flags(route), c.flags)
        << publication_policy_name(c.policy) << " " << licence_class_name(c.license);
  }
}

// Days that differ from their regular list: one profile per distinct list, numbered from 1 in
// order of first use, 0 for a day without service; the limits name the source.
TEST(Exceptions, ProfilesAreNumberedByFirstUseAndBounded) {
  RouteData data;
  departures::add_exception(data, 20260101, {60, 120}, "GTFS");
  departures::add_exception(data, 20260102, {}, "GTFS");
  departures::add_exception(data, 20260103, {60, 120}, "GTFS");
  departures::add_exception(data, 20260104, {90}, "GTFS");
  EXPECT_EQ(data.special_profiles, (std::vector<DepartureList>{{60, 120}, {90}}));
  const std::vector<ExceptionEntry> expected{{20260101, 1}, {20260102, 0}, {20260103, 1}, {20260104, 2}};
  EXPECT_TRUE(data.exceptions == expected);

  for (int i = 3; i <= MAX_SPECIAL_PROFILES; ++i) departures::add_exception(data, 20260200 + i, {i}, "ODPT");
  EXPECT_EQ(data.special_profiles.size(), static_cast<std::size_t>(MAX_SPECIAL_PROFILES));
  EXPECT_EQ(message_of([&] { departures::add_exception(data, 20260301, {999}, "ODPT"); }),
            "ODPT needs too many special timetable profiles");
  // A known list still finds its number when the profiles are full.
  departures::add_exception(data, 20260302, {90}, "ODPT");
  EXPECT_EQ(data.exceptions.back().profile, 2);

  RouteData many;
  for (int i = 0; i < MAX_EXCEPTION_DATES; ++i) departures::add_exception(many, 20260101 + i, {}, "GTFS");
  departures::check_exception_count(many, "GTFS");
  departures::add_exception(many, 20270101, {}, "GTFS");
  EXPECT_EQ(message_of([&] { departures::check_exception_count(many, "GTFS"); }), "GTFS has too many exception dates");
}

}  // namespace
}  // namespace kivanto
