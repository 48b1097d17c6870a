#include "core/addresses.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors.hpp"

namespace kivanto {
namespace {

// The message of the expected error kind, or a marker that makes the comparison fail visibly.
template <typename Error>
std::string error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.what();
  } catch (const std::exception& error) {
    return std::string("<other error: ") + error.what() + ">";
  }
  return "<no error>";
}

struct Case {
  std::string input;
  std::string expected;  // canonical result, or the error message
};

// --- JR East -----------------------------------------------------------------------------------

constexpr const char* kStation = "https://timetables.jreast.co.jp/timetable/list0866.html";
constexpr const char* kTimetable =
    "https://timetables.jreast.co.jp/2603/timetable/tt0866/0866010.html";

TEST(JrEastStationPage, AcceptsAndCanonicalises) {
  const std::vector<Case> cases = {
      {kStation, kStation},
      {"https://TIMETABLES.JREAST.CO.JP:443/timetable/list0866.html", kStation},
      {"HTTPS://Timetables.Jreast.Co.Jp/timetable/list0866.html", kStation},
  };
  for (const auto& c : cases)
    EXPECT_EQ(jreast::validate_station_page_url(c.input), c.expected) << c.input;
}

TEST(JrEastStationPage, RefusesHostileShapes) {
  const std::string origin_error = "station page URL is not a JR East timetable HTTPS URL";
  const std::string page_error = "station page URL is not a stable station timetable page";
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
    EXPECT_EQ(error_of<JrEastError>([&] { jreast::validate_station_page_url(c.input); }),
              c.expected)
        << c.input;
  }
}

TEST(JrEastStationPage, StationIdentifier) {
  EXPECT_EQ(
      jreast::station_identifier("https://TIMETABLES.jreast.co.jp/timetable/list1039.html"),
      "1039");
  EXPECT_EQ(error_of<JrEastError>([] { jreast::station_identifier(kTimetable); }),
            "station page URL is not a stable station timetable page");
}

TEST(JrEastOriginRule, KeepsTheQueryForTheCaller) {
  const url::SplitUrl parts = jreast::validate_origin_url(
      "https://timetables.jreast.co.jp/cgi-bin/st_search.cgi?mode=0&ekimei=%E6%9D%B1",
      "station search URL");
  EXPECT_EQ(parts.path, "/cgi-bin/st_search.cgi");
  EXPECT_EQ(parts.query, "mode=0&ekimei=%E6%9D%B1");
  EXPECT_EQ(error_of<JrEastError>([] {
              jreast::validate_origin_url(" https://timetables.jreast.co.jp/",
                                                  "station search URL");
            }),
            "station search URL is not a JR East timetable HTTPS URL");
}

TEST(JrEastTimetable, AcceptsAndCanonicalises) {
  const std::vector<Case> cases = {
      {kTimetable, kTimetable},
      {"https://Timetables.JREAST.co.jp:443/2603/timetable/tt0866/0866010.html", kTimetable},
      {"https://timetables.jreast.co.jp/9912/timetable/tt0001/0001991.html",
       "https://timetables.jreast.co.jp/9912/timetable/tt0001/0001991.html"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(jreast::validate_timetable_url(c.input), c.expected) << c.input;
  EXPECT_EQ(jreast::validate_timetable_url(kTimetable, std::string_view(kStation)), kTimetable);
  EXPECT_EQ(jreast::validate_timetable_url(
                kTimetable,
                std::string_view("https://TIMETABLES.jreast.co.jp:443/timetable/list0866.html")),
            kTimetable);
}

TEST(JrEastTimetable, RefusesWhatIsNotAClassicTimetable) {
  const std::string origin_error = "timetable URL is not a JR East timetable HTTPS URL";
  const std::string shape_error = "timetable URL does not identify a classic JR East timetable";
  const std::string base = "https://timetables.jreast.co.jp";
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
    EXPECT_EQ(error_of<JrEastError>([&] { jreast::validate_timetable_url(c.input); }), c.expected)
        << c.input;
  }
}

TEST(JrEastTimetable, ChecksTheStationPage) {
  EXPECT_EQ(error_of<JrEastError>([] {
              jreast::validate_timetable_url(
                  kTimetable,
                  std::string_view("https://timetables.jreast.co.jp/timetable/list0867.html"));
            }),
            "timetable URL belongs to a different station");
  // The station page's own failures come through unchanged.
  EXPECT_EQ(error_of<JrEastError>([] {
              jreast::validate_timetable_url(kTimetable,
                                             std::string_view(std::string(kStation) + "?x=1"));
            }),
            "station page URL is not a stable station timetable page");
  EXPECT_EQ(error_of<JrEastError>([] {
              jreast::validate_timetable_url(kTimetable,
                                             std::string_view("http://timetables.jreast.co.jp/"));
            }),
            "station page URL is not a JR East timetable HTTPS URL");
  // The timetable itself is judged first.
  EXPECT_EQ(error_of<JrEastError>([] {
              jreast::validate_timetable_url(
                  "https://timetables.jreast.co.jp/2613/timetable/tt0866/0866010.html",
                  std::string_view("nonsense"));
            }),
            "timetable URL does not identify a classic JR East timetable");
}

TEST(JrEastTimetable, Parts) {
  const auto parts = jreast::timetable_parts(
      "https://TIMETABLES.jreast.co.jp/2603/timetable/tt0866/0866021.html");
  EXPECT_EQ(parts.revision, "2603");
  EXPECT_EQ(parts.station_id, "0866");
  EXPECT_EQ(parts.schedule, "086602");
  EXPECT_EQ(parts.day, "1");
  EXPECT_EQ(error_of<JrEastError>([] { jreast::timetable_parts(kStation); }),
            "timetable URL does not identify a classic JR East timetable");
}

// --- Tokyo Metro -------------------------------------------------------------------------------

constexpr const char* kNumberingError = "station numbering is not a supported Tokyo Metro code";
constexpr const char* kRevisionShape = "revision must be YYYYMM";
constexpr const char* kRevisionRange = "revision is outside the supported YYYYMM range";

TEST(TokyoMetroNumbering, AcceptsOnlyExactCodes) {
  for (const char* code :
       {"G01", "Mb03", "M25", "H22", "T23", "C20", "Y01", "Z14", "N19", "F16", "G00"}) {
    EXPECT_EQ(tokyometro::validate_numbering(code), code);
  }
  for (const char* code : {"g01", "MB03", "mb03", "Mc03", "M1", "G001", "Mb3", "Mb003", "X01", "",
                           " G01", "G01 ", "G0a",
                           "\xEF\xBC\xA7"
                           "01",
                           "G\xEF\xBC\x90\xEF\xBC\x91"}) {
    EXPECT_EQ(error_of<TokyoMetroError>([&] { tokyometro::validate_numbering(code); }),
              kNumberingError)
        << code;
  }
}

TEST(TokyoMetroNumbering, TypedCodesAreNormalisedOnceForEveryFrontEnd) {
  const std::vector<std::pair<std::string, std::string>> accepted = {
      {"G01", "G01"},       {"g01", "G01"},          {"G-01", "G01"},         {"M-16", "M16"},
      {"m16", "M16"},       {"m-16", "M16"},         {" Y21\t", "Y21"},       {"mb03", "Mb03"},
      {"MB-03", "Mb03"},    {"Ｇ０１", "G01"},       {"ｍｂ－０３", "Mb03"},  {"Ｍ−１６", "M16"},
      {"Ｍー１６", "M16"},  {"\u3000Ｃ１１\u3000", "C11"}};
  for (const auto& [typed, expected] : accepted) {
    EXPECT_EQ(tokyometro::validate_numbering(tokyometro::normalize_typed_numbering(typed)), expected) << typed;
  }
  // Only one hyphen, only between the letters and the digits; nothing else is guessed.
  for (const std::string typed : {"G--01", "G0-1", "-G01", "G01-", "G 01", "X01", "Y-1", "Mx03", "G٠١", "", "\xff"}) {
    EXPECT_EQ(error_of<TokyoMetroError>(
                  [&] { tokyometro::validate_numbering(tokyometro::normalize_typed_numbering(typed)); }),
              kNumberingError)
        << typed;
  }
}

TEST(TokyoMetroNumbering, LineOfEachCode) {
  const std::vector<Case> cases = {
      {"G09", "銀座線"}, {"M17", "丸ノ内線"}, {"Mb03", "丸ノ内線"}, {"H07", "日比谷線"},
      {"T10", "東西線"}, {"C11", "千代田線"}, {"Y16", "有楽町線"},  {"Z01", "半蔵門線"},
      {"N08", "南北線"}, {"F13", "副都心線"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tokyometro::numbering_line(c.input), c.expected) << c.input;
  EXPECT_EQ(error_of<TokyoMetroError>([] { tokyometro::numbering_line("Mx01"); }),
            kNumberingError);
}

TEST(TokyoMetroRevision, ShapeThenRange) {
  for (const char* revision : {"202604", "200001", "209912", "202612"}) {
    EXPECT_EQ(tokyometro::validate_revision(revision), revision);
  }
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
    EXPECT_EQ(error_of<TokyoMetroError>([&] { tokyometro::validate_revision(c.input); }),
              c.expected)
        << c.input;
  }
}

TEST(TokyoMetroPdf, BuildChecksRevisionFirst) {
  EXPECT_EQ(tokyometro::build_pdf_url("202604", "Mb03"),
            "https://www.tokyometro.jp/station/timetable/pdf/202604/Mb03.pdf");
  EXPECT_EQ(error_of<TokyoMetroError>([] { tokyometro::build_pdf_url("2026", "g01"); }),
            kRevisionShape);
  EXPECT_EQ(error_of<TokyoMetroError>([] { tokyometro::build_pdf_url("202604", "g01"); }),
            kNumberingError);
}

constexpr const char* kPdf = "https://www.tokyometro.jp/station/timetable/pdf/202604/G01.pdf";

TEST(TokyoMetroPdf, AcceptsAndCanonicalises) {
  const std::vector<Case> cases = {
      {kPdf, kPdf},
      {"https://WWW.TokyoMetro.JP:443/station/timetable/pdf/202604/G01.pdf", kPdf},
      {"HTTPS://www.tokyometro.jp/station/timetable/pdf/202604/G01.pdf", kPdf},
      {"https://www.tokyometro.jp/station/timetable/pdf/209912/Mb03.pdf",
       "https://www.tokyometro.jp/station/timetable/pdf/209912/Mb03.pdf"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tokyometro::validate_pdf_url(c.input), c.expected) << c.input;
}

TEST(TokyoMetroPdf, RefusesHostileShapes) {
  const std::string https_error = "PDF URL is not an official Tokyo Metro HTTPS URL";
  const std::string pdf_error = "PDF URL is not an official timetable PDF URL";
  const std::string prefix = "https://www.tokyometro.jp/station/timetable/pdf/";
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
    EXPECT_EQ(error_of<TokyoMetroError>([&] { tokyometro::validate_pdf_url(c.input); }), c.expected)
        << c.input;
  }
}

TEST(TokyoMetroPdf, Expectations) {
  using tokyometro::validate_pdf_url;
  EXPECT_EQ(validate_pdf_url(kPdf, std::string_view("G01"), std::string_view("202604")), kPdf);
  EXPECT_EQ(validate_pdf_url(kPdf, std::nullopt, std::string_view("202604")), kPdf);
  EXPECT_EQ(error_of<TokyoMetroError>([] { validate_pdf_url(kPdf, std::string_view("G02")); }),
            "PDF URL belongs to a different station numbering");
  EXPECT_EQ(error_of<TokyoMetroError>([] {
              validate_pdf_url(kPdf, std::string_view("G01"), std::string_view("202510"));
            }),
            "PDF URL belongs to a different timetable revision");
  // An expectation that is itself malformed says so rather than claiming a mismatch.
  EXPECT_EQ(error_of<TokyoMetroError>([] { validate_pdf_url(kPdf, std::string_view("g01")); }),
            kNumberingError);
  EXPECT_EQ(error_of<TokyoMetroError>(
                [] { validate_pdf_url(kPdf, std::nullopt, std::string_view("2026")); }),
            kRevisionShape);
}

TEST(TokyoMetroPdf, Parts) {
  const auto parts = tokyometro::pdf_url_parts(
      "https://WWW.TOKYOMETRO.JP:443/station/timetable/pdf/202510/Mb03.pdf");
  EXPECT_EQ(parts.url, "https://www.tokyometro.jp/station/timetable/pdf/202510/Mb03.pdf");
  EXPECT_EQ(parts.numbering, "Mb03");
  EXPECT_EQ(parts.revision, "202510");
  EXPECT_EQ(error_of<TokyoMetroError>(
                [] { tokyometro::pdf_url_parts(std::string(kPdf) + "?x"); }),
            "PDF URL is not an official timetable PDF URL");
}

// --- ODPT data catalogue -----------------------------------------------------------------------

constexpr const char* kDataset = "https://ckan.odpt.org/dataset/b_bus_gtfs_jp-toei";
constexpr const char* kResource =
    "https://ckan.odpt.org/dataset/b_bus_gtfs_jp-toei/resource/"
    "0f1E2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

TEST(CatalogDataset, AcceptsAndCanonicalises) {
  const std::string long_name = "a" + std::string(127, 'z');
  const std::vector<Case> cases = {
      {kDataset, kDataset},
      {std::string(kDataset) + "/", kDataset},
      {std::string(kDataset) + "?", kDataset},
      {"https://CKAN.ODPT.ORG:443/dataset/b_bus_gtfs_jp-toei", kDataset},
      {"HTTPS://ckan.odpt.org/dataset/b_bus_gtfs_jp-toei", kDataset},
      {"https://ckan.odpt.org/dataset/" + long_name, "https://ckan.odpt.org/dataset/" + long_name},
      {"https://ckan.odpt.org/dataset/9", "https://ckan.odpt.org/dataset/9"},
      {"https://ckan.odpt.org/dataset/rates", "https://ckan.odpt.org/dataset/rates"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(catalog::validate_dataset_url(c.input), c.expected) << c.input;
}

TEST(CatalogDataset, RefusesHostileShapes) {
  const std::string unsafe = "dataset URL contains unsafe URL characters";
  const std::string malformed = "dataset URL is malformed";
  const std::string foreign = "dataset URL is not an ODPT catalogue HTTPS URL";
  const std::string shape = "dataset URL must identify one dataset page";
  const std::string base = "https://ckan.odpt.org";
  const std::vector<Case> cases = {
      {base + "/dataset/a b", unsafe},
      {" " + std::string(kDataset), unsafe},
      {std::string(kDataset) + "\t", unsafe},
      {std::string(kDataset) + "\x7f", unsafe},
      {std::string(kDataset) + std::string(1, '\0'), unsafe},
      {"https://ckan.odpt.org:abc/dataset/a", malformed},
      {"https://ckan.odpt.org:70000/dataset/a", malformed},
      {"https://[ckan.odpt.org/dataset/a", malformed},
      {"http://ckan.odpt.org/dataset/a", foreign},
      {"//ckan.odpt.org/dataset/a", foreign},
      {"/dataset/a", foreign},
      {"https:///dataset/a", foreign},
      {"https://ckan.odpt.org:444/dataset/a", foreign},
      {"https://u:p@ckan.odpt.org/dataset/a", foreign},
      {"https://ckan.odpt.org.example.com/dataset/a", foreign},
      {"https://api.odpt.org/dataset/a", foreign},
      {"https://[ckan.odpt.org]/dataset/a", malformed},
      {"https://[::1]/dataset/a", foreign},
      {std::string(kDataset) + "#resources", foreign},
      {std::string(kDataset) + "#", foreign},
      {std::string(kDataset) + "//", shape},
      {std::string(kDataset) + "?q=1", shape},
      {base + "/dataset/Rate", shape},
      {base + "/dataset/rate/", shape},
      {base + "/dataset/RATE", shape},
      {base + "/dataset/a" + std::string(128, 'z'), shape},
      {base + "/dataset/_abc", shape},
      {base + "/dataset/-abc", shape},
      {base + "/dataset/", shape},
      {base + "/dataset", shape},
      {base, shape},
      {base + "/dataset/a/b", shape},
      {base + "/dataset/a%2Fb", shape},
      {base + "/dataset/a.b", shape},
      {base + "/DATASET/a", shape},
      {base + "//dataset/a", shape},
      {base + "/dataset//a", shape},
      {base + "/dataset/\xE6\x9D\xB1", shape},
      {kResource, shape},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<CatalogError>([&] { catalog::validate_dataset_url(c.input); }), c.expected)
        << c.input;
  }
}

TEST(CatalogResource, AcceptsAndCanonicalises) {
  const std::vector<Case> cases = {
      {kResource, kResource},
      {std::string(kResource) + "/", kResource},
      {"https://Ckan.Odpt.Org:443/dataset/b_bus_gtfs_jp-toei/resource/"
       "0f1E2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
       kResource},
  };
  for (const auto& c : cases)
    EXPECT_EQ(catalog::validate_resource_url(c.input), c.expected) << c.input;
}

TEST(CatalogResource, RefusesWhatIsNotOneResourcePage) {
  const std::string shape = "resource URL must identify one dataset resource page";
  const std::string prefix = "https://ckan.odpt.org/dataset/abc/resource/";
  const std::vector<Case> cases = {
      {std::string(kResource) + "//", shape},
      {std::string(kResource) + "?x=1", shape},
      {"https://ckan.odpt.org/dataset/Rate/resource/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", shape},
      {prefix + "0f1e2d3c4b5a69788796a5b4c3d2e1f0", shape},
      {prefix + "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f", shape},
      {prefix + "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg", shape},
      {prefix + "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", shape},
      {prefix + "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/download", shape},
      {prefix, shape},
      {"https://ckan.odpt.org/dataset/abc/resources/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", shape},
      {"https://ckan.odpt.org/dataset/abc%2Fresource%2F0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
       shape},
      {kDataset, shape},
      {std::string(kResource) + "#x", "resource URL is not an ODPT catalogue HTTPS URL"},
      {"https://ckan.odpt.org:x/dataset/abc", "resource URL is malformed"},
      {"https://ckan.odpt.org/dataset/abc /resource",
       "resource URL contains unsafe URL characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<CatalogError>([&] { catalog::validate_resource_url(c.input); }), c.expected)
        << c.input;
  }
}

TEST(CatalogResource, MustBelongToTheDataset) {
  using catalog::validated_resource_url;
  const std::string uid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  const std::string dataset = "https://ckan.odpt.org/dataset/abc";
  EXPECT_EQ(validated_resource_url("https://CKAN.odpt.org/dataset/abc/resource/" + uid + "/",
                                   dataset + "/"),
            dataset + "/resource/" + uid);
  const std::string foreign = "resource URL does not belong to the selected dataset";
  const std::vector<Case> cases = {
      {"https://ckan.odpt.org/dataset/abcd/resource/" + uid,
       foreign},  // a longer name is not a child
      {"https://ckan.odpt.org/dataset/ABC/resource/" + uid, foreign},
      {"https://ckan.odpt.org/dataset/other/resource/" + uid, foreign},
      {dataset + "/resource/" + uid + "//", foreign},
      {dataset + "/resource/" + uid + "?x=1", foreign},
      {dataset + "/resource/not-a-uid", foreign},
      {dataset, foreign},
      {"http://ckan.odpt.org/dataset/abc/resource/" + uid,
       "resource URL is not an ODPT catalogue HTTPS URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<CatalogError>([&] { validated_resource_url(c.input, dataset); }), c.expected)
        << c.input;
  }
  // The dataset's own failures come through unchanged.
  EXPECT_EQ(error_of<CatalogError>(
                [&] { validated_resource_url(dataset + "/resource/" + uid, dataset + "?q=1"); }),
            "dataset URL must identify one dataset page");
}

TEST(CatalogRule, SearchContextAndCanonicalForm) {
  const url::SplitUrl parts = catalog::catalog_url_parts(
      "https://CKAN.odpt.org:443/dataset/?q=bus&page=2", "search URL");
  EXPECT_EQ(catalog::canonical_catalog_url(parts, parts.path),
            "https://ckan.odpt.org/dataset?q=bus&page=2");
  EXPECT_EQ(error_of<CatalogError>([] {
              catalog::catalog_url_parts("https://ckan.odpt.org/#x", "search URL");
            }),
            "search URL is not an ODPT catalogue HTTPS URL");
}

// --- GTFS Data Repository ----------------------------------------------------------------------

TEST(RepositoryIdentifier, SafeIdentifiersOnly) {
  using repository::repository_identifier;
  EXPECT_EQ(repository_identifier(Json("org_1.a-b"), "ctx"), "org_1.a-b");
  EXPECT_EQ(repository_identifier(Json("  feed9 "), "ctx"), "feed9");
  EXPECT_EQ(repository_identifier(Json("9" + std::string(127, 'x')), "ctx"),
            "9" + std::string(127, 'x'));
  for (const std::string& bad :
       {"a" + std::string(128, 'x'), std::string("-abc"), std::string(".abc"), std::string("_abc"),
        std::string("a/b"), std::string("a b"), std::string("a%2Fb"),
        std::string("\xE6\x9D\xB1")}) {
    EXPECT_EQ(error_of<ProviderError>(
                  [&] { repository_identifier(Json(bad), "routes[0].repository_org_id"); }),
              "routes[0].repository_org_id is not a safe repository identifier")
        << bad;
  }
  EXPECT_EQ(error_of<ValidationError>([] { repository_identifier(Json(""), "ctx"); }),
            "ctx is empty or contains NUL");
  EXPECT_EQ(error_of<ValidationError>([] { repository_identifier(Json(5), "ctx"); }),
            "ctx must be text");
}

TEST(RepositoryDate, CalendarDatesOnly) {
  using repository::repository_date;
  using namespace std::chrono;
  EXPECT_EQ(repository_date(Json("2026-02-28"), "d"),
            year_month_day(year(2026), month(2), day(28)));
  EXPECT_EQ(repository_date(Json("2024-02-29"), "d"),
            year_month_day(year(2024), month(2), day(29)));
  EXPECT_EQ(repository_date(Json(" 2026-12-31 "), "d"),
            year_month_day(year(2026), month(12), day(31)));
  const std::vector<Case> cases = {
      {"2026-02-30", "d is not a calendar date"},
      {"2025-02-29", "d is not a calendar date"},
      {"2026-13-01", "d is not a calendar date"},
      {"2026-00-10", "d is not a calendar date"},
      {"0000-01-01", "d is not a calendar date"},
      {"2026-2-3", "d must be YYYY-MM-DD"},
      {"2026/02/03", "d must be YYYY-MM-DD"},
      {"20260203", "d must be YYYY-MM-DD"},
      {"2026-02-03T00:00:00", "d must be YYYY-MM-DD"},
      {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x96-02-03", "d must be YYYY-MM-DD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<ProviderError>([&] { repository_date(Json(c.input), "d"); }), c.expected)
        << c.input;
  }
  EXPECT_EQ(error_of<ValidationError>([] { repository_date(Json(nullptr), "d"); }),
            "d must be text");
}

constexpr const char* kUid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const std::string kDownload =
    std::string(
        "https://api.gtfs-data.jp/v2/organizations/org_1/feeds/feed.a/files/feed.zip?uid=") +
    kUid;

TEST(RepositoryDownload, AcceptsTheOfficialAddress) {
  using repository::repository_download_url;
  EXPECT_EQ(repository_download_url(Json(kDownload), "org_1", "feed.a", "c"),
            std::make_pair(kDownload, std::string(kUid)));
  // Trailing "/" characters go, as for every configured HTTPS address.
  EXPECT_EQ(repository_download_url(Json(" " + kDownload + "/ "), "org_1", "feed.a", "c").first,
            kDownload);
  // The HTTPS rule reads the scheme without regard to case and returns the text unchanged.
  const std::string upper = "HTTPS" + kDownload.substr(5);
  EXPECT_EQ(repository_download_url(Json(upper), "org_1", "feed.a", "c"),
            std::make_pair(upper, std::string(kUid)));
}

TEST(RepositoryDownload, RefusesEverythingElse) {
  using repository::repository_download_url;
  const std::string official = "c is not an official UID resource URL";
  const std::string malformed = "c is malformed";
  const std::string path = "/v2/organizations/org_1/feeds/feed.a/files/feed.zip";
  const std::string host = "https://api.gtfs-data.jp";
  const std::string uid = std::string("uid=") + kUid;
  const std::vector<Case> cases = {
      {"https://api.gtfs-data.jp:443" + path + "?" + uid, official},
      {"https://api.gtfs-data.jp:444" + path + "?" + uid, official},
      {"https://api.gtfs-data.jp:" + path + "?" + uid, official},
      {"https://API.gtfs-data.jp" + path + "?" + uid, official},
      {"https://api.gtfs-data.jp.example.com" + path + "?" + uid, official},
      {"https://[::1]" + path + "?" + uid, official},
      {host + path + "?" + uid + "&x=1", official},
      {host + path + "?x=1&" + uid, official},
      {host + path + "?" + uid + "&" + uid, official},
      {host + path + "?id=" + kUid, official},
      {host + path, official},
      {host + path + "?", official},
      {host + path + "?" + uid + "#", official},
      {host + "/v2/organizations/Org_1/feeds/feed.a/files/feed.zip?" + uid, official},
      {host + "/v2/organizations/org_1/feeds/feed.b/files/feed.zip?" + uid, official},
      {host + "/v2/organizations/org_1/feeds/feed.a/files/feed.zip/x?" + uid, official},
      {host + "//v2/organizations/org_1/feeds/feed.a/files/feed.zip?" + uid, official},
      {host + "/v2/organizations/org_1%2Ffeeds/feed.a/files/feed.zip?" + uid, official},
      {host + "/v2/organizations/org_1/feeds/feed.a/files/feed.zip/?" + uid, official},
      {host + path + "?" + uid + "&a=1&b=2", malformed},
      {host + path + "?" + uid + "&flag", malformed},
      {host + path + "?" + uid + "&", malformed},
      {host + path + "?&" + uid, malformed},
      {"https://api.gtfs-data.jp:abc" + path + "?" + uid, malformed},
      {"https://api.gtfs-data.jp:65536" + path + "?" + uid, malformed},
      {host + path + "?uid=0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
       "c has a non-canonical resource UID"},
      {host + path + "?uid=0f1e2d3c4b5a69788796a5b4c3d2e1f0", "c has a non-canonical resource UID"},
      {host + path + "?uid=urn:uuid:" + kUid, "c has a non-canonical resource UID"},
      {host + path + "?uid=not-a-uuid", "c has an invalid resource UID"},
      {host + path + "?uid=", "c has an invalid resource UID"},
      {host + path + "?uid=0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f", "c has an invalid resource UID"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<ProviderError>(
                  [&] { repository_download_url(Json(c.input), "org_1", "feed.a", "c"); }),
              c.expected)
        << c.input;
  }
}

TEST(RepositoryDownload, ConfiguredAddressRulesComeFirst) {
  using repository::repository_download_url;
  const std::vector<Case> cases = {
      {"http://api.gtfs-data.jp/v2/organizations/org_1/feeds/feed.a/files/feed.zip?uid=x",
       "c must be an HTTPS URL"},
      {"https://u@api.gtfs-data.jp/v2/organizations/org_1/feeds/feed.a/files/feed.zip",
       "c must be an HTTPS URL"},
      {kDownload + "#top", "c cannot contain a fragment"},
      {kDownload + "&token=abc",
       "c cannot contain credentials; use token_env/Windows Credential Manager"},
      {"", "c is empty or contains NUL"},
      {"https://[api.gtfs-data.jp]/v2/organizations/org_1/feeds/feed.a/files/feed.zip?uid=x",
       "c must be an HTTPS URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of<ValidationError>(
                  [&] { repository_download_url(Json(c.input), "org_1", "feed.a", "c"); }),
              c.expected)
        << c.input;
  }
  EXPECT_EQ(
      error_of<ValidationError>([] { repository_download_url(Json(1), "org_1", "feed.a", "c"); }),
      "c must be text");
}

// --- UUIDs -------------------------------------------------------------------------------------

TEST(Uuid, ReadsUsualFormsAndFormatsCanonically) {
  for (const std::string& form :
       {std::string(kUid), std::string("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"),
        std::string("0f1e2d3c4b5a69788796a5b4c3d2e1f0"), "{" + std::string(kUid) + "}",
        "urn:uuid:" + std::string(kUid), std::string("0f1e-2d3c4b5a69788796a5b4c3d2e1f0")}) {
    EXPECT_EQ(uuid::canonical(form), std::optional<std::string>(kUid)) << form;
  }
  for (const std::string& bad :
       {std::string(""), std::string("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f"),
        std::string(kUid) + "0", std::string("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg"),
        " " + std::string(kUid), std::string("+f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"),
        std::string(1000, '0'), std::string("\xEF\xBC\x90") + std::string(kUid).substr(1)}) {
    EXPECT_EQ(uuid::canonical(bad), std::nullopt) << bad;
  }
  uuid::Bytes bytes{};
  bytes[0] = 0xAB;
  bytes[15] = 0x01;
  EXPECT_EQ(uuid::format(bytes), "ab000000-0000-0000-0000-000000000001");
  EXPECT_EQ(uuid::parse(uuid::format(bytes)), bytes);
}

}  // namespace
}  // namespace kivanto
