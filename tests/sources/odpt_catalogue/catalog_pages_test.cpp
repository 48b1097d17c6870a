// Search addresses, page acceptance and the search result reader.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "sources/odpt_catalogue/catalog_pages.hpp"
#include "support/failure.hpp"
#include "support/odpt_catalog_pages.hpp"

namespace kivanto::catalog {
namespace {

using namespace kivanto::testing;

const std::string SEARCH = "https://ckan.odpt.org/dataset/?res_format=GTFS%2FGTFS-JP&tags=%E3%83%90%E3%82%B9-bus";

TEST(CatalogSearch, SearchAddresses) {
  EXPECT_EQ(build_bus_search_url(), SEARCH);
  EXPECT_EQ(build_bus_search_url("", 2), SEARCH + "&page=2");
  EXPECT_EQ(build_bus_search_url(" 都営\u3000 バス ", 3), SEARCH + "&q=%E9%83%BD%E5%96%B6+%E3%83%90%E3%82%B9&page=3");
  EXPECT_EQ(build_search_url("toei"), SEARCH + "&q=toei");
  EXPECT_EQ(failure_of<CatalogError>([] { build_bus_search_url("", 21); }),
            "catalogue page must be an integer from 1 to 20");
  EXPECT_EQ(failure_of<CatalogError>([] { build_bus_search_url("", 0); }),
            "catalogue page must be an integer from 1 to 20");
  EXPECT_EQ(failure_of<CatalogError>([] { build_search_url("   "); }),
            "catalogue query must contain 1 to 80 characters");
  EXPECT_EQ(failure_of<CatalogError>([] { build_bus_search_url(std::string(81, 'a')); }),
            "catalogue query must contain 0 to 80 characters");
  EXPECT_EQ(build_bus_search_url(std::string(80, 'a')).size(), SEARCH.size() + 3 + 80);
  EXPECT_EQ(failure_of<CatalogError>([] { build_bus_search_url(std::string("a\0b", 3)); }),
            "catalogue query must be text");
  EXPECT_EQ(failure_of<CatalogError>([] { build_bus_search_url("\xff"); }), "catalogue query must be text");
}

TEST(CatalogSearch, SearchAddressIsJudgedByContent) {
  EXPECT_EQ(validate_bus_search_url(SEARCH), SEARCH);
  const std::string reordered =
      "https://CKAN.odpt.org/dataset?page=2&tags=%E3%83%90%E3%82%B9-bus&q=a+b&res_format=GTFS%2FGTFS-JP";
  EXPECT_EQ(validate_bus_search_url(reordered),
            "https://ckan.odpt.org/dataset/?page=2&tags=%E3%83%90%E3%82%B9-bus&q=a+b&res_format=GTFS%2FGTFS-JP");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://ckan.odpt.org/dataset/", "search URL is outside the ODPT dataset catalogue"},
      {"https://ckan.odpt.org/organization/?q=a", "search URL is outside the ODPT dataset catalogue"},
      {"https://example.org/dataset/?q=a", "search URL is not an ODPT catalogue HTTPS URL"},
      {SEARCH + "&q", "search URL has an invalid query"},
      {SEARCH + "&&q=a", "search URL has an invalid query"},
      {SEARCH + "&q=a&page=2&a=1&b=2&c=3&d=4&e=5", "search URL has an invalid query"},
      {SEARCH + "&sort=name", "search URL has unsupported or duplicate filters"},
      {SEARCH + "&q=a&q=b", "search URL has unsupported or duplicate filters"},
      {"https://ckan.odpt.org/dataset/?res_format=CSV&tags=%E3%83%90%E3%82%B9-bus",
       "search URL must select GTFS bus datasets"},
      {"https://ckan.odpt.org/dataset/?res_format=GTFS%2FGTFS-JP", "search URL must select GTFS bus datasets"},
      {SEARCH + "&q=+++", "catalogue query must contain 1 to 80 characters"},
      {SEARCH + "&page=21", "search URL has an invalid page"},
      {SEARCH + "&page=0", "search URL has an invalid page"},
      {SEARCH + "&page=%EF%BC%92", "search URL has an invalid page"},
  };
  for (const auto& [address, message] : cases) {
    EXPECT_EQ(failure_of<CatalogError>([&] { validate_bus_search_url(address); }), message) << address;
  }
}

TEST(CatalogSearch, PageAcceptance) {
  const std::string context = "ODPT catalogue search";
  EXPECT_EQ(failure_of<CatalogError>([&] { decode_catalog_html("", context); }), context + " is empty or too large");
  EXPECT_EQ(
      failure_of<CatalogError>([&] { decode_catalog_html(std::string(MAX_CATALOG_HTML_BYTES + 1, ' '), context); }),
      context + " is empty or too large");
  EXPECT_EQ(failure_of<CatalogError>([&] { decode_catalog_html("<html>\xc3", context); }), context + " is not UTF-8");
  EXPECT_EQ(failure_of<CatalogError>([&] { decode_catalog_html("<p>no document</p>", context); }),
            context + " is not an HTML document");
  EXPECT_EQ(failure_of<CatalogError>([&] { decode_catalog_html(std::string("<html>\0", 7), context); }),
            context + " is not an HTML document");
  // 4096 characters (here three bytes each) may come before the marker, not one more.
  std::string padding;
  for (int i = 0; i < 4091; ++i) padding += "あ";
  EXPECT_NO_THROW(decode_catalog_html(padding + "<HTML>", context));
  EXPECT_EQ(failure_of<CatalogError>([&] { decode_catalog_html(padding + "あ<html>", context); }),
            context + " is not an HTML document");
  const std::string with_bom = "\xEF\xBB\xBF<html></html>";
  EXPECT_EQ(decode_catalog_html(with_bom, context), with_bom);
}

TEST(CatalogSearch, ReadsAcceptableItemsOnly) {
  const std::string page = search_page(
      search_item("/dataset/toei_bus", " 都営バス\n  GTFS ", {"GTFS/GTFS-JP", " gtfs/gtfs-jp ", "CSV"}) +
      search_item("/dataset/ended", "旧バス（提供終了）") + search_item("/dataset/csv_only", "CSVだけ", {"CSV"}) +
      // The heading links to another host first, then to the dataset page.
      "<li class=\"dataset-item\"><h2 class=\"dataset-heading\"><a href=\"https://example.org/dataset/x\">外</a>"
      "<a href=\"https://ckan.odpt.org/dataset/kanto_bus/\">関東バス</a></h2><span "
      "data-format=\"GTFS/GTFS-JP\"></span></li>" +
      search_item("/dataset/toei_bus", "重複") +
      // No heading link that names a dataset: no row.
      search_item("/organization/toei", "組織") +
      // Never closed: no row.
      "<li class=\"dataset-item\"><h2 class=\"dataset-heading\"><a href=\"/dataset/open\">開いたまま</a></h2>");
  const auto rows = parse_search_html(page, SEARCH);
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].title, "都営バス GTFS");
  EXPECT_EQ(rows[0].page_url, "https://ckan.odpt.org/dataset/toei_bus");
  EXPECT_EQ(rows[0].formats, (std::vector<std::string>{"csv", "gtfs/gtfs-jp"}));
  // Pieces are joined as they come: markup between them is no blank.
  EXPECT_EQ(rows[0].summary, "都内の路線バスGTFS/GTFS-JP gtfs/gtfs-jp CSV");
  EXPECT_EQ(rows[1].title, "外関東バス");
  EXPECT_EQ(rows[1].page_url, "https://ckan.odpt.org/dataset/kanto_bus");
}

TEST(CatalogSearch, TakesAtMostOneHundredRows) {
  std::string items;
  for (int i = 0; i < 101; ++i) items += search_item("/dataset/d" + std::to_string(i), "D" + std::to_string(i));
  const auto rows = parse_search_html(search_page(items), SEARCH);
  ASSERT_EQ(rows.size(), 100U);
  EXPECT_EQ(rows.back().page_url, "https://ckan.odpt.org/dataset/d99");
  EXPECT_EQ(
      failure_of<CatalogError>([&] { parse_search_html(search_page(items), "https://ckan.odpt.org/dataset/?q=a"); }),
      "search URL must select GTFS bus datasets");
}

}  // namespace
}  // namespace kivanto::catalog
