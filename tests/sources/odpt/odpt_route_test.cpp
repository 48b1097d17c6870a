// The ODPT timetable provider on real 2017 responses and on small current-shape responses: the
// requests made, the collection step, calendar folding, profiles, exceptions and every failure.
#include "sources/odpt/odpt_route.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/hosts.hpp"
#include "core/query_url.hpp"
#include "support/fake_transport.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

using odpt::CalendarKind;
using Environment = std::map<std::string, std::string>;

const std::string kPublic(ODPT_PUBLIC_BASE);
const std::string kAuth(ODPT_AUTH_BASE);

int hm(int hours, int minutes) { return hours * 60 + minutes; }

RouteConfig rail_route() {
  RouteConfig route;
  route.provider = Provider::odpt;
  route.mode = Mode::rail;
  route.operator_name = "東京メトロ";
  route.line = "半蔵門線";
  route.station = "押上";
  route.direction = "渋谷方面";
  route.publication_policy = PublicationPolicy::personal_only;
  route.source = "ODPT";
  route.api_base = kPublic;
  route.station_id = "odpt.Station:TokyoMetro.Hanzomon.Oshiage";
  route.direction_id = "odpt.RailDirection:TokyoMetro.Shibuya";
  route.line_id = "odpt.Railway:TokyoMetro.Hanzomon";
  return route;
}

RouteConfig bus_route(const std::string& pole, const std::optional<std::string>& line, const std::string& direction) {
  RouteConfig route = rail_route();
  route.mode = Mode::bus;
  route.operator_name = "都営バス";
  route.station_id = pole;
  route.line_id = line;
  route.direction_id = direction;
  return route;
}

Json timetable(const std::string& calendar, const std::vector<std::string>& times) {
  Json objects = Json::array();
  for (const std::string& time : times) objects.push_back({{"odpt:departureTime", time}});
  return {{"odpt:calendar", calendar}, {"odpt:stationTimetableObject", objects}};
}

Json calendar_days(const std::string& id, const std::vector<std::string>& days) {
  return Json::array({{{"owl:sameAs", id}, {"odpt:day", days}}});
}

std::string rail_url(const RouteConfig& route, const std::optional<std::string>& token = std::nullopt) {
  QueryParameters parameters{{"odpt:station", *route.station_id}, {"odpt:railDirection", *route.direction_id}};
  if (route.line_id) parameters.emplace_back("odpt:railway", *route.line_id);
  if (token) parameters.emplace_back("acl:consumerKey", *token);
  return query_url(route.api_base.value_or(kPublic), "odpt:StationTimetable", parameters);
}

std::string calendar_url(const std::string& id) { return query_url(kPublic, "odpt:Calendar", {{"owl:sameAs", id}}); }

class OdptRoute : public ::testing::Test {
 protected:
  RouteData fetch(const RouteConfig& route, DateValue start = 20260501, DateValue end = 20260531,
                  const std::vector<DateValue>& holidays = {}, const Environment& environment = {}) {
    return fetch_odpt_route(route, config, transport, start, end, holidays, &environment);
  }

  template <typename Error = KivantoUpdateError>
  std::string failure(const RouteConfig& route, DateValue start = 20260501, DateValue end = 20260531,
                      const Environment& environment = {}) {
    try {
      fetch(route, start, end, {}, environment);
    } catch (const Error& error) {
      return error.what();
    }
    return "(no error of the expected kind)";
  }

  Config config;
  testing::FakeTransport transport;
};

TEST(OdptValues, IsoDaysInEveryAcceptedFormAndTheirRefusals) {
  const std::vector<std::pair<std::string, DateValue>> good{
      {"2026-05-03", 20260503}, {"20260503", 20260503},   {"2026-W01-1", 20251229}, {"2026W011", 20251229},
      {"2026-W18", 20260427},   {"2020-W53-7", 20210103}, {"2026-W53-5", 20270101}, {"2024-02-29", 20240229}};
  for (const auto& [text, value] : good) EXPECT_EQ(odpt::detail::parse_iso_day(Json(text), "c"), value) << text;
  for (const std::string text : {"2026-5-3", "2026-02-30", "2025-W53-1", "2026-W00-1", "2026-W10-8", "2026-0503",
                                 " 2026-05-03", "2026-05-03T00:00", "", "0000-01-01", "２０２６-05-03", "2026W01-1"}) {
    try {
      odpt::detail::parse_iso_day(Json(text), "cal.odpt:day");
      ADD_FAILURE() << text << " was accepted";
    } catch (const ProviderError& error) {
      EXPECT_STREQ(error.what(), "cal.odpt:day is not YYYY-MM-DD") << text;
    }
  }
  for (const Json& value : {Json(20260503), Json(), Json::array({"2026-05-03"})}) {
    try {
      odpt::detail::parse_iso_day(value, "cal.odpt:day");
      ADD_FAILURE() << value.dump();
    } catch (const ProviderError& error) {
      EXPECT_STREQ(error.what(), "cal.odpt:day must be ISO date text");
    }
  }
}

TEST(OdptValues, CalendarKindsFromTheIdentifier) {
  const std::vector<std::pair<std::string, std::optional<CalendarKind>>> cases{
      {"odpt.Calendar:Weekday", CalendarKind::weekday},
      {"odpt.Calendar:Weekdays", CalendarKind::weekday},
      {"odpt.Calendar:SaturdayHoliday", CalendarKind::weekend_holiday},
      {"odpt.Calendar:Weekend_Holiday", CalendarKind::weekend_holiday},
      {"odpt.Calendar:Saturday", CalendarKind::saturday},
      {"odpt.Calendar:Sunday", CalendarKind::holiday},
      {"odpt.Calendar:Sunday-Holidays", CalendarKind::holiday},
      {"odpt.Calendar:Toei.Holiday", CalendarKind::holiday},
      {"odpt.Calendar:Specific.OdakyuBus.Kichijouji.Weekday01", std::nullopt},
      {"odpt.Calendar:SPECIFIC.Toei.Weekday", std::nullopt},
      {"odpt.Calendar:Toei.Obon", std::nullopt},
      {"odpt.Calendar:Weekday.Toei", std::nullopt},
      {"odpt.Calendar:Weekday01", CalendarKind::weekday},  // digits are dropped
  };
  for (const auto& [id, kind] : cases) EXPECT_EQ(odpt::detail::calendar_kind(id), kind) << id;
}

TEST(OdptValues, MatchesLikeTheDocumentFilterNeedsIt) {
  const Json document = Json::parse(R"({"one": "A", "list": ["A", "B"], "null": null, "number": 1})");
  const std::optional<std::string> none;
  EXPECT_TRUE(odpt::detail::matches(document, "one", none));
  EXPECT_TRUE(odpt::detail::matches(document, "null", none));
  EXPECT_TRUE(odpt::detail::matches(document, "missing", std::string("A")));
  EXPECT_TRUE(odpt::detail::matches(document, "one", std::string("A")));
  EXPECT_FALSE(odpt::detail::matches(document, "one", std::string("B")));
  EXPECT_TRUE(odpt::detail::matches(document, "list", std::string("B")));
  EXPECT_FALSE(odpt::detail::matches(document, "list", std::string("C")));
  EXPECT_FALSE(odpt::detail::matches(document, "null", std::string("A")));
  EXPECT_FALSE(odpt::detail::matches(document, "number", std::string("1")));
}

TEST_F(OdptRoute, RealRailTimetableTakesAfterMidnightTimesAsWritten) {
  const RouteConfig route = rail_route();
  transport.serve(
      rail_url(route),
      testing::read_bytes(testing::shared_data("odpt/v4-2017_StationTimetable_TokyoMetro_Hanzomon_Oshiage.json")));
  const RouteData data = fetch(route);
  ASSERT_EQ(data.weekday.size(), 266u);
  // "00:08" and "00:18" are listed last but are minutes 8 and 18 of the service day.
  EXPECT_EQ(data.weekday[0], 8);
  EXPECT_EQ(data.weekday[1], 18);
  EXPECT_EQ(data.weekday[2], hm(5, 6));
  EXPECT_EQ(data.weekday.back(), hm(23, 57));
  ASSERT_EQ(data.saturday.size(), 207u);
  EXPECT_EQ(data.saturday, data.holiday);
  EXPECT_EQ(data.saturday.back(), hm(23, 53));
  EXPECT_EQ(data.mode, MODE_RAIL);
  EXPECT_EQ(data.provider_mask, PROVIDER_ODPT);
  EXPECT_EQ(data.policy_flags, POLICY_PERSONAL_ONLY);
  EXPECT_EQ(data.station, "押上");
  EXPECT_EQ(data.source, "ODPT");
  EXPECT_TRUE(data.special_profiles.empty());
  EXPECT_TRUE(data.exceptions.empty());
  EXPECT_EQ(data.validity_start, 20260501);
  EXPECT_EQ(data.validity_end, 20260531);
  EXPECT_EQ(transport.requests,
            std::vector<std::string>{"https://api-public.odpt.org/api/v4/"
                                     "odpt:StationTimetable?odpt%3Astation=odpt.Station%3ATokyoMetro.Hanzomon.Oshiage"
                                     "&odpt%3ArailDirection=odpt.RailDirection%3ATokyoMetro.Shibuya&odpt%3Arailway="
                                     "odpt.Railway%3ATokyoMetro.Hanzomon"});
  EXPECT_EQ(transport.timeouts, std::vector<int>{20});
}

TEST_F(OdptRoute, RailDocumentFilterAcceptsMissingAndListValues) {
  RouteConfig route = rail_route();
  Json documents = Json::array();
  Json no_line = timetable("odpt.Calendar:Weekday", {"06:00"});
  no_line["odpt:station"] = Json::array({"odpt.Station:Other", *route.station_id});
  documents.push_back(no_line);
  Json other_line = timetable("odpt.Calendar:Weekday", {"07:00"});
  other_line["odpt:railway"] = "odpt.Railway:TokyoMetro.Ginza";
  documents.push_back(other_line);
  Json other_direction = timetable("odpt.Calendar:Weekday", {"08:00"});
  other_direction["odpt:railDirection"] = "odpt.RailDirection:TokyoMetro.Oshiage";
  documents.push_back(other_direction);
  // A skipped document may lack everything, even its calendar.
  documents.push_back({{"odpt:railway", "odpt.Railway:Other"}});
  Json saturday_holiday = timetable("odpt.Calendar:SaturdayHoliday", {"09:00", "09:00", "10:00"});
  saturday_holiday["odpt:railway"] = *route.line_id;
  documents.push_back(saturday_holiday);
  transport.serve(rail_url(route), documents.dump());
  const RouteData data = fetch(route);
  EXPECT_EQ(data.weekday, DepartureList{hm(6, 0)});
  EXPECT_EQ(data.saturday, (DepartureList{hm(9, 0), hm(10, 0)}));
  EXPECT_EQ(data.holiday, data.saturday);
}

TEST_F(OdptRoute, TokenOnlyForTheAuthenticatedBaseAndOnlyAsTheLastParameter) {
  RouteConfig route = rail_route();
  route.line_id.reset();
  const std::string body = Json::array({timetable("odpt.Calendar:Weekday", {"06:00"})}).dump();

  // The public base reads no variable at all: an unusable one does not matter.
  transport.serve(rail_url(route), body);
  EXPECT_EQ(fetch(route, 20260501, 20260531, {}, {{"ODPT_CONSUMER_KEY", "has blank"}}).weekday, DepartureList{360});
  EXPECT_EQ(transport.requests.back().find("consumerKey"), std::string::npos);

  route.api_base = kAuth;
  route.license_class = LicenceClass::odpt_basic;
  transport.serve(rail_url(route, "s3cr/t+k"), body);
  fetch(route, 20260501, 20260531, {}, {{"ODPT_CONSUMER_KEY", "s3cr/t+k"}});
  EXPECT_EQ(
      transport.requests.back(),
      "https://api.odpt.org/api/v4/odpt:StationTimetable?odpt%3Astation=odpt.Station%3ATokyoMetro.Hanzomon.Oshiage"
      "&odpt%3ArailDirection=odpt.RailDirection%3ATokyoMetro.Shibuya&acl%3AconsumerKey=s3cr%2Ft%2Bk");

  // The route's own variable wins over the configured one.
  route.token_env = "MY_KEY";
  transport.serve(rail_url(route, "mine"), body);
  fetch(route, 20260501, 20260531, {}, {{"ODPT_CONSUMER_KEY", "other"}, {"MY_KEY", "mine"}});
  EXPECT_EQ(transport.requests.back(), rail_url(route, "mine"));

  const std::size_t before = transport.requests.size();
  for (const Environment& environment :
       {Environment{}, Environment{{"MY_KEY", ""}}, Environment{{"MY_KEY", "a b"}}, Environment{{"MY_KEY", "ab\n"}},
        Environment{{"MY_KEY", "ab\u3000"}}, Environment{{"ODPT_CONSUMER_KEY", "x"}}}) {
    EXPECT_EQ(failure<ProviderError>(route, 20260501, 20260531, environment),
              "ODPT token environment variable is missing: MY_KEY");
  }
  route.token_env.reset();
  config.odpt_token_env = "OTHER_NAME";
  EXPECT_EQ(failure<ProviderError>(route), "ODPT token environment variable is missing: OTHER_NAME");
  EXPECT_EQ(transport.requests.size(), before);  // nothing was asked without a usable token
}

TEST_F(OdptRoute, RealBusStopPoleTimetableWithTheLineAndDirectionFilters) {
  const std::string pole = "odpt.BusstopPole:Toei.Shinagawasougoufukushisenta-mae.2011.1";
  const RouteConfig route =
      bus_route(pole, "odpt.Busroute:Toei.Chokkou01", "odpt.BusDirection:Toei.Ooimachiekihigashiguchi");
  const std::string address =
      "https://api-public.odpt.org/api/v4/odpt:BusstopPoleTimetable?odpt%3AbusstopPole=odpt.BusstopPole%3AToei."
      "Shinagawasougoufukushisenta-mae.2011.1&odpt%3Abusroute=odpt.Busroute%3AToei.Chokkou01&odpt%3AbusDirection="
      "odpt.BusDirection%3AToei.Ooimachiekihigashiguchi";
  // The server answers with the whole route; the document filter keeps the one pole.
  transport.serve(address,
                  testing::read_bytes(testing::shared_data("odpt/v4-2017_BusStopPoleTimetable_Toei_Chokkou01.json")));
  const RouteData data = fetch(route);
  ASSERT_EQ(data.weekday.size(), 11u);
  EXPECT_EQ(data.weekday.front(), hm(7, 27));
  EXPECT_EQ(data.weekday.back(), hm(9, 15));
  // Only a weekday calendar: Saturday and holiday lists stay empty without special days.
  EXPECT_TRUE(data.saturday.empty());
  EXPECT_TRUE(data.holiday.empty());
  EXPECT_EQ(data.mode, MODE_BUS);
  EXPECT_EQ(transport.requests, std::vector<std::string>{address});
}

TEST_F(OdptRoute, BusDirectionAndLineClausesApplyOutsidePatternModeOnly) {
  const std::string pole = "odpt.BusstopPole:Toei.P.1.1";
  const auto document = [&](const std::string& busroute, const std::string& direction, const std::string& time) {
    return Json{
        {"odpt:busstopPole", pole},
        {"odpt:busroute", busroute},
        {"odpt:busDirection", direction},
        {"odpt:calendar", "odpt.Calendar:Weekday"},
        {"odpt:busstopPoleTimetableObject",
         Json::array({{{"odpt:busroutePattern", "odpt.BusroutePattern:Toei.A.1.1"}, {"odpt:departureTime", time}},
                      {{"odpt:busroutePattern", "odpt.BusroutePattern:Toei.A.2.1"}, {"odpt:departureTime", "23:00"}},
                      {{"odpt:busroutePattern", "odpt.BusroutePattern:Toei.A.1.1"}, {"odpt:departureTime", ""}},
                      {{"odpt:busroutePattern", "odpt.BusroutePattern:Toei.A.1.1"}, {"odpt:departureTime", nullptr}},
                      {{"odpt:busroutePattern", "odpt.BusroutePattern:Toei.A.1.1"}}})}};
  };
  const std::string body = Json::array({document("odpt.Busroute:Toei.A", "odpt.BusDirection:Toei.X", "06:00"),
                                        document("odpt.Busroute:Toei.B", "odpt.BusDirection:Toei.Y", "07:00")})
                               .dump();
  // Route mode: both clauses filter documents; objects of every pattern count.
  RouteConfig route = bus_route(pole, "odpt.Busroute:Toei.A", "odpt.BusDirection:Toei.X");
  transport.serve(query_url(kPublic, "odpt:BusstopPoleTimetable",
                            {{"odpt:busstopPole", pole},
                             {"odpt:busroute", "odpt.Busroute:Toei.A"},
                             {"odpt:busDirection", "odpt.BusDirection:Toei.X"}}),
                  body);
  EXPECT_EQ(fetch(route).weekday, (DepartureList{hm(6, 0), hm(23, 0)}));

  // A direction that is not a bus direction identifier is neither sent nor filtered on.
  route.direction_id = "1";
  transport.serve(query_url(kPublic, "odpt:BusstopPoleTimetable",
                            {{"odpt:busstopPole", pole}, {"odpt:busroute", "odpt.Busroute:Toei.A"}}),
                  body);
  EXPECT_EQ(fetch(route).weekday, (DepartureList{hm(6, 0), hm(23, 0)}));

  // Pattern mode: no line parameter, no document clauses, objects of the pattern only.
  route = bus_route(pole, "odpt.BusroutePattern:Toei.A.1.1", "odpt.BusDirection:Toei.X");
  transport.serve(query_url(kPublic, "odpt:BusstopPoleTimetable",
                            {{"odpt:busstopPole", pole}, {"odpt:busDirection", "odpt.BusDirection:Toei.X"}}),
                  body);
  EXPECT_EQ(fetch(route).weekday, (DepartureList{hm(6, 0), hm(7, 0)}));
  EXPECT_EQ(transport.requests.size(), 3u);  // a matching pole answer needs no fallback
}

TEST_F(OdptRoute, RealBusTimetableFallbackWithSpecificCalendarsAskedInIdentifierOrder) {
  const std::string pole = "odpt.BusstopPole:OdakyuBus.Choufuekikitaguchi.10225.13";
  const std::string pattern = "odpt.BusroutePattern:OdakyuBus.Kichi06.10201.1";
  const RouteConfig route = bus_route(pole, pattern, "1");
  const std::string pole_url = query_url(kPublic, "odpt:BusstopPoleTimetable", {{"odpt:busstopPole", pole}});
  // The pole answer names only other patterns: nothing is collected, so the trips are asked for.
  transport.serve(pole_url,
                  Json::array({{{"odpt:busstopPole", pole},
                                {"odpt:calendar", "odpt.Calendar:Weekday"},
                                {"odpt:busstopPoleTimetableObject",
                                 Json::array({{{"odpt:busroutePattern", "odpt.BusroutePattern:OdakyuBus.X.1.1"},
                                               {"odpt:departureTime", "05:00"}}})}}})
                      .dump());
  const std::string trips_url = query_url(kPublic, "odpt:BusTimetable", {{"odpt:busroutePattern", pattern}});
  transport.serve(
      trips_url, testing::read_bytes(testing::shared_data("odpt/v4-2017_BusTimetable_OdakyuBus_Kichi06.10201.1.json")));
  const std::string weekday = "odpt.Calendar:Specific.OdakyuBus.Kichijouji.Weekday01";
  const std::string saturday = "odpt.Calendar:Specific.OdakyuBus.Kichijouji.Saturday21";
  const std::string holiday = "odpt.Calendar:Specific.OdakyuBus.Kichijouji.Holiday41";
  // May 2026: the 3rd to 6th are public holidays; the 1st is a Friday.
  transport.serve(calendar_url(weekday),
                  calendar_days(weekday, {"2026-05-01", "2026-05-07", "2026-05-08", "2026-06-01"}).dump());
  transport.serve(calendar_url(saturday), calendar_days(saturday, {"2026-05-02", "2026-05-09"}).dump());
  transport.serve(calendar_url(holiday),
                  calendar_days(holiday, {"2026-05-03", "20260504", "2026-W19-2", "2026-05-06", "2026-05-10"}).dump());
  const RouteData data = fetch(route, 20260501, 20260510, {20260503, 20260504, 20260505, 20260506});
  EXPECT_EQ(transport.requests, (std::vector<std::string>{pole_url, trips_url, calendar_url(holiday),
                                                          calendar_url(saturday), calendar_url(weekday)}));
  // No regular calendar: the window is the special days' span and every list is the modal day.
  EXPECT_EQ(data.validity_start, 20260501);
  EXPECT_EQ(data.validity_end, 20260510);
  EXPECT_FALSE(data.weekday.empty());
  EXPECT_FALSE(data.saturday.empty());
  EXPECT_FALSE(data.holiday.empty());
  EXPECT_NE(data.weekday, data.holiday);
  EXPECT_TRUE(data.exceptions.empty());
  // Each trip stops at the pole once; 63 weekday trips, some not at this pole.
  EXPECT_LE(data.weekday.size(), 63u);
  EXPECT_TRUE(std::is_sorted(data.weekday.begin(), data.weekday.end()));
}

TEST_F(OdptRoute, HolidayListFromASpecificCalendarOnATuesdayHolidayNeedsNoException) {
  RouteConfig route = rail_route();
  route.line_id.reset();
  const std::string special = "odpt.Calendar:Specific.Toei.Holiday01";
  transport.serve(
      rail_url(route),
      Json::array({timetable("odpt.Calendar:Weekday", {"06:00", "07:00"}), timetable(special, {"08:00"})}).dump());
  // 2026-05-05 is a Tuesday holiday; 2026-04-29 lies before the coverage.
  transport.serve(calendar_url(special), calendar_days(special, {"2026-04-29", "2026-05-05"}).dump());
  const RouteData data = fetch(route, 20260501, 20260531, {20260429, 20260505});
  EXPECT_EQ(data.weekday, (DepartureList{hm(6, 0), hm(7, 0)}));
  EXPECT_TRUE(data.saturday.empty());
  EXPECT_EQ(data.holiday, DepartureList{hm(8, 0)});
  EXPECT_TRUE(data.exceptions.empty());
  EXPECT_TRUE(data.special_profiles.empty());
  EXPECT_EQ(data.validity_start, 20260501);
  EXPECT_EQ(data.validity_end, 20260531);
}

TEST_F(OdptRoute, SpecificOnlyTimetableIsValidOverItsDaysWithEmptyDaysBetween) {
  RouteConfig route = rail_route();
  route.line_id.reset();
  const std::string a = "odpt.Calendar:Specific.Toei.A";
  const std::string b = "odpt.Calendar:Specific.Toei.B";
  transport.serve(rail_url(route), Json::array({timetable(b, {"07:00"}), timetable(a, {"06:00"})}).dump());
  // May 2026: Fri 1st and Tue 5th (A), Sat 2nd (B); April 30th lies outside the coverage and is
  // ignored entirely, so the window starts on the 1st.
  transport.serve(calendar_url(a), calendar_days(a, {"2026-04-30", "2026-05-01", "2026-05-05"}).dump());
  transport.serve(calendar_url(b), calendar_days(b, {"2026-05-02", "2026-05-02"}).dump());
  const RouteData data = fetch(route, 20260501, 20260531);
  EXPECT_EQ(data.validity_start, 20260501);
  EXPECT_EQ(data.validity_end, 20260505);
  // Weekdays 1st {6:00}, 4th empty, 5th {6:00}; Saturday 2nd; Sunday 3rd empty.
  EXPECT_EQ(data.weekday, DepartureList{hm(6, 0)});
  EXPECT_EQ(data.saturday, DepartureList{hm(7, 0)});
  EXPECT_TRUE(data.holiday.empty());
  EXPECT_TRUE(data.special_profiles.empty());
  EXPECT_EQ(data.exceptions, (std::vector<ExceptionEntry>{{20260504, 0}}));
  EXPECT_EQ(transport.requests, (std::vector<std::string>{rail_url(route), calendar_url(a), calendar_url(b)}));
}

TEST_F(OdptRoute, ModalFillProfilesAndExceptions) {
  RouteConfig route = rail_route();
  route.line_id.reset();
  const std::string a = "odpt.Calendar:Specific.Toei.A";
  const std::string b = "odpt.Calendar:Specific.Toei.B";
  transport.serve(rail_url(route), Json::array({timetable(a, {"06:00"}), timetable(b, {"07:00"})}).dump());
  // June 2026: Mon 1, Tue 2, Wed 3 (A), Thu 4 (B), Sat 6 (B), Mon 8 (A and B).
  transport.serve(calendar_url(a), calendar_days(a, {"2026-06-01", "2026-06-02", "2026-06-03", "2026-06-08"}).dump());
  transport.serve(calendar_url(b), calendar_days(b, {"2026-06-04", "2026-06-06", "2026-06-08"}).dump());
  const RouteData data = fetch(route, 20260601, 20260630);
  EXPECT_EQ(data.validity_start, 20260601);
  EXPECT_EQ(data.validity_end, 20260608);
  EXPECT_EQ(data.weekday, DepartureList{hm(6, 0)});
  EXPECT_EQ(data.saturday, DepartureList{hm(7, 0)});  // Sat 6th; the empty Sunday 7th is a holiday
  EXPECT_TRUE(data.holiday.empty());
  EXPECT_EQ(data.special_profiles, (std::vector<DepartureList>{{hm(7, 0)}, {hm(6, 0), hm(7, 0)}}));
  EXPECT_EQ(data.exceptions, (std::vector<ExceptionEntry>{{20260604, 1}, {20260605, 0}, {20260608, 2}}));
}

TEST_F(OdptRoute, EightSpecialProfilesFitAndANinthFails) {
  for (const int count : {8, 9}) {
    transport = testing::FakeTransport();
    RouteConfig route = rail_route();
    route.line_id.reset();
    Json documents = Json::array({timetable("odpt.Calendar:Weekday", {"05:00"})});
    for (int i = 0; i < count; ++i) {
      const std::string id = "odpt.Calendar:Specific.Toei.S" + std::to_string(i);
      documents.push_back(timetable(id, {"1" + std::to_string(i) + ":00"}));
      // Distinct weekdays of June 2026 (1st..5th, 8th..12th).
      const int day = i < 5 ? i + 1 : i + 3;
      transport.serve(calendar_url(id),
                      calendar_days(id, {"2026-06-" + std::string(day < 10 ? "0" : "") + std::to_string(day)}).dump());
    }
    transport.serve(rail_url(route), documents.dump());
    if (count == 8) {
      const RouteData data = fetch(route, 20260601, 20260630);
      EXPECT_EQ(data.special_profiles.size(), 8u);
      EXPECT_EQ(data.exceptions.size(), 8u);
    } else {
      EXPECT_EQ(failure<ValidationError>(route, 20260601, 20260630), "ODPT needs too many special timetable profiles");
    }
  }
}

TEST_F(OdptRoute, MoreThan96ExceptionDatesFail) {
  RouteConfig route = rail_route();
  route.line_id.reset();
  const std::string id = "odpt.Calendar:Specific.Toei.Closed";
  transport.serve(rail_url(route),
                  Json::array({timetable("odpt.Calendar:Weekday", {"05:00"}), timetable(id, {"06:00"})}).dump());
  std::vector<std::string> weekdays;
  for (std::chrono::sys_days day{std::chrono::year{2026} / 6 / 1}; weekdays.size() < 97; day += std::chrono::days{1}) {
    const std::chrono::weekday weekday{day};
    if (weekday == std::chrono::Saturday || weekday == std::chrono::Sunday) continue;
    const std::chrono::year_month_day date{day};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    weekdays.emplace_back(text);
  }
  transport.serve(calendar_url(id), calendar_days(id, weekdays).dump());
  EXPECT_EQ(failure<ValidationError>(route, 20260601, 20271231), "ODPT has too many exception dates");
  weekdays.pop_back();
  transport.serve(calendar_url(id), calendar_days(id, weekdays).dump());
  EXPECT_EQ(fetch(route, 20260601, 20271231).exceptions.size(), 96u);
}

TEST_F(OdptRoute, EveryFailureWithItsMessage) {
  RouteConfig route = rail_route();
  route.line_id.reset();
  const std::string special = "odpt.Calendar:Specific.Toei.X";
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> calendar_body;
    std::string message;
  };
  const std::vector<Case> cases{
      {"not an array", R"({"odpt:calendar": 1})", {}, "odpt:StationTimetable must be an array"},
      {"not objects", R"([{}, 3])", {}, "odpt:StationTimetable[1] must be an object"},
      {"empty", "[]", {}, "ODPT returned no matching timetable"},
      {"only other stations",
       Json::array({[] {
         Json d = timetable("odpt.Calendar:Weekday", {"06:00"});
         d["odpt:station"] = "x";
         return d;
       }()})
           .dump(),
       {},
       "ODPT returned no matching timetable"},
      {"no calendar",
       Json::array(
           {timetable("odpt.Calendar:Weekday", {"06:00"}), Json{{"odpt:stationTimetableObject", Json::array()}}})
           .dump(),
       {},
       "ODPT timetable 1 has no calendar"},
      {"blank calendar", Json::array({timetable(" ", {"06:00"})}).dump(), {}, "ODPT timetable 0 has no calendar"},
      {"objects not a list",
       R"([{"odpt:calendar": "odpt.Calendar:Weekday", "odpt:stationTimetableObject": {}}])",
       {},
       "odpt:stationTimetableObject must be an array"},
      {"rail object without time",
       R"([{"odpt:calendar": "odpt.Calendar:Weekday", "odpt:stationTimetableObject": [{"odpt:departureTime": "06:00"}, {}]}])",
       {},
       "odpt:stationTimetableObject.departureTime must be text"},
      {"bad time",
       Json::array({timetable("odpt.Calendar:Weekday", {"30:00"})}).dump(),
       {},
       "odpt:stationTimetableObject.departureTime must be 00:00 through 29:59 at :00 seconds"},
      {"calendar unknown",
       Json::array({timetable("odpt.Calendar:Weekday", {"06:00"}), timetable(special, {"07:00"})}).dump(),
       R"([{"owl:sameAs": "other", "odpt:day": []}])", "unknown ODPT calendar without odpt:day: " + special},
      {"calendar without days",
       Json::array({timetable("odpt.Calendar:Weekday", {"06:00"}), timetable(special, {"07:00"})}).dump(),
       R"([{"owl:sameAs": null, "odpt:day": "2026-05-01"}])", "unknown ODPT calendar without odpt:day: " + special},
      {"calendar day not text",
       Json::array({timetable("odpt.Calendar:Weekday", {"06:00"}), timetable(special, {"07:00"})}).dump(),
       R"([{"odpt:day": [20260501]}])", special + ".odpt:day must be ISO date text"},
      {"calendar day bad",
       Json::array({timetable("odpt.Calendar:Weekday", {"06:00"}), timetable(special, {"07:00"})}).dump(),
       R"([{"odpt:day": ["2026/05/01"]}])", special + ".odpt:day is not YYYY-MM-DD"},
      {"specific days outside", Json::array({timetable(special, {"07:00"})}).dump(),
       R"([{"odpt:day": ["2027-05-01"]}])", "ODPT returned no regular timetable"},
  };
  for (const Case& entry : cases) {
    transport = testing::FakeTransport();
    transport.serve(rail_url(route), entry.body);
    if (entry.calendar_body) transport.serve(calendar_url(special), *entry.calendar_body);
    EXPECT_EQ(failure(route), entry.message) << entry.name;
  }
  // Over-long lists are reported per calendar before any calendar request.
  std::vector<std::string> many;
  for (int i = 0; i < 385; ++i)
    many.push_back(std::to_string(5 + i / 60) + ":" + (i % 60 < 10 ? "0" : "") + std::to_string(i % 60));
  transport = testing::FakeTransport();
  transport.serve(rail_url(route),
                  Json::array({timetable(special, {"07:00"}), timetable("odpt.Calendar:Weekday", many)}).dump());
  EXPECT_EQ(failure<ValidationError>(route), "ODPT odpt.Calendar:Weekday contains more than 384 departures");
  EXPECT_EQ(transport.requests.size(), 1u);
}

}  // namespace
}  // namespace kivanto
