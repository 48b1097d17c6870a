// Station search addresses, page decoding, the table-row collector, the search result and station
// page readers, and choosing one line and direction.

#include "sources/jreast/jreast_pages.hpp"

#include <gtest/gtest.h>

#include "sources/jreast/jreast_fixtures.hpp"

namespace kivanto::jreast {
namespace {

namespace pages = testing::jreast_pages;

}  // namespace

void PrintTo(const StationEntry& s, std::ostream* out) {
  *out << "{" << s.name << "|" << s.prefecture << "|";
  for (const auto& line : s.lines) *out << line << ",";
  *out << "|" << s.page_url << "}";
}
void PrintTo(const RouteEntry& r, std::ostream* out) {
  *out << "{" << r.station << "|" << r.line << "|" << r.direction << "|" << r.station_page_url << "|" << r.weekday_url
       << "|" << r.holiday_url << "}";
}

namespace {

std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const JrEastError& error) {
    return error.what();
  }
  return "";
}

const std::string kSearch = "https://timetables.jreast.co.jp/cgi-bin/st_search.cgi?mode=0&ekimei=%E6%9D%B1%E4%BA%AC";

TEST(JrEastSearchUrl, QueriesAreCleanedAndEncoded) {
  EXPECT_EQ(build_station_search_url("東京駅"), kSearch);
  EXPECT_EQ(build_station_search_url("  東京 \u3000"), kSearch);
  EXPECT_EQ(build_station_search_url("東京 駅 "), kSearch);
  EXPECT_EQ(build_station_search_url("Shin  Okubo~"),
            "https://timetables.jreast.co.jp/cgi-bin/st_search.cgi?mode=0&ekimei=Shin+Okubo~");
  EXPECT_EQ(build_station_search_url(std::string(40, 'a')),
            "https://timetables.jreast.co.jp/cgi-bin/st_search.cgi?mode=0&ekimei=" + std::string(40, 'a'));
  std::string forty_kanji;
  for (int i = 0; i < 40; ++i) forty_kanji += "東";
  EXPECT_NO_THROW(build_station_search_url(forty_kanji));
  for (const std::string& bad : {std::string(41, 'a'), forty_kanji + "x", std::string(" \t\u3000"), std::string("駅"),
                                 std::string(""), std::string("a\0b", 3)}) {
    EXPECT_EQ(error_of([&] { build_station_search_url(bad); }), "station query must contain 1 to 40 characters") << bad;
  }
  // A typed query may hold bytes that are not UTF-8: each is one character, never white space,
  // and the trailing 駅 still goes ("\xC9" once read as a tab, and this query made the trimming
  // run past the end of the text).
  EXPECT_EQ(build_station_search_url("\xC9\xE9\xA7\x85"),
            "https://timetables.jreast.co.jp/cgi-bin/st_search.cgi?mode=0&ekimei=%C9");
  EXPECT_EQ(build_station_search_url("a\xC9"
                                     "b"),
            "https://timetables.jreast.co.jp/cgi-bin/st_search.cgi?mode=0&ekimei=a%C9b");
}

TEST(JrEastDecode, RefusesWhatIsNotAnHtmlPage) {
  EXPECT_EQ(decode_html("<!doctype html><HTML>x", "ctx"), "<!doctype html><HTML>x");
  struct Case {
    std::string raw;
    std::string message;
  };
  const std::string padded = std::string(4091, ' ') + "<html>";    // "<html" ends at the 4096th character
  const std::string too_far = std::string(4091, ' ') + "é<html>";  // one character further
  const Case cases[] = {
      {"", "ctx is empty or too large"},
      {"<html>" + std::string(MAX_HTML_BYTES, ' '), "ctx is empty or too large"},
      {"<html>\xff", "ctx is not UTF-8"},
      {"<html>\xe6\x9d", "ctx is not UTF-8"},
      {"<body>no root", "ctx is not an HTML document"},
      {std::string("<html>a\0b", 9), "ctx is not an HTML document"},
      {too_far, "ctx is not an HTML document"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of([&] { decode_html(c.raw, "ctx"); }), c.message);
  EXPECT_NO_THROW(decode_html(padded, "ctx"));
  // Characters, not bytes, are counted: 4000 three-byte characters still leave "<html" in range.
  std::string wide;
  for (int i = 0; i < 4000; ++i) wide += "東";
  EXPECT_NO_THROW(decode_html(wide + "<html>", "ctx"));
  EXPECT_NO_THROW(decode_html("<html>" + std::string(MAX_HTML_BYTES - 6, ' '), "ctx"));
}

TEST(JrEastTableRows, StructuralFaultsAreRefused) {
  struct Case {
    std::string table;
    std::string message;
  };
  const Case cases[] = {
      {"<table class=result_01><tr><td>a<tr><td>b</table>", "result table contains nested rows"},
      {"<table class=result_01><tr><td>a<td>b</tr></table>", "result table contains nested cells"},
      {"<table class=result_01><tr><td><a href=x>a<a href=y>b</a></td></tr></table>",
       "result table contains nested links"},
      {"<table class=result_01><tr><td><a href=x>a</td></tr></table>",
       "result table contains an unclosed inline element"},
      {"<table class=result_01><tr><td><span>a</td></tr></table>", "result table contains an unclosed inline element"},
      {"<table class=result_01><tr><td>a</tr></table>", "result table contains an unclosed cell"},
      {"<table class=result_01><tr><td>a</td></tr>", "result table HTML is truncated or malformed"},
      {"<table class=result_01><tr><td>a</td></table>", "result table HTML is truncated or malformed"},
      {"<table class=result_01><tr><td>a</td></tr><table><tr><td>", "result table HTML is truncated or malformed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] {
                detail::TableRowParser parser("result_01", [](detail::Row&) {});
                html::tokenize("<html>" + c.table, parser);
              }),
              c.message)
        << c.table;
  }
}

TEST(JrEastTableRows, OnlyTargetTablesAndNotTheirNestedTables) {
  std::vector<std::string> seen;
  detail::TableRowParser parser("result_01", [&](detail::Row& row) {
    std::string line;
    for (const detail::Cell& cell : row) {
      line += cell.tag + "[" + detail::clean_text(cell.text) + "]";
      for (const auto& link : cell.links) line += "(" + link.href + "|" + link.text + ")";
      for (const auto& span : cell.spans) line += "{" + span + "}";
      for (const auto& cls : cell.classes) line += "." + cls;
    }
    seen.push_back(line);
  });
  html::tokenize(
      "<html><title>T</title><table><tr><td>outside</td></tr></table>"
      "<table class='x  result_01'><tr><th class=' a\u3000b '>h<table><tr><td>inner</td></tr></table>d</th>"
      "<td><a href='/p'> l\n1 </a><span> s </span><span> </span><span>t<b>u</b></span></td></tr>"
      "<tr><td/></tr></table><table class=result_01><tr><td>second</td></tr></table>",
      parser);
  // Pieces join as they come: the nested table's text is gone, leaving "h" and "d" side by side.
  EXPECT_EQ(seen, (std::vector<std::string>{"th[hd].a.btd[l 1 s tu](/p|l 1){s}{tu}", "td[]", "td[second]"}));
  EXPECT_EQ(parser.title(), "T");
}

TEST(JrEastSearchPage, ReadsStationsAndSkipsRowsThatAreNotStations) {
  const std::string rows =
      pages::search_row("/timetable/list0866.html", "東京（東京都）", "東京都", {"山手線", "中央線", "山手線"}) +
      pages::search_row("timetable/list0867.html", "神田 (東京都) ", " 東京都 ", {"山手線"}) +
      // Not a stable station page, another host, no link, no lines, no prefecture: skipped.
      pages::search_row("list0873.html", "F", "東京都", {"山手線"}) +
      pages::search_row("/timetable/list0866.html?x=1", "A", "東京都", {"山手線"}) +
      pages::search_row("https://example.com/timetable/list0868.html", "B", "東京都", {"山手線"}) +
      "<tr><td class=eki>C</td><td class=token>東京都</td><td class=rosen><span>山手線</span></td></tr>" +
      pages::search_row("/timetable/list0869.html", "D", "東京都", {}) +
      pages::search_row("/timetable/list0870.html", "E", "", {"山手線"}) +
      pages::search_row("/timetable/list0871.html", "（東京都）", "東京都", {"山手線"}) +
      // The same station again: kept once.
      pages::search_row("https://TIMETABLES.jreast.co.jp:443/timetable/list0866.html", "東京", "東京都", {"x"}) +
      pages::search_row("/timetable/list0872.html", "有楽町(東京都)駅", "東京都", {"山手線"});
  const std::vector<StationEntry> stations = parse_station_search_html(pages::search_page(rows), kSearch);
  const std::vector<StationEntry> expected{
      {"東京", "東京都", {"山手線", "中央線"}, "https://timetables.jreast.co.jp/timetable/list0866.html"},
      {"神田", "東京都", {"山手線"}, "https://timetables.jreast.co.jp/timetable/list0867.html"},
      {"有楽町(東京都)駅", "東京都", {"山手線"}, "https://timetables.jreast.co.jp/timetable/list0872.html"},
  };
  EXPECT_EQ(stations, expected);
  EXPECT_TRUE(parse_station_search_html(pages::search_page(""), kSearch).empty());
}

TEST(JrEastSearchPage, LimitsAndAddressRules) {
  std::string rows;
  for (int i = 0; i < 100; ++i) rows += pages::search_row("/timetable/list0866.html", "東京", "東京都", {"山手線"});
  EXPECT_EQ(parse_station_search_html(pages::search_page(rows), kSearch).size(), 1u);
  rows += pages::search_row("/timetable/list0867.html", "神田", "東京都", {"山手線"});
  EXPECT_EQ(error_of([&] { parse_station_search_html(pages::search_page(rows), kSearch); }),
            "station search returned too many results");

  const std::string base = "https://timetables.jreast.co.jp/cgi-bin/st_search.cgi";
  for (const std::string& bad :
       {base + "?mode=1&ekimei=x", base + "?ekimei=x", base + "?mode=0&mode=0&ekimei=x",
        base + "?mode=0&ekimei=a&ekimei=b", std::string("https://timetables.jreast.co.jp/x?mode=0&ekimei=a")}) {
    EXPECT_EQ(error_of([&] { parse_station_search_html(pages::search_page(""), bad); }),
              "station search URL is invalid")
        << bad;
  }
  EXPECT_NO_THROW(parse_station_search_html(pages::search_page(""), base + "?mode=0&ekimei="));
  EXPECT_EQ(error_of([&] {
              parse_station_search_html(pages::search_page(""),
                                        "http://timetables.jreast.co.jp" + std::string(SEARCH_PATH));
            }),
            "station search URL is not a JR East timetable HTTPS URL");
  EXPECT_EQ(error_of([&] { parse_station_search_html("<p>", kSearch); }),
            "JR East station search is not an HTML document");
}

TEST(JrEastStationPage, ReadsRowsWithTheirTimetablePair) {
  const std::vector<RouteEntry> routes = parse_station_page_html(
      pages::standard_station_page(), "https://TimeTables.jreast.co.jp:443/timetable/list0866.html");
  ASSERT_EQ(routes.size(), 3u);
  EXPECT_EQ(routes[0], (RouteEntry{"東京駅", "山手線", "品川・渋谷方面", pages::kStationPage, pages::kWeekdayUrl,
                                   pages::kHolidayUrl}));
  EXPECT_EQ(routes[1].direction, "上野・池袋方面");
  EXPECT_EQ(routes[2].line, "中央線快速");
}

TEST(JrEastStationPage, DriftedRowsAndPages) {
  const std::string wd = "/2603/timetable/tt0866/0866040.html";
  const std::string hd = "/2603/timetable/tt0866/0866041.html";
  const std::string good = pages::station_row("京浜東北線", "大宮方面", "/2603/timetable/tt0866/0866070.html",
                                              "/2603/timetable/tt0866/0866071.html");
  struct Case {
    std::string page;
    std::string message;  // "" when the page reads, with only `good` as its row
  };
  const Case cases[] = {
      // Skipped rows: another station's timetable, a missing link, empty texts, no direction cell.
      {pages::station_page(good + pages::station_row("山手線", "x", "/2603/timetable/tt0999/0999040.html", hd)), ""},
      {pages::station_page(good + "<tr><th>山手線</th><td>x</td><td class=weekday><a href='" + wd +
                           "'>平日</a></td></tr>"),
       ""},
      {pages::station_page(good + pages::station_row(" ", "x", wd, hd)), ""},
      {pages::station_page(good + pages::station_row("山手線", "\u3000", wd, hd)), ""},
      {pages::station_page(good + "<tr><th>山手線</th><td class='weekday'><a href='" + wd +
                           "'>平日</a></td><td class=holiday><a href='" + hd + "'>休日</a></td></tr>"),
       ""},
      {pages::station_page(good + pages::station_row("山手線", "x", "https://example.com" + wd, hd)), ""},
      // The same link twice counts once (so this row is read, and repeats `good`).
      {pages::station_page(good + "<tr><th>京浜東北線</th><td>大宮方面</td><td class=weekday><a href='" + wd +
                           "'>a</a><a href='" + wd + "'>b</a></td><td class=holiday><a href='" + hd +
                           "'>c</a></td></tr>"),
       "station page contains a duplicate line and direction"},
      {pages::station_page(
           good + "<tr><th>x</th><td>y</td><td class=weekday><a href='" + wd +
           "'>a</a><a href='/2603/timetable/tt0866/0866050.html'>b</a></td><td class=holiday><a href='" + hd +
           "'>c</a></td></tr>"),
       "station route contains ambiguous timetable links"},
      {pages::station_page(good + pages::station_row("x", "y", hd, hd)),
       "station route timetable link has the wrong day type"},
      {pages::station_page(good + pages::station_row("x", "y", wd, "/2604/timetable/tt0866/0866041.html")),
       "station route timetable links do not form a pair"},
      {pages::station_page(good + pages::station_row("x", "y", wd, "/2603/timetable/tt0866/0866051.html")),
       "station route timetable links do not form a pair"},
      {pages::station_page(good + good), "station page contains a duplicate line and direction"},
      {pages::station_page(good, "時刻表 東京駅 - JR東日本"), "station page title is not recognized"},
      {pages::station_page(good, "時刻表 駅：JR東日本"), "station page title is not recognized"},
      {pages::station_page(good, "時刻表 東京：JR東日本"), "station page title is not recognized"},
      {pages::station_page(""), "station page contains no supported timetable routes"},
      {pages::station_page(good).substr(0, pages::station_page(good).find("</table>")),
       "result table HTML is truncated or malformed"},
  };
  for (const Case& c : cases) {
    std::string message;
    try {
      const std::vector<RouteEntry> routes = parse_station_page_html(c.page, pages::kStationPage);
      ASSERT_EQ(routes.size(), 1u) << c.page;
      EXPECT_EQ(routes[0].line, "京浜東北線");
    } catch (const JrEastError& error) {
      message = error.what();
    }
    EXPECT_EQ(message, c.message) << c.page;
  }
  // A colon of either width; white space in the title collapses.
  EXPECT_EQ(
      parse_station_page_html(pages::station_page(good, "\n時刻表\u3000 新 宿駅:JR東日本 "), pages::kStationPage)[0]
          .station,
      "新 宿駅");

  std::string many;
  for (int i = 0; i < 201; ++i) many += pages::station_row("線" + std::to_string(i), "方面", wd, hd);
  EXPECT_EQ(error_of([&] { parse_station_page_html(pages::station_page(many), pages::kStationPage); }),
            "station page contains too many timetable routes");
  EXPECT_EQ(error_of([&] { parse_station_page_html(pages::station_page(good), pages::kStationPage + "?x=1"); }),
            "station page URL is not a stable station timetable page");
}

TEST(JrEastSelectRoute, CollapsedTextsMustMatchExactlyOneRow) {
  const std::vector<RouteEntry> routes = parse_station_page_html(pages::standard_station_page(), pages::kStationPage);
  EXPECT_EQ(select_route(routes, " 山手線 ", "上野・池袋方面").weekday_url, pages::kWeekdayUrl2);
  const std::vector<RouteEntry> spaced{{"東京駅", "中央線 快速", "高尾方面", "", "", ""}};
  EXPECT_EQ(select_route(spaced, "中央線  快速", "高尾方面").line, "中央線 快速");
  EXPECT_EQ(error_of([&] { select_route(routes, "山手線", "新宿方面"); }),
            "station page no longer has the selected line and direction");
  EXPECT_EQ(error_of([&] { select_route(routes, "山手", "上野・池袋方面"); }),
            "station page no longer has the selected line and direction");

  int fetched = 0;
  const RouteEntry resolved = resolve_route("https://timetables.jreast.co.jp/timetable/list0866.html", "中央線快速",
                                            "新宿・高尾方面", [&](const std::string& url) {
                                              ++fetched;
                                              EXPECT_EQ(url, pages::kStationPage);
                                              return pages::standard_station_page();
                                            });
  EXPECT_EQ(resolved.holiday_url, "https://timetables.jreast.co.jp/2603/timetable/tt0866/0866061.html");
  EXPECT_EQ(fetched, 1);
}

TEST(JrEastTextHelpers, ParentheticalsAndWhiteSpace) {
  EXPECT_EQ(detail::strip_trailing_parenthetical("東京（東京都）"), "東京");
  EXPECT_EQ(detail::strip_trailing_parenthetical("東京 (東京都) "), "東京");
  EXPECT_EQ(detail::strip_trailing_parenthetical("a(b)c(d)"), "a");
  EXPECT_EQ(detail::strip_trailing_parenthetical("東京（東京都）駅"), "東京（東京都）駅");
  EXPECT_EQ(detail::strip_trailing_parenthetical("東京)"), "東京)");
  EXPECT_EQ(detail::collapse_whitespace("\u3000a \t\n b\u00a0c  "), "a b c");
}

}  // namespace
}  // namespace kivanto::jreast
