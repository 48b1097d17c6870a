/*
 * Checks which JR East addresses are accepted as station pages and timetables, and that accepted
 * spellings come back in one canonical form. Validation runs in two stages with a message for
 * each: first the origin (scheme, host, port, no user, fragment or stray characters), then the
 * shape of the path and query. The refusal tables expect the origin message wherever the origin is
 * wrong and the page or shape message otherwise. Further tests cover the pieces cut from an
 * address and the optional check that a timetable belongs to a given station page.
 */
#include "sources/jreast/jreast_addresses.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/failure.hpp"

namespace kivanto {
namespace {

using testing::failure_of;

using Case = testing::TextCase;

// Both constants are already canonical and name station 0866, so they serve as input and as
// expected result, and as a matching pair of station page and timetable.
constexpr const char* kStation = "https://timetables.jreast.co.jp/timetable/list0866.html";
constexpr const char* kTimetable = "https://timetables.jreast.co.jp/2603/timetable/tt0866/0866010.html";

// Case in the scheme and host is folded and an explicit port 443 is dropped, so different
// spellings of one page can be compared as plain text.
TEST(JrEastStationPage, AcceptsAndCanonicalises) {
  const std::vector<Case> cases = {
      {kStation, kStation},
      {"https://TIMETABLES.JREAST.CO.JP:443/timetable/list0866.html", kStation},
      {"HTTPS://Timetables.Jreast.Co.Jp/timetable/list0866.html", kStation},
  };
  for (const auto& c : cases) EXPECT_EQ(jreast::validate_station_page_url(c.input), c.expected) << c.input;
}

TEST(JrEastStationPage, RefusesHostileShapes) {
  const std::string origin_error = "station page URL is not a JR East timetable HTTPS URL";
  const std::string page_error = "station page URL is not a stable station timetable page";
  // Nothing is trimmed: a space at either end, a tab inside, a newline or a DEL character fails
  // the origin stage. An empty fragment or query is refused as well, so a lone "#" or "?" matters.
  // The page stage wants /timetable/list, four ASCII digits and .html in exactly that case, hence
  // the rows with three digits, five digits, a letter and full-width digits.
  const std::vector<Case> cases = {
      {"", origin_error},
      {std::string(" ") + kStation, origin_error},
      {std::string(kStation) + " ", origin_error},
      {std::string(kStation) + "\xE3\x80\x80", origin_error},  // ideographic space at the end
      {"https://timetables.jreast.co.jp/time\ttable/list0866.html", origin_error},
      {"https://timetables.jreast.co.jp/timetable/list0866.html\x7f", origin_error},
      {"https://timetables.jreast.co.jp/timetable/list0866.html\n", origin_error},
      {std::string(kStation) + "#top", origin_error},
      {std::string(kStation) + "#", origin_error},
      {"http://timetables.jreast.co.jp/timetable/list0866.html", origin_error},
      {"//timetables.jreast.co.jp/timetable/list0866.html", origin_error},
      {"/timetable/list0866.html", origin_error},
      {"https://user@timetables.jreast.co.jp/timetable/list0866.html", origin_error},
      {"https://:secret@timetables.jreast.co.jp/timetable/list0866.html", origin_error},
      {"https://timetables.jreast.co.jp:444/timetable/list0866.html", origin_error},
      {"https://timetables.jreast.co.jp:https/timetable/list0866.html", origin_error},
      {"https://timetables.jreast.co.jp:99999/timetable/list0866.html", origin_error},
      {"https://timetables.jreast.co.jp.example.com/timetable/list0866.html", origin_error},
      {"https://example.com/timetables.jreast.co.jp/timetable/list0866.html", origin_error},
      {"https://[timetables.jreast.co.jp]/timetable/list0866.html", origin_error},
      {"https://[::1]/timetable/list0866.html", origin_error},
      {"https://[timetables.jreast.co.jp/timetable/list0866.html", origin_error},
      {std::string(kStation) + "?x=1", page_error},
      {std::string(kStation) + "?", page_error},
      {"https://timetables.jreast.co.jp", page_error},
      {"https://timetables.jreast.co.jp/", page_error},
      {"https://timetables.jreast.co.jp//timetable/list0866.html", page_error},
      {"https://timetables.jreast.co.jp/timetable/list0866.html/", page_error},
      {"https://timetables.jreast.co.jp/timetable%2Flist0866.html", page_error},
      {"https://timetables.jreast.co.jp/timetable/list086.html", page_error},
      {"https://timetables.jreast.co.jp/timetable/list08666.html", page_error},
      {"https://timetables.jreast.co.jp/timetable/LIST0866.html", page_error},
      {"https://timetables.jreast.co.jp/timetable/list08a6.html", page_error},
      {"https://timetables.jreast.co.jp/timetable/"
       "list\xEF\xBC\x90\xEF\xBC\x98\xEF\xBC\x96\xEF\xBC\x96.html",
       page_error},  // full-width digits
      {kTimetable, page_error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of<JrEastError>([&] { jreast::validate_station_page_url(c.input); }), c.expected) << c.input;
  }
}

TEST(JrEastStationPage, StationIdentifier) {
  // The identifier is the four digits of the page name, and the address goes through the station
  // page rules first, so a timetable address fails with the page message.
  EXPECT_EQ(jreast::station_identifier("https://TIMETABLES.jreast.co.jp/timetable/list1039.html"), "1039");
  EXPECT_EQ(failure_of<JrEastError>([] { jreast::station_identifier(kTimetable); }),
            "station page URL is not a stable station timetable page");
}

TEST(JrEastOriginRule, KeepsTheQueryForTheCaller) {
  // The origin rule alone leaves path and query to the caller: the query is returned still
  // percent-encoded. The second argument is the label that opens the message, as the refusal below
  // shows.
  const url::SplitUrl parts = jreast::validate_origin_url(
      "https://timetables.jreast.co.jp/cgi-bin/st_search.cgi?mode=0&ekimei=%E6%9D%B1", "station search URL");
  EXPECT_EQ(parts.path, "/cgi-bin/st_search.cgi");
  EXPECT_EQ(parts.query, "mode=0&ekimei=%E6%9D%B1");
  EXPECT_EQ(failure_of<JrEastError>(
                [] { jreast::validate_origin_url(" https://timetables.jreast.co.jp/", "station search URL"); }),
            "station search URL is not a JR East timetable HTTPS URL");
}

TEST(JrEastTimetable, AcceptsAndCanonicalises) {
  // The last row uses the upper ends of the ranges: month 12 in 9912, and 0001991 made of station
  // 0001, number 99 and day 1.
  const std::vector<Case> cases = {
      {kTimetable, kTimetable},
      {"https://Timetables.JREAST.co.jp:443/2603/timetable/tt0866/0866010.html", kTimetable},
      {"https://timetables.jreast.co.jp/9912/timetable/tt0001/0001991.html",
       "https://timetables.jreast.co.jp/9912/timetable/tt0001/0001991.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(jreast::validate_timetable_url(c.input), c.expected) << c.input;
  // With a station page as second argument the stations must agree. That page is canonicalised
  // before use, so the mixed-case spelling with port 443 in the next check is accepted too.
  EXPECT_EQ(jreast::validate_timetable_url(kTimetable, std::string_view(kStation)), kTimetable);
  EXPECT_EQ(jreast::validate_timetable_url(
                kTimetable, std::string_view("https://TIMETABLES.jreast.co.jp:443/timetable/list0866.html")),
            kTimetable);
}

TEST(JrEastTimetable, RefusesWhatIsNotAClassicTimetable) {
  const std::string origin_error = "timetable URL is not a JR East timetable HTTPS URL";
  const std::string shape_error = "timetable URL does not identify a classic JR East timetable";
  const std::string base = "https://timetables.jreast.co.jp";
  // The path repeats itself, and the copies must agree: directory tt0866 needs a file name that
  // starts with 0866, so 0867010 is refused. The last digit is the day, where 0 and 1 pass and 2
  // does not. The row tt086/086010 agrees with itself but is refused because a station has four
  // digits. The first four digits end in a month, so 2600 and 2613 fail.
  const std::vector<Case> cases = {
      {" " + std::string(kTimetable), origin_error},
      {base + "/2603/timetable/tt0866/\t0866010.html", origin_error},
      {std::string(kTimetable) + "#x", origin_error},
      {"https://timetables.jreast.co.jp:444/2603/timetable/tt0866/0866010.html", origin_error},
      {"https://a@timetables.jreast.co.jp/2603/timetable/tt0866/0866010.html", origin_error},
      {base + "/2613/timetable/tt0866/0866010.html", shape_error},  // month 13
      {base + "/2600/timetable/tt0866/0866010.html", shape_error},  // month 00
      {base + "/2603/timetable/tt0866/0867010.html", shape_error},  // schedule of another station
      {base + "/2603/timetable/tt0866/0866012.html", shape_error},  // day 2
      {base + "/2603/timetable/tt0866/086601.html", shape_error},
      {base + "/260/timetable/tt0866/0866010.html", shape_error},
      {base + "/2603/timetable/tt086/086010.html", shape_error},
      {base + "/2603/timetable/tt0866/0866010.htm", shape_error},
      {base + "/2603/timetable/tt0866%2F0866010.html", shape_error},
      {base + "//2603/timetable/tt0866/0866010.html", shape_error},
      {base + "/2603/timetable/tt0866/0866010.html/", shape_error},
      {base + "/2603/Timetable/tt0866/0866010.html", shape_error},
      {base + "/26a3/timetable/tt0866/0866010.html", shape_error},
      {std::string(kTimetable) + "?date=20260401", shape_error},
      {kStation, shape_error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of<JrEastError>([&] { jreast::validate_timetable_url(c.input); }), c.expected) << c.input;
  }
}

// These cases fix the order of the checks: the timetable, then the station page, then whether both
// name the same station. The string_view built on a temporary string is valid during the call
// because the temporary lives until the end of the full expression.
TEST(JrEastTimetable, ChecksTheStationPage) {
  // list0867.html is a valid station page in itself; only its number differs from the 0866 in the
  // timetable.
  EXPECT_EQ(failure_of<JrEastError>([] {
              jreast::validate_timetable_url(
                  kTimetable, std::string_view("https://timetables.jreast.co.jp/timetable/list0867.html"));
            }),
            "timetable URL belongs to a different station");
  // The station page's own failures come through unchanged.
  EXPECT_EQ(failure_of<JrEastError>(
                [] { jreast::validate_timetable_url(kTimetable, std::string_view(std::string(kStation) + "?x=1")); }),
            "station page URL is not a stable station timetable page");
  EXPECT_EQ(failure_of<JrEastError>([] {
              jreast::validate_timetable_url(kTimetable, std::string_view("http://timetables.jreast.co.jp/"));
            }),
            "station page URL is not a JR East timetable HTTPS URL");
  // The timetable itself is judged first.
  EXPECT_EQ(failure_of<JrEastError>([] {
              // Both arguments are unusable here, month 13 and a text that is no address, and the
              // timetable's message wins.
              jreast::validate_timetable_url("https://timetables.jreast.co.jp/2613/timetable/tt0866/0866010.html",
                                             std::string_view("nonsense"));
            }),
            "timetable URL does not identify a classic JR East timetable");
}

TEST(JrEastTimetable, Parts) {
  // The file name 0866021 splits into schedule 086602 and day 1. The schedule keeps the station's
  // four digits in front, so it is not just the number 02.
  const auto parts = jreast::timetable_parts("https://TIMETABLES.jreast.co.jp/2603/timetable/tt0866/0866021.html");
  EXPECT_EQ(parts.revision, "2603");
  EXPECT_EQ(parts.station_id, "0866");
  EXPECT_EQ(parts.schedule, "086602");
  EXPECT_EQ(parts.day, "1");
  // Splitting applies the timetable shape rule too, so a station page address fails rather than
  // giving empty parts.
  EXPECT_EQ(failure_of<JrEastError>([] { jreast::timetable_parts(kStation); }),
            "timetable URL does not identify a classic JR East timetable");
}

}  // namespace
}  // namespace kivanto
