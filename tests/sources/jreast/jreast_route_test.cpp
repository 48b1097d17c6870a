// A configured route end to end against canned pages: the RouteData, the warning, the requests,
// the six-hour page cache across an injected clock, and cache invalidation after a refusal. Also
// the picker listings and their Japanese failure prefixes.

#include "sources/jreast/jreast_route.hpp"

#include <gtest/gtest.h>

#include "support/fake_transport.hpp"
#include "support/test_support.hpp"
#include "sources/jreast/jreast_fixtures.hpp"

namespace kivanto::jreast {
namespace {

namespace pages = testing::jreast_pages;
using namespace std::chrono_literals;
using pages::departure;
using pages::hour_row;
using std::chrono::system_clock;

const std::chrono::year_month_day kReference{std::chrono::year{2026}, std::chrono::May, std::chrono::day{1}};

class JrEastRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.holiday_cache = dir_ / "state/holidays.csv";
    config_.timeout = 7;
    route_.provider = Provider::jreast;
    route_.mode = Mode::rail;
    route_.operator_name = "JR東日本";
    route_.line = "山手線";
    route_.station = "東京駅";
    route_.direction = "品川・渋谷方面";
    route_.source = "JREastWeb";
    route_.license_class = LicenceClass::local;
    route_.station_page_url = pages::kStationPage;
    serve_standard();
  }

  void serve_standard() {
    http_.serve(pages::kStationPage, pages::standard_station_page());
    http_.serve(pages::kWeekdayUrl,
                pages::timetable_page(hour_row(5, departure("07") + departure("10", "data-misc='a'")) +
                                      hour_row(6, departure("00", "data-misc='b'") + departure("30", "data-misc='c'")) +
                                      hour_row(0, departure("20"))));
    http_.serve(pages::kHolidayUrl,
                pages::timetable_page(hour_row(6, departure("15") + departure("45", "data-misc='d'")) +
                                          hour_row(7, departure("05", "data-misc='e'") + departure("05")),
                                      "holiday"));
  }

  WallClock at(std::chrono::seconds offset) {
    return [offset] { return system_clock::now() + offset; };
  }

  RouteData fetch(std::chrono::seconds offset = 0s) {
    return fetch_jreast_route(route_, config_, http_, kReference, at(offset));
  }

  std::string provider_error(std::chrono::seconds offset = 0s) {
    try {
      fetch(offset);
    } catch (const ProviderError& error) {
      return error.what();
    }
    return "";
  }

  bool cached(const std::string& url) const { return std::filesystem::exists(detail::jreast_cache_file(config_, url)); }

  testing::TempDir dir_;
  Config config_;
  RouteConfig route_;
  testing::FakeTransport http_;
};

TEST_F(JrEastRoute, BuildsTheRouteFromTheStationPageAndBothTimetables) {
  const RouteData data = fetch();
  EXPECT_EQ(data.mode, MODE_RAIL);
  EXPECT_EQ(data.provider_mask, PROVIDER_JREAST);
  EXPECT_EQ(data.policy_flags, POLICY_PERSONAL_ONLY);
  EXPECT_EQ(data.operator_name, "JR東日本");
  EXPECT_EQ(data.station, "東京駅");
  EXPECT_EQ(data.source, "JREastWeb");
  EXPECT_EQ(data.weekday, (DepartureList{307, 1460}));
  EXPECT_EQ(data.saturday, (DepartureList{375, 425}));
  EXPECT_EQ(data.holiday, data.saturday);
  EXPECT_TRUE(data.special_profiles.empty());
  EXPECT_TRUE(data.exceptions.empty());
  EXPECT_EQ(data.validity_start, 20260430);
  EXPECT_EQ(data.validity_end, 20260601);
  EXPECT_EQ(data.warnings,
            std::vector<std::string>{"JR東日本 東京駅 山手線: 運転日注記付きの発車5件を安全のため除外しました"});
  EXPECT_EQ(http_.requests, (std::vector<std::string>{pages::kStationPage, pages::kWeekdayUrl, pages::kHolidayUrl}));
  EXPECT_EQ(http_.timeouts, (std::vector<int>{7, 7, 7}));
  // The cache holds the bytes as received, named by the digest of the address.
  EXPECT_EQ(detail::jreast_cache_file(config_, pages::kStationPage),
            dir_ / "state/jreast_html" / (sha256_hex(pages::kStationPage) + ".html"));
  EXPECT_EQ(testing::read_bytes(detail::jreast_cache_file(config_, pages::kStationPage)),
            pages::standard_station_page());

  // No left-out departures: no warning.
  http_.serve(pages::kHolidayUrl, pages::timetable_page(hour_row(6, departure("15")), "holiday"));
  http_.serve(pages::kWeekdayUrl, pages::timetable_page(hour_row(6, departure("15"))));
  EXPECT_TRUE(fetch(7h).warnings.empty());
}

TEST_F(JrEastRoute, ABuildReadsEachPageOnceEvenWhenTheDiskCacheCannotKeepIt) {
  // The cache's folder cannot be made: a file stands where it would go.
  testing::write_bytes(dir_ / "blocked", "not a folder");
  config_.holiday_cache = dir_ / "blocked/holidays.csv";
  const std::vector<std::string> once{pages::kStationPage, pages::kWeekdayUrl, pages::kHolidayUrl};
  PageMemo build_pages;
  const RouteData first = fetch_jreast_route(route_, config_, http_, kReference, at(0s), &build_pages);
  const RouteData second = fetch_jreast_route(route_, config_, http_, kReference, at(0s), &build_pages);
  EXPECT_EQ(http_.requests, once);
  EXPECT_EQ(second.weekday, first.weekday);
  EXPECT_EQ(second.warnings, first.warnings);
  // Without the build's pages every route asks again.
  http_.requests.clear();
  fetch();
  fetch();
  EXPECT_EQ(http_.requests.size(), 6u);

  // A page that no longer reads is forgotten by the build as well as by the disk cache.
  http_.requests.clear();
  PageMemo changed;
  http_.serve(pages::kStationPage, pages::station_page(""));
  EXPECT_THROW(fetch_jreast_route(route_, config_, http_, kReference, at(0s), &changed), ProviderError);
  EXPECT_EQ(changed.find(pages::kStationPage), nullptr);
}

TEST_F(JrEastRoute, CachedPagesServeForSixHoursAndNeverPastThem) {
  const RouteData first = fetch();
  http_.requests.clear();
  http_.fail(pages::kStationPage, "site down");
  http_.fail(pages::kWeekdayUrl, "site down");
  http_.fail(pages::kHolidayUrl, "site down");
  EXPECT_EQ(fetch(5h), first);
  EXPECT_EQ(fetch(6h), first);  // inclusive
  EXPECT_TRUE(http_.requests.empty());
  // Seven hours on, or a modification time in the future: the network, and its failure stands.
  EXPECT_EQ(provider_error(7h), "site down");
  EXPECT_EQ(provider_error(-1h), "site down");
  EXPECT_EQ(http_.requests, (std::vector<std::string>{pages::kStationPage, pages::kStationPage}));
  EXPECT_TRUE(cached(pages::kStationPage));  // a failed fetch leaves the old copy alone
}

TEST_F(JrEastRoute, UnreadableCachedCopyIsAMiss) {
  fetch();
  testing::write_bytes(detail::jreast_cache_file(config_, pages::kStationPage), "garbage");
  http_.requests.clear();
  fetch(1h);
  EXPECT_EQ(http_.requests, std::vector<std::string>{pages::kStationPage});
  EXPECT_EQ(testing::read_bytes(detail::jreast_cache_file(config_, pages::kStationPage)),
            pages::standard_station_page());
}

TEST_F(JrEastRoute, PagesThatFailToReadLeaveTheCache) {
  http_.serve(pages::kStationPage,
              pages::station_page(pages::station_row("山手線", "品川・渋谷方面", "/2603/timetable/tt0866/0866040.html",
                                                     "/2603/timetable/tt0866/0866041.html"),
                                  "東京駅の時刻表"));
  EXPECT_EQ(provider_error(), "JR East timetable could not be used: station page title is not recognized");
  EXPECT_FALSE(cached(pages::kStationPage));
  serve_standard();
  EXPECT_EQ(provider_error(1h), "");  // fetched afresh

  // A timetable page that fails: only that page goes.
  http_.serve(pages::kHolidayUrl, pages::timetable_page(hour_row(6, departure("15")), "weekday"));
  EXPECT_EQ(provider_error(7h), "JR East timetable could not be used: timetable page day type is missing or ambiguous");
  EXPECT_TRUE(cached(pages::kStationPage));
  EXPECT_TRUE(cached(pages::kWeekdayUrl));
  EXPECT_FALSE(cached(pages::kHolidayUrl));
}

TEST_F(JrEastRoute, ConfigurationMismatchesKeepTheStationPageCached) {
  route_.station = "神田駅";
  EXPECT_EQ(provider_error(),
            "JR East timetable could not be used: station page does not match the configured station name");
  EXPECT_TRUE(cached(pages::kStationPage));
  route_.station = " 東京駅 ";
  route_.direction = "大宮方面";
  EXPECT_EQ(provider_error(),
            "JR East timetable could not be used: station page no longer has the selected line and direction");
  EXPECT_TRUE(cached(pages::kStationPage));
  route_.direction = "品川・渋谷方面";
  EXPECT_EQ(provider_error(), "");
}

TEST_F(JrEastRoute, ResponsesThatAreNotPagesAreNotCached) {
  http_.serve(pages::kStationPage, "{\"json\": true}");
  EXPECT_EQ(provider_error(), "JR East timetable response is invalid: JR East page is not an HTML document");
  EXPECT_FALSE(cached(pages::kStationPage));
  http_.serve(pages::kStationPage, "<html>\xff");
  EXPECT_EQ(provider_error(), "JR East timetable response is invalid: JR East page is not UTF-8");

  route_.station_page_url.reset();
  EXPECT_THROW(
      {
        try {
          fetch();
        } catch (const ValidationError& error) {
          EXPECT_STREQ(error.what(), "JR East route has no station page URL");
          throw;
        }
      },
      ValidationError);
}

TEST(JrEastPickers, ListingsAndTheirFailures) {
  testing::FakeTransport http;
  const std::string search = "https://timetables.jreast.co.jp/cgi-bin/st_search.cgi?mode=0&ekimei=%E6%9D%B1%E4%BA%AC";
  http.serve(search,
             pages::search_page(pages::search_row("/timetable/list0866.html", "東京（東京都）", "東京都", {"山手線"})));
  http.serve(pages::kStationPage, pages::standard_station_page());
  const std::vector<StationEntry> stations = fetch_jreast_station_entries(" 東京駅", http);
  ASSERT_EQ(stations.size(), 1u);
  EXPECT_EQ(stations[0].page_url, pages::kStationPage);
  EXPECT_EQ(fetch_jreast_route_entries("https://timetables.jreast.co.jp:443/timetable/list0866.html", http, 9).size(),
            3u);
  EXPECT_EQ(http.timeouts, (std::vector<int>{20, 9}));

  const auto updater_error = [](const std::function<void()>& action) {
    try {
      action();
    } catch (const UpdaterError& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  EXPECT_EQ(updater_error([&] { fetch_jreast_station_entries("  ", http); }),
            "JR東日本の駅検索に失敗しました: station query must contain 1 to 40 characters");
  EXPECT_EQ(
      updater_error([&] { fetch_jreast_station_entries("新宿", http); }),
      "JR東日本の駅検索に失敗しました: cannot fetch "
      "https://timetables.jreast.co.jp/cgi-bin/st_search.cgi?mode=0&ekimei=%E6%96%B0%E5%AE%BF (no such test response)");
  EXPECT_EQ(updater_error(
                [&] { fetch_jreast_route_entries("https://timetables.jreast.co.jp/timetable/list0866.html#x", http); }),
            "JR東日本の路線一覧取得に失敗しました: station page URL is not a JR East timetable HTTPS URL");
  http.serve(pages::kStationPage, pages::station_page(""));
  EXPECT_EQ(updater_error([&] { fetch_jreast_route_entries(pages::kStationPage, http); }),
            "JR東日本の路線一覧取得に失敗しました: station page contains no supported timetable routes");
}

}  // namespace
}  // namespace kivanto::jreast
