// The timetable page grammar and the checks of one page against the chosen route.

#include "sources/jreast/jreast_timetable.hpp"

#include <gtest/gtest.h>

#include "sources/jreast/jreast_fixtures.hpp"

namespace kivanto::jreast {
namespace {

namespace pages = testing::jreast_pages;
using pages::departure;
using pages::hour_row;

TimetablePage read(const std::string& html, const std::string& day_type = "weekday") {
  return parse_timetable_html(html, day_type == "weekday" ? pages::kWeekdayUrl : pages::kHolidayUrl, "東京駅", "山手線",
                              "品川・渋谷方面", day_type);
}

std::string error_of(const std::string& html, const std::string& day_type = "weekday") {
  try {
    read(html, day_type);
  } catch (const JrEastError& error) {
    return error.what();
  }
  return "";
}

TEST(JrEastTimetable, ReadsHoursMinutesAndLeavesOutNotedDepartures) {
  const std::string rows = hour_row(5, departure("07") + departure(" 7 ") + departure("30", "data-misc=' '")) +
                           hour_row(23, departure("59") + departure("10", "data-misc='土曜運休'") + departure("41")) +
                           hour_row(0, departure("15") + departure("20", "data-misc=\"&#x3000;x\"")) +
                           hour_row(1, departure("０５"));
  const TimetablePage page = read(pages::timetable_page(rows));
  // Minutes out of order within an hour and repeats are sorted and merged.
  EXPECT_EQ(page.times, (DepartureList{307, 330, 1421, 1439, 1455, 1505}));
  EXPECT_EQ(page.conditional_count, 2);
  EXPECT_EQ(page.day_type, "weekday");
  EXPECT_EQ(page.station, "東京駅");
  EXPECT_EQ(page.source_url, pages::kWeekdayUrl);

  // Departures in rows without an hour are not departures, whatever they hold.
  const std::string extra =
      "<tr><td>" + departure("99", "") + "</td></tr><tr id='hour_5'><td>" + departure("x") + "</td></tr>";
  EXPECT_EQ(read(pages::timetable_page(rows + extra)).times.size(), 6u);
  // A heading naming the three texts in another order, among other words.
  EXPECT_NO_THROW(
      read(pages::timetable_page(hour_row(5, departure("07")), "weekday", "時刻表 品川・渋谷方面 山手線 東京駅 平日")));
  const TimetablePage holiday = read(pages::timetable_page(hour_row(6, departure("00")), "holiday"), "holiday");
  EXPECT_EQ(holiday.times, DepartureList{360});
}

TEST(JrEastTimetable, RefusesDriftedAndHostilePages) {
  const std::string ok_row = hour_row(5, departure("07"));
  const auto page_with = [&](const std::string& rows) { return pages::timetable_page(ok_row + rows); };
  struct Case {
    std::string html;
    std::string message;
  };
  std::string many;
  for (int i = 0; i < 384; ++i)
    many += departure(std::to_string(i % 60), i % 2 == 0 ? "data-misc=''" : "data-misc='x'");
  const Case cases[] = {
      // The operation-day note must be said once, with a value.
      {page_with(hour_row(6, departure("01", ""))), "departure has no unambiguous data-misc field"},
      {page_with(hour_row(6, departure("01", "data-misc"))), "departure has no unambiguous data-misc field"},
      {page_with(hour_row(6, departure("01", "data-misc='' data-misc=''"))),
       "departure has no unambiguous data-misc field"},
      {page_with(hour_row(6, departure("01", "data-misc='' DATA-MISC"))),
       "departure has no unambiguous data-misc field"},
      // Hour rows.
      {page_with("<tr id='time_x'><td></td></tr>"), "timetable contains an invalid hour row"},
      {page_with("<tr id='time_123'><td></td></tr>"), "timetable contains an invalid hour row"},
      {page_with("<tr id='time_'><td></td></tr>"), "timetable contains an invalid hour row"},
      {page_with("<tr id='time_24'><td></td></tr>"), "timetable contains an invalid hour"},
      {page_with(hour_row(5, departure("08"))), "timetable contains a duplicate hour row"},
      {page_with(hour_row(23, "") + hour_row(4, "")), "timetable hour rows are not in service-day order"},
      {page_with(hour_row(1, "") + hour_row(0, "")), "timetable hour rows are not in service-day order"},
      {pages::timetable_page(hour_row(0, "") + hour_row(5, departure("07"))),
       "timetable hour rows are not in service-day order"},
      {page_with("<tr><td><tr>"), "timetable contains nested rows"},
      {page_with("</tr>"), "timetable contains an unmatched row end"},
      {page_with("<tr id=time_6><td><div class=timetable_time data-misc><span class=minute>1</span></td></tr>"),
       "departure has no unambiguous data-misc field"},
      {page_with("<tr id=time_6><td><div class=timetable_time data-misc=''><span class=minute>1</span></td></tr>"),
       "timetable row contains an unclosed departure"},
      // Departure elements.
      {page_with(hour_row(6, "<div class='timetable_time' data-misc=''><div class='x timetable_time'></div></div>")),
       "timetable contains nested departures"},
      {page_with(hour_row(
           6, "<div class=timetable_time data-misc=''><span class=minute><span class=minute>1</span></span></div>")),
       "departure contains nested minute fields"},
      {page_with(hour_row(
           6, "<div class=timetable_time data-misc=''><span class=minute>1</span><span class=minute>2</span></div>")),
       "departure contains multiple minute fields"},
      {page_with(hour_row(6, "<div class=timetable_time data-misc=''><span class=minute>1</div>")),
       "departure contains an unclosed minute field"},
      {page_with(hour_row(6, "<div class=timetable_time data-misc=''>1</div>")), "departure has no valid minute field"},
      {page_with(hour_row(6, departure(""))), "departure has no valid minute"},
      {page_with(hour_row(6, departure("1 2"))), "departure has no valid minute"},
      {page_with(hour_row(6, departure("007"))), "departure has no valid minute"},
      {page_with(hour_row(6, departure("-1"))), "departure has no valid minute"},
      {page_with(hour_row(6, departure("60"))), "departure contains an invalid minute"},
      // Limits: 384 elements pass, the 385th fails even when it would be left out.
      {pages::timetable_page(hour_row(5, many)), ""},
      {pages::timetable_page(hour_row(5, many + departure("07", "data-misc='x'"))),
       "timetable contains too many departures"},
      // Page-level checks.
      {pages::timetable_page(hour_row(5, departure("07", "data-misc='x'"))),
       "timetable contains no ordinary departures"},
      {pages::timetable_page(""), "timetable contains no ordinary departures"},
      {pages::timetable_page(ok_row, "holiday"), "timetable page day type is missing or ambiguous"},
      {page_with("") + "<h3 class='weekday holiday'>", "timetable page day type is missing or ambiguous"},
      {page_with("") + "<h3 class=weekday>", "timetable page day type is missing or ambiguous"},
      {pages::timetable_page(ok_row, "weekday", "東京駅 山手線 上野・池袋方面"),
       "timetable heading does not match the selected route"},
      {page_with("") + "<h2>東京駅 山手線 品川・渋谷方面（平日）</h2>",
       "timetable heading does not match the selected route"},
      {"<html><title>東京駅 時刻表：JR東日本</title><h2>東京駅 山手線 品川・渋谷方面</h2><h3 "
       "class=weekday></h3><table>" +
           ok_row + "</table>",
       "timetable page title is not recognized"},
      {"<html><title>時刻表 東京駅 山手線 品川・渋谷方面 平日:JR東日本</title><h2>東京駅 山手線 品川・渋谷方面</h2><h3 "
       "class=weekday></h3><table>" +
           ok_row + "</table>",
       "timetable page title is not recognized"},
      // Truncation and bytes.
      {page_with("").substr(0, page_with("").find("</td></tr>")), "timetable HTML is truncated or malformed"},
      {page_with("") + "<h2>open", "timetable HTML is truncated or malformed"},
      {page_with("") + "\xc3\x28", "JR East timetable page is not UTF-8"},
      {page_with("") + std::string(MAX_HTML_BYTES, ' '), "JR East timetable page is empty or too large"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.html), c.message) << c.html.substr(0, 600);
}

TEST(JrEastTimetable, AddressAndDayTypeAreCheckedBeforeReading) {
  const std::string html = pages::timetable_page(hour_row(5, departure("07")));
  const auto error = [&](const std::string& url, const std::string& day_type) {
    try {
      parse_timetable_html(html, url, "東京駅", "山手線", "品川・渋谷方面", day_type);
    } catch (const JrEastError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(error(pages::kHolidayUrl, "weekday"), "timetable URL and day type disagree");
  EXPECT_EQ(error(pages::kWeekdayUrl, "saturday"), "day type must be weekday or holiday");
  EXPECT_EQ(error(pages::kStationPage, "weekday"), "timetable URL does not identify a classic JR East timetable");
  EXPECT_EQ(error("https://TIMETABLES.jreast.co.jp:443/2603/timetable/tt0866/0866040.html", "weekday"), "");
  // The expected texts must not be empty.
  EXPECT_THROW(parse_timetable_html(html, pages::kWeekdayUrl, "東京駅", " ", "品川・渋谷方面", "weekday"), JrEastError);
}

}  // namespace
}  // namespace kivanto::jreast
