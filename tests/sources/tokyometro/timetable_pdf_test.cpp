// Whole PDFs drawn by the fixture script: what the extractor yields from well-formed files, and
// how damaged, locked, oversized and malformed files are refused.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "support/failure.hpp"
#include "sources/tokyometro/timetable_fixtures.hpp"
#include "sources/tokyometro/timetable_pdf.hpp"

namespace kivanto::tokyometro {
namespace {

namespace fx = testing::tokyometro;
using fx::SectionSpec;

std::string refusal(const std::function<void()>& action) { return testing::failure_of<TokyoMetroError>(action); }

std::string pdf_refusal(const std::string& pdf, const std::string& url = fx::URL_G01) {
  return refusal([&] { parse_timetable_pdf(pdf, url); });
}

class TokyoMetroPdf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inferred_ = new std::string(fx::two_page_pdf(false));
    explicit_ = new std::string(fx::two_page_pdf(true));
  }
  static void TearDownTestSuite() {
    delete inferred_;
    delete explicit_;
  }
  static std::string* inferred_;
  static std::string* explicit_;
};
std::string* TokyoMetroPdf::inferred_ = nullptr;
std::string* TokyoMetroPdf::explicit_ = nullptr;

TEST_F(TokyoMetroPdf, ReadingOrderGivesTheGrammarsLinesInBothLayouts) {
  for (const bool hour_column : {false, true}) {
    const std::string& pdf = hour_column ? *explicit_ : *inferred_;
    const std::vector<SectionSpec> sections = fx::main_line_sections(hour_column);
    // The extracted text has exactly the lines the sections print, in the order they print them.
    const detail::CleanLines extracted = detail::clean_lines(detail::extract_pdf_text(pdf));
    std::vector<std::string> expected;
    for (const SectionSpec& section : sections) {
      for (const std::string& line : section.lines()) expected.push_back(line);
    }
    EXPECT_EQ(std::vector<std::string>(extracted.lines.begin(), extracted.lines.end()), expected) << hour_column;
    EXPECT_EQ(parse_timetable_pdf(pdf, fx::URL_G01), parse_extracted_text(fx::timetable_text(sections), fx::URL_G01));
  }
}

TEST_F(TokyoMetroPdf, ALabelWithAWideSpaceStaysOneLine) {
  // "新木場　方面" with the ideographic space as its glyph, or as a gap with no glyph at all:
  // reading order alone breaks the line at a gap of one and a half ems.
  for (const double gap : {0.0, 1.0, 1.5, 2.5}) {
    std::vector<SectionSpec> sections = fx::main_line_sections();
    for (SectionSpec& section : sections) {
      if (section.direction == "A") section.annotations = {"各駅停車", "新木場　方面"};
      section.wide_space_gap = gap;
    }
    const TimetablePdf pdf = parse_timetable_pdf(
        fx::make_timetable_pdf({{sections[0], sections[1]}, {sections[2], sections[3]}}), fx::URL_G01);
    ASSERT_EQ(pdf.directions.size(), 2U) << gap;
    EXPECT_EQ(pdf.directions[0].label, "新木場 方面") << gap;
    EXPECT_EQ(pdf.directions[1].label, "渋谷方面") << gap;
    EXPECT_EQ(pdf.directions[0].weekday, fx::standard_departures(0)) << gap;
  }
}

TEST_F(TokyoMetroPdf, ParsePdfPinsStationAndEdition) {
  const TimetablePdf pdf = parse_pdf(*inferred_, "G01", "202503");
  EXPECT_EQ(pdf.source_url, fx::URL_G01);
  EXPECT_EQ(pdf.directions[1].weekday, fx::standard_departures(2));
  EXPECT_EQ(refusal([&] { parse_pdf(*inferred_, "G01", "202502"); }),
            "PDF contents have a revision newer than the PDF edition");
  EXPECT_EQ(refusal([&] { parse_pdf(*inferred_, "G02", "202503"); }),
            "PDF contents belong to a different station numbering");
  EXPECT_EQ(refusal([&] { parse_pdf(*inferred_, "G01", "202503", fx::URL_MB03); }),
            "PDF URL belongs to a different station numbering");
  EXPECT_EQ(refusal([&] { parse_pdf(*inferred_, "X1", "202503"); }),
            "station numbering is not a supported Tokyo Metro code");
  // A newer edition may reprint an older timetable.
  EXPECT_EQ(parse_pdf(*inferred_, "G01", "202510").source_revision, "202510");
}

TEST_F(TokyoMetroPdf, BranchFileWithOneDirection) {
  std::vector<SectionSpec> sections = fx::main_line_sections();
  sections.resize(2);
  for (SectionSpec& section : sections) {
    section.line = "丸ノ内線";
    section.numbering = "Mb03";
    section.station = "中野新橋";
    section.direction = "ZA";
    section.annotations = {"池袋方面"};
  }
  const TimetablePdf pdf = parse_timetable_pdf(fx::make_timetable_pdf({sections}), fx::URL_MB03);
  ASSERT_EQ(pdf.directions.size(), 1U);
  EXPECT_EQ(pdf.directions[0].label, "池袋方面");
  EXPECT_EQ(pdf.directions[0].holiday, fx::standard_departures(1));
}

TEST_F(TokyoMetroPdf, DamagedLockedAndOddFilesAreRefused) {
  const std::string& good = *inferred_;
  EXPECT_EQ(pdf_refusal("<html>"), "timetable response is not a PDF");
  EXPECT_EQ(pdf_refusal("%PDF-1.5\n" + std::string(MAX_PDF_BYTES, ' ')), "timetable PDF is too large");
  EXPECT_EQ(pdf_refusal(good.substr(0, good.size() / 2)), "timetable PDF cannot be read safely");
  EXPECT_EQ(pdf_refusal(good.substr(0, good.size() - 40)), "timetable PDF cannot be read safely");

  // One cross-reference entry pointing a few bytes off: qpdf could rebuild the table, but must not.
  std::string damaged = good;
  const std::size_t xref = damaged.rfind("\nxref");
  ASSERT_NE(xref, std::string::npos);
  const std::size_t entry = damaged.find(" 00000 n", xref);
  ASSERT_NE(entry, std::string::npos);
  damaged[entry - 1] = damaged[entry - 1] == '9' ? '0' : static_cast<char>(damaged[entry - 1] + 1);
  EXPECT_EQ(pdf_refusal(damaged), "timetable PDF cannot be read safely");

  // A stream whose data is corrupt.
  std::string corrupt = good;
  const std::size_t stream = corrupt.find("stream\n");
  ASSERT_NE(stream, std::string::npos);
  for (std::size_t i = stream + 7; i < stream + 27; ++i) corrupt[i] = 'X';
  EXPECT_EQ(pdf_refusal(corrupt), "timetable PDF cannot be read safely");

  EXPECT_EQ(pdf_refusal(fx::encrypt_pdf(good, "secret", "owner")),
            "password-protected timetable PDFs are not supported");
  // Encrypted with an empty user password: opened like any other file.
  EXPECT_EQ(parse_timetable_pdf(fx::encrypt_pdf(good, "", "owner"), fx::URL_G01).directions.size(), 2U);

  const std::vector<SectionSpec> sections = fx::main_line_sections();
  EXPECT_EQ(pdf_refusal(fx::make_timetable_pdf({{sections[0]}, {sections[1]}, {sections[2]}, {sections[3]}, {}})),
            "timetable PDF has an unsupported page count");
  EXPECT_EQ(pdf_refusal(fx::make_timetable_pdf({{}, {}})), "timetable PDF contains no usable text or is too large");
}

TEST_F(TokyoMetroPdf, TextOverTheLimit) {
  // poppler keeps at most some 50000 glyphs of a page, so a long text needs glyphs that stand for
  // many characters each: 400 glyphs of 2600 characters.
  nlohmann::json pages = nlohmann::json::array();
  for (int page = 0; page < 4; ++page) {
    pages.push_back({{{"x", 20}, {"y", 20}, {"size", 8}, {"cluster", std::string(2600, '7')}, {"count", 100}}});
  }
  EXPECT_EQ(pdf_refusal(fx::draw_pdf({{"pages", pages}})), "timetable PDF contains no usable text or is too large");
}

TEST_F(TokyoMetroPdf, GrammarFaultsInDrawnFiles) {
  struct Case {
    const char* name;
    std::function<void(std::vector<SectionSpec>&)> change;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"near-miss header", [](auto& s) { s[1].revision = "2025年3月改訂"; },
       "timetable PDF must contain two or four complete schedule sections"},
      {"19 rows",
       [](auto& s) {
         s[0].rows.pop_back();
         s[0].footer = {"-"};
       },
       "section minute rows are malformed or incomplete"},
      {"21 rows", [](auto& s) { s[2].rows.push_back("15 45"); },
       "section minute rows must be an isolated run of exactly 20 rows"},
      {"disagreeing sections", [](auto& s) { s[3].station = "表参道"; },
       "schedule sections disagree on station, line, or numbering"},
  };
  for (const Case& entry : cases) {
    std::vector<SectionSpec> sections = fx::main_line_sections();
    entry.change(sections);
    const std::string pdf = fx::make_timetable_pdf({{sections[0], sections[1]}, {sections[2], sections[3]}});
    EXPECT_EQ(pdf_refusal(pdf), entry.message) << entry.name;
  }
}

}  // namespace
}  // namespace kivanto::tokyometro
