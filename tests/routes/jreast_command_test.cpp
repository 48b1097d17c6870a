// kivanto-routes jreast as a process against the loopback server answering as the JR East host:
// the station table of a search, a station's lines and directions as JSON, and the exit statuses.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "routes/routes_process.hpp"
#include "sources/jreast/jreast_fixtures.hpp"
#include "support/https_test_server.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

namespace pages = testing::jreast_pages;
using json = nlohmann::json;

class JrEastRoutesCommand : public ::testing::Test {
 protected:
  JrEastRoutesCommand() : server_({"timetables.jreast.co.jp"}) {}

  void SetUp() override {
    server_.set_route(
        "/cgi-bin/st_search.cgi",
        {{"body", pages::search_page(pages::search_row("/timetable/list0866.html", "東京（東京都）", "東京都",
                                                       {"山手線", "中央線快速"}) +
                                     pages::search_row("/timetable/list0867.html", "神田", "東京都", {"山手線"}))}});
    server_.set_route("/timetable/list0866.html", {{"body", pages::standard_station_page()}});
  }

  testing::ProcessResult routes(const std::vector<std::string>& arguments) {
    return testing::run_routes(server_, arguments);
  }

  testing::HttpsTestServer server_;
};

TEST_F(JrEastRoutesCommand, SearchTableAndStationJson) {
  testing::ProcessResult result = routes({"jreast", "--search", "東京駅"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "#  name  prefecture  lines               page_url\n"
            "1  東京  東京都      山手線、中央線快速  https://timetables.jreast.co.jp/timetable/list0866.html\n"
            "2  神田  東京都      山手線              https://timetables.jreast.co.jp/timetable/list0867.html\n");
  ASSERT_FALSE(server_.requests().empty());
  EXPECT_EQ(server_.requests().back()["target"], "/cgi-bin/st_search.cgi?mode=0&ekimei=%E6%9D%B1%E4%BA%AC");

  result = routes({"jreast", "--json", "https://timetables.jreast.co.jp/timetable/list0866.html"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const json records = json::parse(result.out);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (json{{"station", "東京駅"},
                              {"line", "山手線"},
                              {"direction", "品川・渋谷方面"},
                              {"station_page_url", pages::kStationPage},
                              {"weekday_url", pages::kWeekdayUrl},
                              {"holiday_url", pages::kHolidayUrl}}));
  result = routes({"jreast", "--json", "--search", "東京"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(json::parse(result.out)[0], (json{{"name", "東京"},
                                              {"prefecture", "東京都"},
                                              {"lines", {"山手線", "中央線快速"}},
                                              {"page_url", pages::kStationPage}}));
}

TEST_F(JrEastRoutesCommand, EntryIsTheRouteTheUpdaterAppends) {
  const testing::ProcessResult result =
      routes({"jreast", "--entry", "1", "https://timetables.jreast.co.jp/timetable/list0866.html"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, std::string("{\n"
                                    "  \"provider\": \"jreast\",\n"
                                    "  \"mode\": \"rail\",\n"
                                    "  \"operator\": \"JR東日本\",\n"
                                    "  \"line\": \"山手線\",\n"
                                    "  \"station\": \"東京駅\",\n"
                                    "  \"direction\": \"品川・渋谷方面\",\n"
                                    "  \"publication_policy\": \"personal_only\",\n"
                                    "  \"license_class\": \"local\",\n"
                                    "  \"source\": \"JREastWeb\",\n"
                                    "  \"station_page_url\": \"") +
                            pages::kStationPage + "\"\n}\n");
}

TEST_F(JrEastRoutesCommand, ExitStatuses) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;  // the first line
  };
  const Case cases[] = {
      {{"jreast"}, 2, "error: jreast needs --search NAME or a STATION_URL"},
      {{"jreast", "--search", "東京", "https://timetables.jreast.co.jp/timetable/list0866.html"},
       2,
       "error: --search excludes station_url"},
      {{"jreast", "--search", " "},
       1,
       "error: JR東日本の駅検索に失敗しました: station query must contain 1 to 40 characters"},
      {{"jreast", "https://timetables.jreast.co.jp/timetable/list0866.html?x=1"},
       1,
       "error: JR東日本の路線一覧取得に失敗しました: station page URL is not a stable station timetable page"},
      {{"jreast", "https://timetables.jreast.co.jp/timetable/list0999.html"},
       1,
       "error: JR東日本の路線一覧取得に失敗しました: HTTP 404 for "
       "https://timetables.jreast.co.jp/timetable/list0999.html"},
      {{"jreast", "--entry", "1", "--search", "東京"},
       1,
       "error: the rows of this listing are not routes; --entry needs route rows"},
  };
  for (const Case& c : cases) {
    const testing::ProcessResult result = routes(c.arguments);
    EXPECT_EQ(result.exit_code, c.status) << c.arguments.back();
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.err);
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace kivanto
