// Dataset pages: title and publisher, licence classes, resources and their validity dates.
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "sources/odpt_catalogue/dataset_page.hpp"
#include "support/failure.hpp"
#include "support/odpt_catalog_pages.hpp"

namespace kivanto::catalog {
namespace {

using namespace kivanto::testing;
using std::chrono::year_month_day;

const std::string DATASET = dataset_url("toei_bus");
const std::string ID_A = "0a0a0a0a-1111-2222-3333-444444444444";
const std::string ID_B = "0b0b0b0b-1111-2222-3333-444444444444";

year_month_day ymd(int y, unsigned m, unsigned d) {
  return year_month_day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
}

std::string gtfs_item(const std::string& id, const std::string& description,
                      const std::string& format = "GTFS/GTFS-JP") {
  return resource_item(resource_url("toei_bus", id), "GTFS " + id.substr(0, 2), format, description);
}

TEST(DatasetPage, ReadsTitleOrganisationLicenceAndResources) {
  const std::string page =
      dataset_page("東京都交通局", "都営バス 時刻表 GTFS", OPEN_LICENCE,
                   gtfs_item(ID_A, "有効期間：２０２５年４月１日～２０２６年３月３１日") +
                       gtfs_item(ID_B, "Valid period: 2025/4/1 to 2026/3/31") + gtfs_item(ID_A, "重複"));
  const DatasetPage result = parse_dataset_html(page, DATASET + "/");
  EXPECT_EQ(result.title, "都営バス 時刻表 GTFS");
  EXPECT_EQ(result.organization, "東京都交通局");
  EXPECT_EQ(result.page_url, DATASET);
  EXPECT_EQ(result.license_class, "open");
  EXPECT_EQ(result.license_name, "クリエイティブ・コモンズ 表示 4.0");
  EXPECT_EQ(result.license_url, "https://creativecommons.org/licenses/by/4.0/");
  ASSERT_EQ(result.resources.size(), 2U);
  EXPECT_EQ(result.resources[0].page_url, resource_url("toei_bus", ID_A));
  EXPECT_EQ(result.resources[0].format, "GTFS/GTFS-JP");
  EXPECT_EQ(result.resources[0].valid_from, ymd(2025, 4, 1));
  EXPECT_EQ(result.resources[0].valid_to, ymd(2026, 3, 31));
  EXPECT_EQ(result.resources[1].valid_from, ymd(2025, 4, 1));
  EXPECT_EQ(result.resources[1].valid_to, ymd(2026, 3, 31));
}

TEST(DatasetPage, HeadingsAndTitles) {
  const std::string only_heading =
      html_page("<h1 class=\"heading\">  見出しだけ </h1><ul>" + gtfs_item(ID_A, "x") + "</ul>" + OPEN_LICENCE);
  const DatasetPage result = parse_dataset_html(only_heading, DATASET);
  EXPECT_EQ(result.title, "見出しだけ");
  EXPECT_EQ(result.organization, "");
  // The link text stands in for a missing title attribute.
  const std::string untitled =
      html_page("<h1>T</h1><ul><li class=\"resource-item\"><a class=\"heading\" href=\"" +
                resource_url("toei_bus", ID_A) + "\"> 名前 <b>付き</b></a></li></ul>" + OPEN_LICENCE);
  EXPECT_EQ(parse_dataset_html(untitled, DATASET).resources.at(0).title, "名前 付き");
}

TEST(DatasetPage, LicenceClasses) {
  const std::string items = gtfs_item(ID_A, "x");
  const auto licence_of = [&](const std::string& links, const std::string& extra = "") {
    return parse_dataset_html(dataset_page("Org", "Title" + extra, links, items), DATASET);
  };
  EXPECT_EQ(licence_of(OPEN_LICENCE + BASIC_LICENCE).license_class, "odpt_basic");
  EXPECT_EQ(licence_of(BASIC_LICENCE + OPEN_LICENCE).license_class, "odpt_basic");
  const DatasetPage challenge = licence_of(
      BASIC_LICENCE + "<a href=\"https://developer.odpt.org/challenge_license\">チャレンジ限定ライセンス</a>");
  EXPECT_EQ(challenge.license_class, "challenge");
  EXPECT_EQ(challenge.license_url, "https://developer.odpt.org/challenge_license");
  const DatasetPage by_text = licence_of("", " チャレンジ2026");
  EXPECT_EQ(by_text.license_class, "challenge");
  EXPECT_EQ(by_text.license_url, "");
  const DatasetPage zero =
      licence_of(licence_link("https://creativecommons.org/publicdomain/zero/1.0/deed.ja?x=1#a", ""));
  EXPECT_EQ(zero.license_class, "open");
  EXPECT_EQ(zero.license_name, "CC0");
  EXPECT_EQ(zero.license_url, "https://creativecommons.org/publicdomain/zero/1.0/deed.ja");
  const DatasetPage elsewhere = licence_of(licence_link("https://example.org/license/cc-by", "CC BY 4.0"));
  EXPECT_EQ(elsewhere.license_class, "open");
  EXPECT_EQ(elsewhere.license_name, "CC BY 4.0");
  EXPECT_EQ(elsewhere.license_url, "");
  EXPECT_EQ(failure_of<CatalogError>([&] { licence_of("<a href=\"/about\">about</a>"); }),
            "dataset licence is missing or unsupported");
}

TEST(DatasetPage, ValidityDates) {
  using detail::parse_japanese_date_range;
  const auto range = [](const std::string& text) { return parse_japanese_date_range(text); };
  EXPECT_EQ(range("有効期間：２０２５年４月１日～２０２６年３月３１日").to, ymd(2026, 3, 31));
  EXPECT_EQ(range("使用期間: 2025年 4月 1日 - 2025年 9月 30日").to, ymd(2025, 9, 30));
  EXPECT_EQ(range("AVAILABLE 2025-04-01 through 2025-06-30").to, ymd(2025, 6, 30));
  const auto open = range("有効期間：2025年4月1日〜 次のダイヤ改正まで");
  EXPECT_EQ(open.from, ymd(2025, 4, 1));
  EXPECT_FALSE(open.to);
  EXPECT_FALSE(range("毎日更新").from);
  EXPECT_EQ(failure_of<CatalogError>([&] { range("有効期間：2025年2月30日〜2025年3月1日"); }),
            "catalogue resource has an invalid validity date");
  EXPECT_EQ(failure_of<CatalogError>([&] { range("valid: 2025/13/1 to 2026/3/31"); }),
            "catalogue resource has an invalid validity date");
  EXPECT_EQ(failure_of<CatalogError>([&] { range("有効期間：2026年4月1日〜2025年3月1日"); }),
            "catalogue resource has reversed validity dates");
  // A bad date fails the whole page.
  EXPECT_EQ(failure_of<CatalogError>([&] {
              parse_dataset_html(
                  dataset_page("O", "T", OPEN_LICENCE, gtfs_item(ID_A, "有効期間：2025年2月30日〜2025年3月1日")),
                  DATASET);
            }),
            "catalogue resource has an invalid validity date");
}

TEST(DatasetPage, DriftedAndHostilePages) {
  EXPECT_EQ(failure_of<CatalogError>(
                [&] { parse_dataset_html(dataset_page("O", "", OPEN_LICENCE, gtfs_item(ID_A, "x")), DATASET); }),
            "no failure");  // the organisation heading is then the title
  EXPECT_EQ(failure_of<CatalogError>([&] {
              parse_dataset_html(html_page("<ul>" + gtfs_item(ID_A, "x") + "</ul>" + OPEN_LICENCE), DATASET);
            }),
            "dataset page has no title or resources");
  EXPECT_EQ(failure_of<CatalogError>([&] { parse_dataset_html(dataset_page("O", "T", OPEN_LICENCE, ""), DATASET); }),
            "dataset page has no title or resources");
  const std::string foreign = resource_item(resource_url("other", ID_A), "x", "GTFS", "x");
  EXPECT_EQ(
      failure_of<CatalogError>([&] { parse_dataset_html(dataset_page("O", "T", OPEN_LICENCE, foreign), DATASET); }),
      "resource URL does not belong to the selected dataset");
  const std::string off_host =
      resource_item("https://evil.example/dataset/toei_bus/resource/" + ID_A, "x", "GTFS", "x");
  EXPECT_EQ(
      failure_of<CatalogError>([&] { parse_dataset_html(dataset_page("O", "T", OPEN_LICENCE, off_host), DATASET); }),
      "resource URL is not an ODPT catalogue HTTPS URL");
  EXPECT_EQ(failure_of<CatalogError>([&] {
              parse_dataset_html(dataset_page("O", "T", OPEN_LICENCE, gtfs_item(ID_A, "x")),
                                 "https://ckan.odpt.org/dataset/");
            }),
            "dataset URL must identify one dataset page");
  std::string many;
  for (int i = 0; i < 200; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "%08x-1111-2222-3333-444444444444", i);
    many += gtfs_item(id, "有効期間：2025年4月1日～2026年3月31日");
  }
  EXPECT_EQ(parse_dataset_html(dataset_page("O", "T", OPEN_LICENCE, many), DATASET).resources.size(), 200U);
  EXPECT_EQ(failure_of<CatalogError>([&] {
              parse_dataset_html(dataset_page("O", "T", OPEN_LICENCE, many + gtfs_item(ID_A, "x")), DATASET);
            }),
            "dataset contains too many resources");
}

TEST(DatasetPage, SelectsTheCurrentGtfsResource) {
  const auto resource = [](std::string title, std::string format, std::optional<year_month_day> from,
                           std::optional<year_month_day> to) {
    return ResourceEntry{std::move(title), "u", std::move(format), "", from, to};
  };
  const year_month_day day = ymd(2025, 7, 1);
  const std::vector<ResourceEntry> resources{
      resource("april", "GTFS", ymd(2025, 4, 1), ymd(2026, 3, 31)),
      resource("june", "gtfs-jp", ymd(2025, 6, 1), ymd(2026, 3, 31)),
      resource("zip", "ZIP", ymd(2025, 6, 20), ymd(2026, 3, 31)),
      resource("open", "GTFS", ymd(2025, 6, 25), std::nullopt),
      resource("future", "GTFS", ymd(2025, 7, 2), ymd(2026, 3, 31)),
  };
  EXPECT_EQ(select_gtfs_resource(resources, day).title, "june");
  std::vector<ResourceEntry> ties{resource("a", "GTFS/GTFS-JP", ymd(2025, 6, 1), ymd(2025, 9, 1)),
                                  resource("c", "GTFS", ymd(2025, 6, 1), ymd(2025, 9, 1)),
                                  resource("b", "GTFS", ymd(2025, 6, 1), ymd(2025, 9, 1))};
  EXPECT_EQ(select_gtfs_resource(ties, day).title, "c");
  EXPECT_EQ(select_gtfs_resource(ties, ymd(2025, 9, 1)).title, "c");
  EXPECT_EQ(failure_of<CatalogError>([&] { select_gtfs_resource(ties, ymd(2025, 9, 2)); }),
            "dataset has no GTFS resource with a complete validity range for the target date");
  DatasetPage dataset;
  dataset.license_class = "odpt_basic";
  EXPECT_TRUE(is_personal_use_dataset(dataset));
  dataset.license_class = "challenge";
  EXPECT_FALSE(is_personal_use_dataset(dataset));
}

}  // namespace
}  // namespace kivanto::catalog
