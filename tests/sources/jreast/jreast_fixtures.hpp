#pragma once
// Small pages shaped like JR East's station search, station pages and timetable pages, written
// for these tests (no page of the site is copied). Builders take the parts a test wants to bend,
// so that drifted and hostile variants stay one line each.

#include <string>
#include <vector>

namespace kivanto::testing::jreast_pages {

inline const std::string kStationPage = "https://timetables.jreast.co.jp/timetable/list0866.html";
inline const std::string kWeekdayUrl = "https://timetables.jreast.co.jp/2603/timetable/tt0866/0866040.html";
inline const std::string kHolidayUrl = "https://timetables.jreast.co.jp/2603/timetable/tt0866/0866041.html";
inline const std::string kWeekdayUrl2 = "https://timetables.jreast.co.jp/2603/timetable/tt0866/0866050.html";
inline const std::string kHolidayUrl2 = "https://timetables.jreast.co.jp/2603/timetable/tt0866/0866051.html";

inline std::string page(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head>\n<body>\n" + body + "\n</body></html>\n";
}

// One result row of a search.
inline std::string search_row(const std::string& href, const std::string& name, const std::string& prefecture,
                              const std::vector<std::string>& lines) {
  std::string spans;
  for (const std::string& line : lines) spans += "<span>" + line + "</span> ";
  return "<tr><td class=\"eki\"><a href=\"" + href + "\">" + name + "</a></td><td class=\"token\">" + prefecture +
         "</td><td class=\"rosen\">" + spans + "</td></tr>\n";
}

inline std::string search_page(const std::string& rows) {
  return page(
      "駅名で探す：JR東日本",
      "<table class=\"result_01 list\"><tr><th>駅名</th><th>都道府県</th><th>路線</th></tr>\n" + rows + "</table>");
}

// One line-and-direction row of a station page.
inline std::string station_row(const std::string& line, const std::string& direction, const std::string& weekday_href,
                               const std::string& holiday_href) {
  return "<tr><th class=\"line\">" + line + "</th><td class=\"direction\">" + direction +
         "</td><td class=\"weekday\"><a href=\"" + weekday_href + "\">平日</a></td><td class=\"holiday\"><a href=\"" +
         holiday_href + "\">土曜・休日</a></td></tr>\n";
}

inline std::string station_page(const std::string& rows, const std::string& title = "時刻表 東京駅：JR東日本") {
  return page(title,
              "<h1>東京駅</h1>\n<table class=\"result_02\"><tr><th class=\"rosen\">路線</th><th>方面</th>"
              "<th>平日</th><th>土曜・休日</th></tr>\n" +
                  rows + "</table>");
}

// The standard station page: Yamanote in two directions, Chuo Rapid in one.
inline std::string standard_station_page() {
  return station_page(station_row("山手線", "品川・渋谷方面", "/2603/timetable/tt0866/0866040.html",
                                  "../2603/timetable/tt0866/0866041.html") +
                      station_row("山手線", "上野・池袋方面", "/2603/timetable/tt0866/0866050.html",
                                  "/2603/timetable/tt0866/0866051.html") +
                      station_row("中央線快速", "新宿・高尾方面", "/2603/timetable/tt0866/0866060.html",
                                  "/2603/timetable/tt0866/0866061.html"));
}

// One departure element.
inline std::string departure(const std::string& minute, const std::string& misc = "data-misc=\"\"") {
  return "<div class=\"timetable_time\" " + misc + "><span class=\"minute\">" + minute +
         "</span><span class=\"train\">品</span></div>";
}

// One hour row with its departures.
inline std::string hour_row(int hour, const std::string& departures) {
  return "<tr id=\"time_" + std::to_string(hour) + "\"><th>" + std::to_string(hour) + "</th><td>" + departures +
         "</td></tr>\n";
}

inline std::string timetable_page(const std::string& rows, const std::string& day_type = "weekday",
                                  const std::string& heading = "東京駅 山手線 品川・渋谷方面") {
  const std::string day = day_type == "weekday" ? "平日" : "土曜・休日";
  return page("時刻表 " + heading + " " + day + "：JR東日本", "<h2>" + heading + "</h2>\n<h3 class=\"" + day_type +
                                                                  "\">" + day + "</h3>\n<table class=\"result_03\">" +
                                                                  rows + "</table>");
}

}  // namespace kivanto::testing::jreast_pages
