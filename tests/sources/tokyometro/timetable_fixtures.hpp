#pragma once
// Station timetables for the Tokyo Metro tests: the text the grammar reads, and PDFs drawn from
// that text by make_timetable_pdf.py (python3-cairo with Noto CJK), so every fixture, hostile ones
// included, is made from lines the test controls.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivanto::testing::tokyometro {

inline const std::string URL_G01 = "https://www.tokyometro.jp/station/timetable/pdf/202503/G01.pdf";
inline const std::string URL_MB03 = "https://www.tokyometro.jp/station/timetable/pdf/202503/Mb03.pdf";

// One schedule section as it comes out of the extractor.
struct SectionSpec {
  std::string day = "平日";  // or "土休日"
  std::string direction = "A";
  std::string revision = "2025年3月改正";
  std::string line = "銀座線";
  std::string numbering = "G01";
  std::string station = "渋谷";
  std::vector<std::string> annotations = {"各駅停車", "浅草方面"};  // between header and rows
  std::vector<std::string> rows;                                    // empty: twenty standard rows
  std::vector<std::string> footer = {"◆印は当駅始発"};              // after the rows
  bool hour_column = false;                                         // the printed 5..23, 0 column before the header
  double wide_space_gap = 0;  // an ideographic space printed as a gap of this many ems; 0: its glyph

  std::string header() const;
  // Every line of the section in extractor order.
  std::vector<std::string> lines() const;
};

// Twenty rows "MM MM MM" for hours 5..23, 0; `shift` varies them between sections.
std::vector<std::string> standard_rows(int shift = 0);

// The departures standard_rows(shift) stand for (minutes after midnight of the service day).
std::vector<int> standard_departures(int shift = 0);

// A main-line station: directions A (浅草方面) and B (渋谷方面), weekday and holiday each.
std::vector<SectionSpec> main_line_sections(bool hour_column = false);

// The sections joined into one text, one line feed between lines.
std::string timetable_text(const std::vector<SectionSpec>& sections);

// Draws the pages (two sections side by side per page) and returns the PDF bytes.
std::string make_timetable_pdf(const std::vector<std::vector<SectionSpec>>& pages);

// Draws the raw description ({"pages": [[block, ...], ...]}, see the script).
std::string draw_pdf(const nlohmann::json& spec);

// The typical station file: page 1 direction A, page 2 direction B.
std::string two_page_pdf(bool hour_column = false);

// qpdf re-writes the file encrypted (AES-256) with these passwords.
std::string encrypt_pdf(const std::string& pdf, const std::string& user_password, const std::string& owner_password);

}  // namespace kivanto::testing::tokyometro
