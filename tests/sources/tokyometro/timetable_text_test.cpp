// The line grammar of the extracted text: sections, hour layouts, minute rows and every
// cross-check, each refusal with its exact message.
#include <functional>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "support/failure.hpp"
#include "sources/tokyometro/timetable_fixtures.hpp"
#include "sources/tokyometro/timetable_pdf.hpp"

namespace kivanto::tokyometro {
namespace {

using testing::tokyometro::main_line_sections;
using testing::tokyometro::SectionSpec;
using testing::tokyometro::standard_departures;
using testing::tokyometro::standard_rows;
using testing::tokyometro::timetable_text;
using testing::tokyometro::URL_G01;
using testing::tokyometro::URL_MB03;

std::string refusal(const std::string& text, const std::string& url = URL_G01) {
  return testing::failure_of<TokyoMetroError>([&] { parse_extracted_text(text, url); });
}

TEST(TokyoMetroText, MainLineFileGivesBothDirectionsInBothLayouts) {
  for (const bool hour_column : {false, true}) {
    const TimetablePdf pdf = parse_extracted_text(timetable_text(main_line_sections(hour_column)), URL_G01);
    EXPECT_EQ(pdf.station, "渋谷");
    EXPECT_EQ(pdf.line, "銀座線");
    EXPECT_EQ(pdf.numbering, "G01");
    EXPECT_EQ(pdf.source_revision, "202503");
    EXPECT_EQ(pdf.revision, "202503");
    EXPECT_EQ(pdf.source_url, URL_G01);
    ASSERT_EQ(pdf.directions.size(), 2U);
    EXPECT_EQ(pdf.directions[0], (DirectionTimetable{"A", "浅草方面", standard_departures(0), standard_departures(1)}));
    EXPECT_EQ(pdf.directions[1], (DirectionTimetable{"B", "渋谷方面", standard_departures(2), standard_departures(3)}));
    EXPECT_EQ(pdf.select_direction("B").label, "渋谷方面");
  }
}

TEST(TokyoMetroText, CleaningSplittingAndDigits) {
  EXPECT_EQ(detail::clean_line("\u3000 浅草\u00a0\t 方面  "), "浅草 方面");
  // Every Unicode line boundary separates lines; blank lines vanish.
  std::vector<SectionSpec> sections = main_line_sections();
  std::string text = timetable_text(sections);
  for (const std::string separator : {"\r\n", "\r", "\u2028", "\u2029", "\x0b", "\x0c", "\u0085"}) {
    std::string changed;
    for (const char c : text) {
      if (c == '\n')
        changed += separator + "\u3000\n";
      else
        changed += c;
    }
    EXPECT_EQ(parse_extracted_text(changed, URL_G01).directions[0].weekday, standard_departures(0)) << separator;
  }
  // Full-width digits in minutes and header are read by value; the first digit of two is ASCII.
  sections[0].revision = "２０２５年３月改正";
  sections[0].rows = standard_rows(0);
  sections[0].rows[19] = "10 2５";
  const TimetablePdf pdf = parse_extracted_text(timetable_text(sections), URL_G01);
  EXPECT_EQ(pdf.directions[0].weekday.back(), 1465);
  EXPECT_EQ(pdf.directions[0].weekday[pdf.directions[0].weekday.size() - 2], 1450);  // the 0 row's 10
  EXPECT_FALSE(detail::minute_row("５0"));
  EXPECT_FALSE(detail::minute_row("60"));
  EXPECT_FALSE(detail::minute_row("5 -"));
  EXPECT_EQ(detail::minute_row("0 05 59"), (std::vector<int>{0, 5, 59}));
}

TEST(TokyoMetroText, HeaderGrammarTakesOnlyWholeLines) {
  const auto header = detail::match_header("2025年4月改正_丸ノ内線_Mb03_中野新橋駅_土休日_ZA");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->revision, "202504");
  EXPECT_EQ(header->station, "中野新橋");
  EXPECT_EQ(header->direction, "ZA");
  for (const char* near_miss : {
           "x2025年3月改正_銀座線_G01_渋谷駅_平日_A",   // something before
           "2025年3月改正_銀座線_G01_渋谷駅_平日_A ",   // after (never after cleaning, but as a line)
           "2025年3月改正_銀座線_G01_渋谷駅_平日_C",    // direction
           "2025年3月改正_銀座線_G1_渋谷駅_平日_A",     // code
           "2025年3月改正_銀座線_G01_渋谷_平日_A",      // no 駅
           "2025年3月改正_銀座線_G01_渋谷駅_日曜_A",    // day word
           "25年3月改正_銀座線_G01_渋谷駅_平日_A",      // two-digit year
           "2025年123月改正_銀座線_G01_渋谷駅_平日_A",  // three-digit month
           "2025年3月改正__G01_渋谷駅_平日_A",          // empty line name
           "2025年3月改正_銀座線_G01_渋谷駅_平日_A_B",  // extra piece
           "2025年3月改正_一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一_G01_渋谷駅_平日_A",
       }) {
    EXPECT_FALSE(detail::match_header(near_miss)) << near_miss;
  }
}

struct Refusal {
  const char* name;
  std::function<void(std::vector<SectionSpec>&)> change;
  const char* message;
};

TEST(TokyoMetroText, EveryRefusalHasItsMessage) {
  const std::vector<Refusal> cases = {
      {"three headers", [](auto& s) { s.pop_back(); },
       "timetable PDF must contain two or four complete schedule sections"},
      {"near-miss header", [](auto& s) { s[3].station = "渋谷_"; },
       "timetable PDF must contain two or four complete schedule sections"},
      {"shuffled hour column",
       [](auto& s) {
         s[0].annotations.clear();
         s[1].hour_column = false;
         s[0].footer = {"注", "7",  "6",  "5",  "8",  "9",  "10", "11", "12", "13", "14",
                        "15", "16", "17", "18", "19", "20", "21", "22", "23", "0"};
       },
       "section hour column must be the ordered 5 through 0 set"},
      {"no minute rows",
       [](auto& s) {
         s[0].rows = {"-"};
         s[0].footer.clear();
       },
       "section has no minute rows"},
      {"19 rows at the end",
       [](auto& s) {
         s[3].rows = standard_rows();
         s[3].rows.pop_back();
         s[3].footer.clear();
       },
       "section minute rows are truncated"},
      {"21 rows",
       [](auto& s) {
         s[0].rows = standard_rows();
         s[0].rows.push_back("30");
       },
       "section minute rows must be an isolated run of exactly 20 rows"},
      {"next hour column right after the rows",
       [](auto& s) {
         s[0].footer.clear();
         s[1].hour_column = true;
       },
       "section minute rows must be an isolated run of exactly 20 rows"},
      {"two labels",
       [](auto& s) {
         s[0].annotations = {"浅草方面", "上野方面"};
       },
       "section contains ambiguous direction labels"},
      {"an hour without departures",
       [](auto& s) {
         s[0].rows = standard_rows();
         s[0].rows[3] = "-";
       },
       "section minute rows are malformed or incomplete"},
      {"unsorted minutes",
       [](auto& s) {
         s[0].rows = standard_rows();
         s[0].rows[0] = "5 03";
       },
       "minutes within an hour must be sorted and unique"},
      {"repeated minute",
       [](auto& s) {
         s[0].rows = standard_rows();
         s[0].rows[0] = "05 5";
       },
       "minutes within an hour must be sorted and unique"},
      {"too many departures",
       [](auto& s) { s[0].rows.assign(20, "00 03 06 09 12 15 18 21 24 27 30 33 36 39 42 45 48 51 54 57"); },
       "section has no departures or too many departures"},
      {"month 13", [](auto& s) { s[0].revision = "2025年13月改正"; }, "revision is outside the supported YYYYMM range"},
      {"mixed layouts", [](auto& s) { s[0].hour_column = true; },
       "schedule sections use inconsistent hour-column layouts"},
      {"disagreeing stations", [](auto& s) { s[2].station = "表参道"; },
       "schedule sections disagree on station, line, or numbering"},
      {"other station code",
       [](auto& s) {
         for (auto& x : s) x.numbering = "G02";
       },
       "PDF contents belong to a different station numbering"},
      {"newer revision",
       [](auto& s) {
         s[1].revision = "2025年4月改正";
         s[3].revision = "2025年4月改正";
       },
       "PDF contents have a revision newer than the PDF edition"},
      {"wrong line name",
       [](auto& s) {
         for (auto& x : s) x.line = "日比谷線";
       },
       "PDF line name does not match its station numbering"},
      {"branch letter on a main line", [](auto& s) { s[0].direction = "ZA"; },
       "main-line PDF has an invalid branch direction identifier"},
      {"duplicate section",
       [](auto& s) {
         s[2].direction = "A";
         s[3].direction = "A";
         s[3].day = "平日";
       },
       "timetable PDF contains a duplicate schedule section"},
      {"two weekday sections",
       [](auto& s) {
         s.erase(s.begin() + 3);
         s.erase(s.begin() + 1);
       },
       "schedule section revisions disagree within a service day"},
      {"weekday revisions differ", [](auto& s) { s[2].revision = "2024年10月改正"; },
       "schedule section revisions disagree within a service day"},
      {"incomplete pairs",
       [](auto& s) {
         s.erase(s.begin() + 3);
         s.erase(s.begin());
       },
       "timetable PDF does not contain complete weekday and holiday direction pairs"},
      {"only direction A", [](auto& s) { s.resize(2); }, "main-line timetable PDF must contain both directions"},
      {"different labels", [](auto& s) { s[1].annotations = {"上野方面"}; },
       "direction label is missing or inconsistent"},
      {"no label",
       [](auto& s) {
         s[2].annotations = {"各駅停車"};
         s[3].annotations = {};
       },
       "direction label is missing or inconsistent"},
  };
  for (const Refusal& entry : cases) {
    std::vector<SectionSpec> sections = main_line_sections();
    entry.change(sections);
    EXPECT_EQ(refusal(timetable_text(sections)), entry.message) << entry.name;
  }
  EXPECT_EQ(refusal(" \u3000\n\n"), "timetable PDF contains no usable text");
  EXPECT_EQ(refusal(std::string(1000001, '1')), "extracted timetable text is too large");
  EXPECT_EQ(refusal(timetable_text(main_line_sections()), "https://www.tokyometro.jp/x.pdf"),
            "PDF URL is not an official timetable PDF URL");
}

TEST(TokyoMetroText, RevisionsMayDifferBetweenDaysAndLabelsMayBeOneSided) {
  std::vector<SectionSpec> sections = main_line_sections();
  sections[1].revision = sections[3].revision = "2024年10月改正";
  sections[1].annotations = {"各駅停車"};  // the weekday label stands for both
  const TimetablePdf pdf = parse_extracted_text(timetable_text(sections), URL_G01);
  EXPECT_EQ(pdf.revision, "202503");
  EXPECT_EQ(pdf.directions[0].label, "浅草方面");
}

TEST(TokyoMetroText, BranchFiles) {
  std::vector<SectionSpec> sections = main_line_sections();
  for (SectionSpec& section : sections) {
    section.line = "丸ノ内線";
    section.numbering = "Mb03";
    section.station = "中野新橋";
    section.direction = "Z" + section.direction;
  }
  EXPECT_EQ(parse_extracted_text(timetable_text(sections), URL_MB03).directions.size(), 2U);
  sections.resize(2);  // only ZA for both days
  const TimetablePdf one = parse_extracted_text(timetable_text(sections), URL_MB03);
  ASSERT_EQ(one.directions.size(), 1U);
  EXPECT_EQ(one.directions[0].direction, "A");
  EXPECT_EQ(std::string(one.select_direction("A").label), "浅草方面");
  try {
    (void)one.select_direction("B");
    ADD_FAILURE();
  } catch (const TokyoMetroError& error) {
    EXPECT_STREQ(error.what(), "selected direction is absent from timetable PDF");
  }
  EXPECT_THROW((void)select_direction(&one, "ZA"), TokyoMetroError);
  try {
    (void)select_direction(nullptr, "A");
    ADD_FAILURE();
  } catch (const TokyoMetroError& error) {
    EXPECT_STREQ(error.what(), "timetable must be a parsed Tokyo Metro PDF");
  }
  sections[0].direction = "A";
  EXPECT_EQ(refusal(timetable_text(sections), URL_MB03), "Marunouchi branch PDF has invalid direction identifiers");
}

}  // namespace
}  // namespace kivanto::tokyometro
