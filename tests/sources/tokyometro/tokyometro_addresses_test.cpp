/*
 * Pins down how station codes, YYYYMM revisions and timetable PDF addresses are accepted, tidied
 * or refused. Typed text goes through normalize_typed_numbering before validate_numbering, because
 * the validator takes exact spelling and does no tidying itself. Accepted input comes back as
 * text, so the tests compare the returned value, while refused input must throw TokyoMetroError
 * with exactly the expected message. The tests share constants but no mutable state, so they can
 * run in any order.
 */
#include "sources/tokyometro/tokyometro_addresses.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/failure.hpp"

namespace kivanto {
namespace {

using testing::failure_of;

using Case = testing::TextCase;

constexpr const char* kNumberingError = "station numbering is not a supported Tokyo Metro code";
// Shape and range are separate refusals: "20261" has five digits and gets this message, while
// "202613" is six digits with month 13 and gets the range message.
constexpr const char* kRevisionShape = "revision must be YYYYMM";
constexpr const char* kRevisionRange = "revision is outside the supported YYYYMM range";

// Letter case is part of the code: Mb03 passes while MB03 and mb03 fail. G00 passes as well, so a
// zero number is no reason for refusal.
TEST(TokyoMetroNumbering, AcceptsOnlyExactCodes) {
  for (const char* code : {"G01", "Mb03", "M25", "H22", "T23", "C20", "Y01", "Z14", "N19", "F16", "G00"}) {
    EXPECT_EQ(tokyometro::validate_numbering(code), code);
  }
  // The non-ASCII literal is split before 01 because a hex escape takes in every hex digit that
  // follows it; joined up, the compiler would read one oversized escape instead of a byte followed
  // by two digits.
  for (const char* code :
       {"g01", "MB03", "mb03", "Mc03", "M1", "G001", "Mb3", "Mb003", "X01", "", " G01", "G01 ", "G0a",
        "\xEF\xBC\xA7"
        "01",
        "G\xEF\xBC\x90\xEF\xBC\x91"}) {
    // The refused text is streamed into the assertion so that a failure names the case; the loop
    // alone would not show which entry broke.
    EXPECT_EQ(failure_of<TokyoMetroError>([&] { tokyometro::validate_numbering(code); }), kNumberingError) << code;
  }
}

TEST(TokyoMetroNumbering, TypedCodesAreNormalisedOnceForEveryFrontEnd) {
  // Each pair must survive both calls. "MB-03" has to lose its hyphen and have its second letter
  // lowered before validation, since the validator refuses MB03. Full-width forms, surrounding
  // white space, the minus sign and the long vowel mark used as a hyphen are tidied too.
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"G01", "G01"},         {"g01", "G01"},
      {"G-01", "G01"},        {"M-16", "M16"},
      {"m16", "M16"},         {"m-16", "M16"},
      {" Y21\t", "Y21"},      {"mb03", "Mb03"},
      {"MB-03", "Mb03"},      {"Ｇ０１", "G01"},
      {"ｍｂ－０３", "Mb03"}, {"Ｍ−１６", "M16"},
      {"Ｍー１６", "M16"},    {"\u3000Ｃ１１\u3000", "C11"}};
  for (const auto& [typed, expected] : accepted) {
    EXPECT_EQ(tokyometro::validate_numbering(tokyometro::normalize_typed_numbering(typed)), expected) << typed;
  }
  // Only one hyphen, only between the letters and the digits; nothing else is guessed.
  for (const std::string typed : {"G--01", "G0-1", "-G01", "G01-", "G 01", "X01", "Y-1", "Mx03", "G٠١", "", "\xff"}) {
    // The two calls are judged as a unit, so it does not matter which of them throws. Even "\xff",
    // which is not valid UTF-8, must end in the ordinary numbering error and not in some decoding
    // failure.
    EXPECT_EQ(failure_of<TokyoMetroError>(
                  [&] { tokyometro::validate_numbering(tokyometro::normalize_typed_numbering(typed)); }),
              kNumberingError)
        << typed;
  }
}

TEST(TokyoMetroNumbering, LineOfEachCode) {
  // M and Mb both give 丸ノ内線, so a line name cannot be turned back into one prefix.
  const std::vector<Case> cases = {
      {"G09", "銀座線"},   {"M17", "丸ノ内線"}, {"Mb03", "丸ノ内線"}, {"H07", "日比谷線"}, {"T10", "東西線"},
      {"C11", "千代田線"}, {"Y16", "有楽町線"}, {"Z01", "半蔵門線"},  {"N08", "南北線"},   {"F13", "副都心線"},
  };
  for (const auto& c : cases) EXPECT_EQ(tokyometro::numbering_line(c.input), c.expected) << c.input;
  // The lookup refuses an unknown prefix with the validator's own message and does not return an
  // empty name.
  EXPECT_EQ(failure_of<TokyoMetroError>([] { tokyometro::numbering_line("Mx01"); }), kNumberingError);
}

TEST(TokyoMetroRevision, ShapeThenRange) {
  // 200001 and 209912 are the two ends of the accepted range; 199912 and 210001, one month beyond
  // each end, are refused below.
  for (const char* revision : {"202604", "200001", "209912", "202612"}) {
    EXPECT_EQ(tokyometro::validate_revision(revision), revision);
  }
  // A length test alone would not do: "2026-4" and "2026O4" (with a letter O) are both six
  // characters long and still fail on shape. Surrounding space is not trimmed here either.
  const std::vector<Case> cases = {
      {"202613", kRevisionRange},
      {"210001", kRevisionRange},
      {"199912", kRevisionRange},
      {"202600", kRevisionRange},
      {"20261", kRevisionShape},
      {"2026041", kRevisionShape},
      {"", kRevisionShape},
      {"2026-4", kRevisionShape},
      {"2026O4", kRevisionShape},
      {" 202604", kRevisionShape},
      {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x96\xEF\xBC\x90\xEF\xBC\x94", kRevisionShape},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of<TokyoMetroError>([&] { tokyometro::validate_revision(c.input); }), c.expected) << c.input;
  }
}

TEST(TokyoMetroPdfAddress, BuildChecksRevisionFirst) {
  EXPECT_EQ(tokyometro::build_pdf_url("202604", "Mb03"),
            "https://www.tokyometro.jp/station/timetable/pdf/202604/Mb03.pdf");
  // Both arguments are wrong here, so getting the revision message proves the order of the checks.
  // The next line repairs the revision and the numbering error comes through.
  EXPECT_EQ(failure_of<TokyoMetroError>([] { tokyometro::build_pdf_url("2026", "g01"); }), kRevisionShape);
  EXPECT_EQ(failure_of<TokyoMetroError>([] { tokyometro::build_pdf_url("202604", "g01"); }), kNumberingError);
}

constexpr const char* kPdf = "https://www.tokyometro.jp/station/timetable/pdf/202604/G01.pdf";

// Scheme and host are compared without regard to case and come back in lower case, and the
// explicit default port 443 is dropped. The path keeps its case, which is why Mb03 stays as it is.
TEST(TokyoMetroPdfAddress, AcceptsAndCanonicalises) {
  const std::vector<Case> cases = {
      {kPdf, kPdf},
      {"https://WWW.TokyoMetro.JP:443/station/timetable/pdf/202604/G01.pdf", kPdf},
      {"HTTPS://www.tokyometro.jp/station/timetable/pdf/202604/G01.pdf", kPdf},
      {"https://www.tokyometro.jp/station/timetable/pdf/209912/Mb03.pdf",
       "https://www.tokyometro.jp/station/timetable/pdf/209912/Mb03.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(tokyometro::validate_pdf_url(c.input), c.expected) << c.input;
}

TEST(TokyoMetroPdfAddress, RefusesHostileShapes) {
  const std::string https_error = "PDF URL is not an official Tokyo Metro HTTPS URL";
  const std::string pdf_error = "PDF URL is not an official timetable PDF URL";
  const std::string prefix = "https://www.tokyometro.jp/station/timetable/pdf/";
  // The first message covers text that cannot be taken as a clean https address, such as stray
  // white space, control bytes or port 65536, which is above the 65535 limit. The second covers
  // addresses that parse but are not the expected one: port 444 is a valid number, yet still not
  // 443. A lone "?" is refused although its query is empty. Month 13 fits the path pattern and so
  // reaches the range check, whereas a bad code in the file name gives the PDF message, not the
  // numbering one.
  const std::vector<Case> cases = {
      {"", https_error},
      {std::string(" ") + kPdf, https_error},
      {std::string(kPdf) + "\t", https_error},
      {std::string(kPdf) + "\xE3\x80\x80", https_error},
      {prefix + "202604/\tG01.pdf", https_error},
      {prefix + "202604/G01.pdf\x7f", https_error},
      {"https://www.tokyometro.jp:abc/station/timetable/pdf/202604/G01.pdf", https_error},
      {"https://www.tokyometro.jp:65536/station/timetable/pdf/202604/G01.pdf", https_error},
      {"https://[www.tokyometro.jp/station/timetable/pdf/202604/G01.pdf", https_error},
      {"https://www.tokyometro.jp/station/timetable/pdf/202604/G01.pdf\xff", https_error},
      {"http://www.tokyometro.jp/station/timetable/pdf/202604/G01.pdf", pdf_error},
      {"https://tokyometro.jp/station/timetable/pdf/202604/G01.pdf", pdf_error},
      {"https://www.tokyometro.jp.example.com/station/timetable/pdf/202604/G01.pdf", pdf_error},
      {"https://[www.tokyometro.jp]/station/timetable/pdf/202604/G01.pdf", https_error},
      {"https://www.tokyometro.jp:444/station/timetable/pdf/202604/G01.pdf", pdf_error},
      {"https://me@www.tokyometro.jp/station/timetable/pdf/202604/G01.pdf", pdf_error},
      {std::string(kPdf) + "?v=1", pdf_error},
      {std::string(kPdf) + "?", pdf_error},
      {std::string(kPdf) + "#page=2", pdf_error},
      {prefix + "202604/G01.PDF", pdf_error},
      {prefix + "202604//G01.pdf", pdf_error},
      {prefix + "202604%2FG01.pdf", pdf_error},
      {prefix + "20260/G01.pdf", pdf_error},
      {prefix + "202604/G001.pdf", pdf_error},
      {prefix + "202604/x/G01.pdf", pdf_error},
      {prefix + "202604/G01.pdf/", pdf_error},
      {"https://www.tokyometro.jp//station/timetable/pdf/202604/G01.pdf", pdf_error},
      {prefix + "202613/G01.pdf", kRevisionRange},
      {prefix + "210001/G01.pdf", kRevisionRange},
      {prefix + "202604/g01.pdf", pdf_error},
      {prefix + "202604/MB03.pdf", pdf_error},
      {prefix + "202604/X01.pdf", pdf_error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_of<TokyoMetroError>([&] { tokyometro::validate_pdf_url(c.input); }), c.expected) << c.input;
  }
}

TEST(TokyoMetroPdfAddress, Expectations) {
  using tokyometro::validate_pdf_url;
  // Both expectations are optional; std::nullopt skips the numbering comparison while the revision
  // is still compared.
  EXPECT_EQ(validate_pdf_url(kPdf, std::string_view("G01"), std::string_view("202604")), kPdf);
  EXPECT_EQ(validate_pdf_url(kPdf, std::nullopt, std::string_view("202604")), kPdf);
  EXPECT_EQ(failure_of<TokyoMetroError>([] { validate_pdf_url(kPdf, std::string_view("G02")); }),
            "PDF URL belongs to a different station numbering");
  EXPECT_EQ(
      failure_of<TokyoMetroError>([] { validate_pdf_url(kPdf, std::string_view("G01"), std::string_view("202510")); }),
      "PDF URL belongs to a different timetable revision");
  // An expectation that is itself malformed says so rather than claiming a mismatch.
  EXPECT_EQ(failure_of<TokyoMetroError>([] { validate_pdf_url(kPdf, std::string_view("g01")); }), kNumberingError);
  EXPECT_EQ(failure_of<TokyoMetroError>([] { validate_pdf_url(kPdf, std::nullopt, std::string_view("2026")); }),
            kRevisionShape);
}

TEST(TokyoMetroPdfAddress, Parts) {
  const auto parts = tokyometro::pdf_url_parts("https://WWW.TOKYOMETRO.JP:443/station/timetable/pdf/202510/Mb03.pdf");
  // The parts are taken together with the canonical address, so a caller can store url without
  // validating it a second time.
  EXPECT_EQ(parts.url, "https://www.tokyometro.jp/station/timetable/pdf/202510/Mb03.pdf");
  EXPECT_EQ(parts.numbering, "Mb03");
  EXPECT_EQ(parts.revision, "202510");
  EXPECT_EQ(failure_of<TokyoMetroError>([] { tokyometro::pdf_url_parts(std::string(kPdf) + "?x"); }),
            "PDF URL is not an official timetable PDF URL");
}

}  // namespace
}  // namespace kivanto
