// jreast routes built end to end by the kivanto-builder program against the loopback server
// answering as the JR East timetable host: the database, the warning line, the requests, the page
// cache between runs, and refusals of drifted and hostile pages.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/payload.hpp"
#include "core/pdb.hpp"
#include "network/page_cache.hpp"
#include "sources/jreast/jreast_fixtures.hpp"
#include "support/https_test_server.hpp"
#include "support/process_runner.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

namespace fs = std::filesystem;
namespace pages = testing::jreast_pages;
using json = nlohmann::json;
using pages::departure;
using pages::hour_row;

// This path is repeated inside station_page_url in route(). If the two drift apart, the served
// route, the expected requests and the expected cache file no longer match what the builder asks
// for.
constexpr const char* kStationPath = "/timetable/list0866.html";
// The config names neither this path nor the holiday one. The builder has to find both in the
// station page, so they must agree with the links that standard_station_page() gives.
constexpr const char* kWeekdayPath = "/2603/timetable/tt0866/0866040.html";
constexpr const char* kHolidayPath = "/2603/timetable/tt0866/0866041.html";

// Each test gets its own server and temporary directory, but builder runs inside one test share
// them. Cached pages and a database left by one run are therefore still there for the next.
class JrEastBuilderProcess : public ::testing::Test {
 protected:
  JrEastBuilderProcess() : server_({"timetables.jreast.co.jp", "www8.cao.go.jp", "elsewhere.kivanto.test"}) {}

  // The refusal test also calls this by hand to put the good pages back, relying on set_route()
  // replacing an earlier answer for the same path.
  void SetUp() override {
    server_.set_route("/chosei/shukujitsu/syukujitsu.csv",
                      {{"body_file", testing::source_dir("examples/holidays.csv").string()}});
    server_.set_route(kStationPath, {{"body", pages::standard_station_page()}});
    // The plain departures become minutes of the service day: 5:07 is 5 x 60 + 7 = 307, and 0:20
    // is 24 x 60 + 20 = 1460 because hour 0 closes the previous day. The 5:10 entry carries a note
    // in data-misc and is dropped.
    server_.set_route(kWeekdayPath,
                      {{"body", pages::timetable_page(hour_row(5, departure("07") + departure("10", "data-misc='◆'")) +
                                                      hour_row(0, departure("20")))}});
    // Here 6:15 carries the note and 6:45 remains, as 6 x 60 + 45 = 405. Together with the dropped
    // weekday entry this makes the count of 2 in the expected warning.
    server_.set_route(
        kHolidayPath,
        {{"body", pages::timetable_page(hour_row(6, departure("15", "data-misc='◆'") + departure("45")), "holiday")}});
  }

  static json route() {
    return json{{"provider", "jreast"},
                {"mode", "rail"},
                {"operator", "JR東日本"},
                {"line", "山手線"},
                {"station", "東京駅"},
                {"direction", "品川・渋谷方面"},
                {"source", "JREastWeb"},
                {"license_class", "local"},
                {"publication_policy", "personal_only"},
                {"station_page_url", "https://timetables.jreast.co.jp/timetable/list0866.html"}};
  }

  // The holiday cache path is relative and resolves under dir_, so repeated calls find the same
  // state directory. The child reaches the loopback server through the environment set here; the
  // timeout bounds a run that hangs.
  testing::ProcessResult build() {
    testing::write_bytes(dir_ / "kivanto.json",
                         json{{"holiday_cache", "state/holidays.csv"}, {"routes", json::array({route()})}}.dump());
    testing::ProcessOptions options;
    options.environment = server_.client_environment();
    options.timeout = std::chrono::seconds(60);
    return testing::run_process({KIVANTO_BUILDER_EXE, "--config", (dir_ / "kivanto.json").string(), "--output",
                                 (dir_ / "KivantoData.pdb").string()},
                                options);
  }

  // Only the holiday host is filtered out. A request to any other host would still appear in the
  // list, in the order the server received it.
  std::vector<std::string> jreast_targets() const {
    std::vector<std::string> result;
    for (const json& request : server_.requests()) {
      if (request["host"] != "www8.cao.go.jp") result.push_back(request["target"].get<std::string>());
    }
    return result;
  }

  // A cached page is named by the SHA-256 of its full URL, not of the path alone, and lives in a
  // jreast_html directory beside the holiday cache.
  fs::path cache_file(const std::string& path) const {
    return dir_ / "state/jreast_html" / (sha256_hex("https://timetables.jreast.co.jp" + path) + ".html");
  }

  testing::HttpsTestServer server_;
  testing::TempDir dir_;
};

TEST_F(JrEastBuilderProcess, BuildsPrintsTheWarningAndReusesItsPages) {
  testing::ProcessResult result = build();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // Comparing the whole of stderr also proves that nothing else was printed there. The two dropped
  // departures come from different pages but are summed into one line.
  EXPECT_EQ(result.err, "warning: JR東日本 東京駅 山手線: 運転日注記付きの発車2件を安全のため除外しました\n");
  const DatabaseData database = parse_pdb(testing::read_bytes(dir_ / "KivantoData.pdb"));
  EXPECT_EQ(database.provider_mask, PROVIDER_JREAST);
  ASSERT_EQ(database.routes.size(), 1u);
  EXPECT_EQ(database.routes[0].weekday, (DepartureList{307, 1460}));
  // The site has one page for both day types, so Saturday and holiday hold the same list from the
  // holiday page.
  EXPECT_EQ(database.routes[0].saturday, DepartureList{405});
  EXPECT_EQ(database.routes[0].holiday, DepartureList{405});
  EXPECT_EQ(database.routes[0].policy_flags, POLICY_PERSONAL_ONLY);
  // Exact equality fixes the order and shows that each page is fetched once, although the holiday
  // page fills two day types.
  EXPECT_EQ(jreast_targets(), (std::vector<std::string>{kStationPath, kWeekdayPath, kHolidayPath}));
  for (const char* path : {kStationPath, kWeekdayPath, kHolidayPath}) EXPECT_TRUE(fs::exists(cache_file(path))) << path;
  EXPECT_NE(testing::palm_pdb_report(dir_ / "KivantoData.pdb"), "");  // the independent reader accepts it

  // A second run within six hours asks the site for nothing, even though the site is now down.
  server_.reset();
  // The reset dropped this route along with the recorded requests. The holiday CSV is served again
  // because only the timetable pages are expected to come from the cache.
  server_.set_route("/chosei/shukujitsu/syukujitsu.csv",
                    {{"body_file", testing::source_dir("examples/holidays.csv").string()}});
  result = build();
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(jreast_targets().empty());
}

TEST_F(JrEastBuilderProcess, RefusalsEndTheRunWithOneLine) {
  // The path serves twice: it selects the answer to replace, and it names the cache file that must
  // not appear afterwards. The error is the complete stderr text with its newline, so a second
  // line would fail the comparison.
  struct Case {
    const char* path;
    json step;
    std::string error;
  };
  std::string many;
  // The minutes cycle through 0 to 59, so the 385 entries (6 x 60 + 25) hold only 60 distinct
  // times, all within one hour row.
  for (int i = 0; i < 385; ++i) many += departure(std::to_string(i % 60));
  // The non-UTF-8 page is given as hex because a JSON string cannot carry such bytes. The holiday
  // case has a single departure with a note, so dropping it leaves the page empty, which is an
  // error and not just a warning.
  const Case cases[] = {
      {kStationPath,
       {{"body", pages::station_page("")}},
       "error: route 1 (JR東日本 / 山手線 / 東京駅 / 品川・渋谷方面): JR East timetable could not be used: station "
       "page contains no supported timetable routes\n"},
      {kWeekdayPath,
       {{"body", pages::timetable_page(hour_row(5, many))}},
       "error: route 1 (JR東日本 / 山手線 / 東京駅 / 品川・渋谷方面): JR East timetable could not be used: timetable "
       "contains too many departures\n"},
      {kWeekdayPath,
       {{"body", pages::timetable_page(hour_row(5, departure("07", "data-misc")))}},
       "error: route 1 (JR東日本 / 山手線 / 東京駅 / 品川・渋谷方面): JR East timetable could not be used: departure "
       "has no unambiguous data-misc field\n"},
      {kHolidayPath,
       {{"body", pages::timetable_page(hour_row(5, departure("07", "data-misc='x'")), "holiday")}},
       "error: route 1 (JR東日本 / 山手線 / 東京駅 / 品川・渋谷方面): JR East timetable could not be used: timetable "
       "contains no ordinary departures\n"},
      {kWeekdayPath,
       {{"body_hex", "3c68746d6c3eff"}},
       "error: route 1 (JR東日本 / 山手線 / 東京駅 / 品川・渋谷方面): JR East timetable response is invalid: JR East "
       "page is not UTF-8\n"},
      // The pinned transport refuses a redirect off the site.
      {kStationPath,
       {{"status", 302}, {"headers", {{"Location", "https://elsewhere.kivanto.test/timetable/list0866.html"}}}},
       "error: route 1 (JR東日本 / 山手線 / 東京駅 / 品川・渋谷方面): HTTP redirect left the permitted HTTPS origin "
       "for https://timetables.jreast.co.jp/timetable/list0866.html\n"},
  };
  for (const Case& c : cases) {
    // Without this, pages cached by the previous case would be used and the replaced answer might
    // never be requested.
    fs::remove_all(dir_ / "state/jreast_html");
    // The order matters: restoring the good pages after set_route() would overwrite the bad answer
    // of this case.
    SetUp();
    server_.set_route(c.path, c.step);
    const testing::ProcessResult result = build();
    EXPECT_EQ(result.exit_code, 1) << c.path;
    EXPECT_EQ(result.err, c.error) << c.path;
    // A refused page must stay out of the cache, or later runs would read it back instead of
    // asking the site again. Good pages fetched before it are not checked here.
    EXPECT_FALSE(fs::exists(cache_file(c.path))) << c.path;
  }
  // A page over 4 MiB is cut off by the transport.
  fs::remove_all(dir_ / "state/jreast_html");
  SetUp();
  // 4194305 is 4 x 1024 x 1024 + 1, one byte over the limit.
  server_.set_route(kHolidayPath, {{"body_size", 4194305}, {"body_byte", " "}});
  const testing::ProcessResult result = build();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "error: route 1 (JR東日本 / 山手線 / 東京駅 / 品川・渋谷方面): response is too large\n");
  // All runs of this test share the output path, so this also shows that none of the earlier
  // refusals wrote a database.
  EXPECT_FALSE(fs::exists(dir_ / "KivantoData.pdb"));
}

}  // namespace
}  // namespace kivanto
