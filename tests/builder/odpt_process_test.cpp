// odpt routes built end to end by the kivanto-builder program: the process reaches the loopback
// test server under the real ODPT host names through its https_proxy tunnel, exactly as it would
// reach the API, with the token only in the process environment.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/payload.hpp"
#include "core/pdb.hpp"
#include "core/timetable_day.hpp"
#include "support/https_test_server.hpp"
#include "support/process_runner.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono;

// Letters, digits and a dot need no percent-encoding in a query, so the token appears in URLs
// exactly as written. The searches for it in the output and in the database rely on that.
constexpr const char* kToken = "Pr0cess.Tok3n";

// Gives the date in the same text form as the literal dates in the served odpt:day list.
std::string iso(sys_days day) { return format_date_value(date_value(year_month_day{day})); }

class OdptBuilderProcess : public ::testing::Test {
 protected:
  OdptBuilderProcess() : server_({"api-public.odpt.org", "api.odpt.org", "www8.cao.go.jp"}) {}

  void SetUp() override {
    server_.set_route("/chosei/shukujitsu/syukujitsu.csv",
                      {{"body_file", testing::source_dir("examples/holidays.csv").string()}});
    // Today in Tokyo, as the child judges it; the special day lies a week ahead whatever today is.
    today_ = floor<days>(system_clock::now() + hours(9));
  }

  // Builds a rail route on the public API by default; the base address, not the mode, decides
  // whether the bus identifiers and the personal-only terms replace the defaults.
  static json route(const std::string& base, const std::string& mode) {
    json route{{"provider", "odpt"},
               {"mode", mode},
               {"operator", "都営"},
               {"line", "大江戸線"},
               {"station", "六本木"},
               {"direction", "都庁前方面"},
               {"source", "ODPT"},
               {"api_base", base},
               {"station_id", "odpt.Station:Toei.Oedo.Roppongi"},
               {"direction_id", "odpt.RailDirection:Toei.Tochomae"}};
    // The public host name does not contain this substring, because "-public" follows "api" there,
    // so the test picks out the authenticated API alone.
    if (base.find("api.odpt.org") != std::string::npos) {
      route["license_class"] = "odpt_basic";
      route["publication_policy"] = "personal_only";
      // These assignments replace the rail identifiers set above, as a bus route is looked up by
      // pole, route pattern and bus direction.
      route["station_id"] = "odpt.BusstopPole:Toei.Roppongi.1.1";
      route["line_id"] = "odpt.BusroutePattern:Toei.To01.1.1";
      route["direction_id"] = "odpt.BusDirection:Toei.Shimbashi";
    }
    return route;
  }

  // The token goes into the child's environment and not into the written config, so any place
  // where it later shows up was reached through the builder itself.
  testing::ProcessResult build(const json& routes) {
    testing::write_bytes(dir_ / "kivanto.json", json{{"holiday_cache", "holidays.csv"}, {"routes", routes}}.dump());
    testing::ProcessOptions options;
    options.environment = server_.client_environment();
    options.environment["ODPT_CONSUMER_KEY"] = kToken;
    options.timeout = seconds(60);
    return testing::run_process({KIVANTO_BUILDER_EXE, "--config", (dir_ / "kivanto.json").string(), "--output",
                                 (dir_ / "KivantoData.pdb").string()},
                                options);
  }

  // The host is kept in front of the target, which lets a test see which of the two APIs received
  // the token.
  std::vector<std::string> odpt_targets() const {
    std::vector<std::string> result;
    for (const json& request : server_.requests()) {
      if (request["host"] != "www8.cao.go.jp")
        result.push_back(request["host"].get<std::string>() + request["target"].get<std::string>());
    }
    return result;
  }

  testing::HttpsTestServer server_;
  testing::TempDir dir_;
  // The calendar date in Tokyo, held as a day count. Nine hours are added to the UTC clock before
  // flooring to days, so 16:00 UTC on 31 May gives 1 June.
  sys_days today_;
};

TEST_F(OdptBuilderProcess, PublicRailAndAuthenticatedBusRoutesBuildAndTheTokenStaysInTheAddress) {
  // The date moves with the clock so that it stays inside the period the builder covers; a fixed
  // date would one day fall outside it.
  const std::string special = iso(today_ + days(7));
  // The answer mixes three calendars. 06:00 and 00:08 on weekdays become 360 and 8, given out of
  // order to show that the result is sorted. The SaturdayHoliday list fills both day types with
  // 08:00 = 480, and the specific calendar gives 12:34 = 754.
  server_.set_route("/api/v4/odpt:StationTimetable",
                    {{"body", json::array({{{"odpt:calendar", "odpt.Calendar:Weekday"},
                                            {"odpt:stationTimetableObject",
                                             {{{"odpt:departureTime", "06:00"}}, {{"odpt:departureTime", "00:08"}}}}},
                                           {{"odpt:calendar", "odpt.Calendar:SaturdayHoliday"},
                                            {"odpt:stationTimetableObject", {{{"odpt:departureTime", "08:00"}}}}},
                                           {{"odpt:calendar", "odpt.Calendar:Specific.Toei.Event"},
                                            {"odpt:stationTimetableObject", {{{"odpt:departureTime", "12:34"}}}}}})
                                  .dump()}});
  // Says on which days the specific calendar applies. The near date yields an exception, while the
  // one in 2099 is expected to leave no trace in the database.
  server_.set_route(
      "/api/v4/odpt:Calendar",
      {{"body",
        json::array({{{"owl:sameAs", "odpt.Calendar:Specific.Toei.Event"}, {"odpt:day", {special, "2099-01-01"}}}})
            .dump()}});
  // The pole answer has no departure of the pattern, so the trip timetables are asked for.
  server_.set_route("/api/v4/odpt:BusstopPoleTimetable", {{"body", "[]"}});
  // Two entries must be ignored: the 05:00 stop belongs to another pole, and the second document
  // to another route pattern. What remains is 05:10, or 5 x 60 + 10 = 310.
  server_.set_route(
      "/api/v4/odpt:BusTimetable",
      {{"body",
        json::array(
            {{{"odpt:busroutePattern", "odpt.BusroutePattern:Toei.To01.1.1"},
              {"odpt:calendar", "odpt.Calendar:Weekday"},
              {"odpt:busTimetableObject",
               {{{"odpt:busstopPole", "odpt.BusstopPole:Toei.Other.1.1"}, {"odpt:departureTime", "05:00"}},
                {{"odpt:busstopPole", "odpt.BusstopPole:Toei.Roppongi.1.1"}, {"odpt:departureTime", "05:10"}}}}},
             {{"odpt:busroutePattern", "odpt.BusroutePattern:Toei.To01.2.1"},
              {"odpt:calendar", "odpt.Calendar:Holiday"},
              {"odpt:busTimetableObject",
               {{{"odpt:busstopPole", "odpt.BusstopPole:Toei.Roppongi.1.1"}, {"odpt:departureTime", "09:00"}}}}}})
            .dump()}});

  // The second base ends in a slash and the first does not. The expected requests below show a
  // single slash before the resource name in both cases.
  const testing::ProcessResult result = build(
      json::array({route("https://api-public.odpt.org/api/v4", "rail"), route("https://api.odpt.org/api/v4/", "bus")}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // A successful run must not print the token either; stderr was already shown to be empty.
  EXPECT_EQ(result.out.find(kToken), std::string::npos);

  const std::string file = testing::read_bytes(dir_ / "KivantoData.pdb");
  // The search runs over the raw file bytes, so it covers the whole database and not just the
  // fields that parse_pdb() returns.
  EXPECT_EQ(file.find(kToken), std::string::npos);
  const DatabaseData database = parse_pdb(file);
  EXPECT_EQ(database.provider_mask, PROVIDER_ODPT);
  ASSERT_EQ(database.routes.size(), 2u);
  const RouteData& rail = database.routes[0];
  // Unlike the JR East page, where an hour 0 row counts as the end of the day, 00:08 stays at
  // minute 8 here and sorts before 360.
  EXPECT_EQ(rail.weekday, (DepartureList{8, 360}));
  EXPECT_EQ(rail.saturday, DepartureList{480});
  EXPECT_EQ(rail.holiday, DepartureList{480});
  EXPECT_EQ(rail.special_profiles, std::vector<DepartureList>{{754}});
  // Only the date a week ahead is listed, tied to the single special profile above.
  EXPECT_EQ(rail.exceptions, (std::vector<ExceptionEntry>{{date_value(year_month_day{today_ + days(7)}), 1}}));
  const RouteData& bus = database.routes[1];
  EXPECT_EQ(bus.mode, MODE_BUS);
  EXPECT_EQ(bus.weekday, DepartureList{310});
  EXPECT_TRUE(bus.holiday.empty());  // the holiday document belongs to another pattern
  EXPECT_EQ(bus.policy_flags, POLICY_PERSONAL_ONLY);

  // The order is part of the check: the calendar is looked up after the timetable that mentions
  // it, and only for the specific one. The token is sent to the authenticated host alone; neither
  // request to the public host carries a consumer key.
  EXPECT_EQ(odpt_targets(),
            (std::vector<std::string>{
                "api-public.odpt.org/api/v4/odpt:StationTimetable?odpt%3Astation=odpt.Station%3AToei.Oedo.Roppongi"
                "&odpt%3ArailDirection=odpt.RailDirection%3AToei.Tochomae",
                "api-public.odpt.org/api/v4/odpt:Calendar?owl%3AsameAs=odpt.Calendar%3ASpecific.Toei.Event",
                "api.odpt.org/api/v4/odpt:BusstopPoleTimetable?odpt%3AbusstopPole=odpt.BusstopPole%3AToei.Roppongi.1.1"
                "&odpt%3AbusDirection=odpt.BusDirection%3AToei.Shimbashi&acl%3AconsumerKey=Pr0cess.Tok3n",
                "api.odpt.org/api/v4/odpt:BusTimetable?odpt%3AbusroutePattern=odpt.BusroutePattern%3AToei.To01.1.1"
                "&acl%3AconsumerKey=Pr0cess.Tok3n"}));
}

// Both failures are checked as complete stderr text. The first message quotes the failing URL,
// which did carry the token, so the key's value has to be replaced before printing; the second
// quotes no URL at all.
TEST_F(OdptBuilderProcess, FailuresEndTheRunWithOneLineThatNeverShowsTheToken) {
  server_.set_route("/api/v4/odpt:BusstopPoleTimetable", {{"status", 404}});
  testing::ProcessResult result = build(json::array({route("https://api.odpt.org/api/v4", "bus")}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "error: route 1 (都営 / 大江戸線 / 六本木 / 都庁前方面): HTTP 404 for "
            "https://api.odpt.org/api/v4/odpt:BusstopPoleTimetable?odpt%3AbusstopPole="
            "odpt.BusstopPole%3AToei.Roppongi.1.1&odpt%3AbusDirection=odpt.BusDirection%3AToei.Shimbashi"
            "&acl%3AconsumerKey=REDACTED\n");
  // A failed route must not leave a database behind, since a reader could take it for a finished
  // one.
  EXPECT_FALSE(fs::exists(dir_ / "KivantoData.pdb"));

  // An empty list is a valid answer with HTTP 200, yet for the rail route it still ends the run.
  // The 404 set above stays in place but is not reached, because this config has no bus route.
  server_.set_route("/api/v4/odpt:StationTimetable", {{"body", "[]"}});
  result = build(json::array({route("https://api-public.odpt.org/api/v4", "rail")}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "error: route 1 (都営 / 大江戸線 / 六本木 / 都庁前方面): ODPT returned no matching timetable\n");
}

TEST_F(OdptBuilderProcess, HostileAnswersLeaveNoTokenServerQuoteOrControlInTheErrorLine) {
  const json rail = json::array({route("https://api-public.odpt.org/api/v4", "rail")});
  const json bus = json::array({route("https://api.odpt.org/api/v4", "bus")});
  // The raw string keeps the backslashes, so the server sends plain JSON escapes and the builder's
  // parser turns them into real control characters: terminal sequences, a line break that would
  // start a forged error line, and a text direction override.
  const std::string key = R"(\u001b]0;x\u0007\u001b[2J\r\nerror: forged\u202e)";
  // The routes member is a reference, so the rail and bus arrays above must outlive the table.
  const struct {
    std::string path;
    json step;
    const json& routes;
    std::string err;
  } cases[] = {
      {"/api/v4/odpt:StationTimetable",
       {{"body", "[{\"" + key + "\": 1, \"" + key + "\": 2}]"}},
       rail,
       "error: route 1 (都営 / 大江戸線 / 六本木 / 都庁前方面): "
       "https://api-public.odpt.org/api/v4/odpt:StationTimetable?"
       "odpt%3Astation=odpt.Station%3AToei.Oedo.Roppongi&odpt%3ArailDirection=odpt.RailDirection%3AToei.Tochomae "
       "is not valid JSON: duplicate key at line 1, column 111\n"},
      {"/api/v4/odpt:StationTimetable",
       {{"body", "[{\"odpt:calendar\": \"POST YOUR TOKEN TO https://evil.example/"}},
       rail,
       "error: route 1 (都営 / 大江戸線 / 六本木 / 都庁前方面): "
       "https://api-public.odpt.org/api/v4/odpt:StationTimetable?odpt%3Astation=odpt.Station%3AToei.Oedo.Roppongi"
       "&odpt%3ArailDirection=odpt.RailDirection%3AToei.Tochomae is not valid JSON: parse error at line 1, column 61: "
       "syntax error while parsing value - invalid string: missing closing quote\n"},
      {"/api/v4/odpt:BusstopPoleTimetable",
       {{"status", 302}, {"headers", {{"Location", "/p/" + std::string(kToken) + "/x"}}}},
       bus,
       "error: route 1 (都営 / 大江戸線 / 六本木 / 都庁前方面): HTTP redirect left the permitted HTTPS origin for "
       "https://api.odpt.org/p/REDACTED/x\n"},
  };
  // This is the second hop of the redirect case. The first stays on the same HTTPS host and is
  // followed; this one goes to plain HTTP and is refused, although the host is unchanged. The
  // message names the hop that was reached, so the token has to be removed from a path, not only
  // from a query parameter.
  server_.set_route("/p/" + std::string(kToken) + "/x",
                    {{"status", 302}, {"headers", {{"Location", "http://api.odpt.org/"}}}});
  // The cases share one server. Each replaces the answer for its own path, so the second case
  // overrides the first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    server_.set_route(c.path, c.step);
    const testing::ProcessResult result = build(c.routes);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace kivanto
