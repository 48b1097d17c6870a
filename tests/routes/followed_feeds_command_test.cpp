// kivanto-routes repository and catalogue as processes against the loopback server answering as the
// repository, catalogue and ODPT hosts: feed and dataset listings, the route rows of a feed compared
// with the library's own reading of the same archive, the crawl-delay progress line, exit statuses.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "routes/routes_process.hpp"
#include "sources/gtfs/gtfs_catalog.hpp"
#include "entries/route_entries.hpp"
#include "support/fake_transport.hpp"
#include "support/https_test_server.hpp"
#include "support/odpt_catalog_pages.hpp"
#include "support/test_support.hpp"
#include "support/zip_writer.hpp"

namespace kivanto {
namespace {

using json = nlohmann::json;

const std::string kUid = "5d2c8f0e-3b1a-4c6d-9e7f-0a1b2c3d4e5f";
const std::string kResourceId = "7a7a7a7a-1111-2222-3333-444444444444";

json repository_listing() {
  const auto record = [](const std::string& org, const std::string& name, const std::string& uid,
                         const std::string& licence) {
    return json{
        {"organization_id", org},
        {"organization_name", name},
        {"feed_id", "bus"},
        {"feed_name", "路線バス"},
        {"feed_pref_id", 13},
        {"file_from_date", "2026-01-05"},
        {"file_to_date", "2026-12-31"},
        {"file_uid", uid},
        {"feed_license_id", licence},
        {"feed_license_url", licence == "CC0 1.0" ? "https://creativecommons.org/publicdomain/zero/1.0/"
                                                  : "https://creativecommons.org/licenses/by/4.0/"},
        {"file_url", "https://api.gtfs-data.jp/v2/organizations/" + org + "/feeds/bus/files/feed.zip?uid=" + uid},
        {"file_last_updated_at", "2026-01-01T00:00:00Z"}};
  };
  return json{{"code", 200},
              {"message", "ok"},
              {"body", json::array({record("minato", "港区", kUid, "CC BY 4.0"),
                                    record("chuo", "中央区", "6d2c8f0e-3b1a-4c6d-9e7f-0a1b2c3d4e5f", "CC0 1.0")})}};
}

class FollowedFeedsCommand : public ::testing::Test {
 protected:
  FollowedFeedsCommand() : server_({"api.gtfs-data.jp", "ckan.odpt.org", "api-public.odpt.org"}) {}

  void SetUp() override {
    zip_ = dir_ / "chiibus.zip";
    testing::write_bytes(zip_, testing::zip_folder(testing::shared_data("gtfs/tokyo-minato-chiibus-2026")));
    server_.set_route("/v2/files", {{"body", repository_listing().dump()}});
    server_.set_route("/v2/organizations/minato/feeds/bus/files/feed.zip", {{"body_file", zip_.string()}});
  }

  testing::ProcessResult routes(const std::vector<std::string>& arguments) {
    return testing::run_routes(server_, arguments, {{"ODPT_CONSUMER_KEY", std::nullopt}});
  }

  std::vector<std::string> targets() const { return testing::request_targets(server_); }

  testing::TempDir dir_;
  std::filesystem::path zip_;
  testing::HttpsTestServer server_;
};

TEST_F(FollowedFeedsCommand, RepositoryListsTheOpenFeedsOfTheDay) {
  const testing::ProcessResult table = routes({"repository", "--date", "2026-12-15"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(table.out,
            "#  organization  feed      organization_id  feed_id  license    valid\n"
            "1  中央区        路線バス  chuo             bus      CC0 1.0    2026-01-05..2026-12-31\n"
            "2  港区          路線バス  minato           bus      CC BY 4.0  2026-01-05..2026-12-31\n");
  EXPECT_EQ(targets(), std::vector<std::string>{"api.gtfs-data.jp/v2/files?pref=13&target_date=2026-12-15"});

  const testing::ProcessResult records = routes({"repository", "--date", "2026-12-15", "--json"});
  ASSERT_EQ(records.exit_code, 0) << records.err;
  const json parsed = json::parse(records.out);
  ASSERT_EQ(parsed.size(), 2U);
  EXPECT_EQ(parsed[1]["download_url"],
            "https://api.gtfs-data.jp/v2/organizations/minato/feeds/bus/files/feed.zip?uid=" + kUid);
  EXPECT_EQ(parsed[1]["license_url"], "https://creativecommons.org/licenses/by/4.0");
}

TEST_F(FollowedFeedsCommand, RepositoryFeedRowsAreTheFeedsCatalogue) {
  const testing::ProcessResult result = routes({"repository", "minato", "bus", "--date", "2026-12-15", "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const json rows = json::parse(result.out);
  const std::vector<CatalogEntry> expected = fetch_gtfs_catalog_entries(zip_, testing::no_network());
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rows[i]["line_id"], expected[i].line_id);
    EXPECT_EQ(rows[i]["station_id"], expected[i].station_id);
    EXPECT_EQ(rows[i]["direction_id"], expected[i].direction_id);
    EXPECT_EQ(rows[i]["station"], expected[i].station);
  }
  EXPECT_EQ(targets().back(), "api.gtfs-data.jp/v2/organizations/minato/feeds/bus/files/feed.zip?uid=" + kUid);
}

// --entry prints what the repository picker appends for the same row; the feed listing itself has
// no route rows.
TEST_F(FollowedFeedsCommand, RepositoryEntryIsTheRouteTheUpdaterAppends) {
  const testing::ProcessResult result = routes({"repository", "minato", "bus", "--date", "2026-12-15", "--entry", "1"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::vector<CatalogEntry> rows = fetch_gtfs_catalog_entries(zip_, testing::no_network());
  ASSERT_FALSE(rows.empty());
  const std::string download = "https://api.gtfs-data.jp/v2/organizations/minato/feeds/bus/files/feed.zip?uid=" + kUid;
  EXPECT_EQ(json::parse(result.out),
            json(updater::route_from_gtfs_catalog(rows[0], download, true, std::string("open"),
                                                  updater::RepositoryFeedRef{"minato", "bus", download})));
  const json entry = json::parse(result.out);
  EXPECT_EQ(entry["provider"], "gtfs");
  EXPECT_EQ(entry["repository_org_id"], "minato");
  EXPECT_EQ(entry["repository_feed_id"], "bus");
  EXPECT_EQ(entry["license_class"], "open");
  EXPECT_EQ(entry["publication_policy"], "personal_only");
  EXPECT_EQ(entry["feed_url"], download);

  const testing::ProcessResult feeds = routes({"repository", "--date", "2026-12-15", "--entry", "1"});
  EXPECT_EQ(feeds.exit_code, 1);
  EXPECT_EQ(feeds.err, "error: the rows of this listing are not routes; --entry needs route rows\n");
}

TEST_F(FollowedFeedsCommand, RepositoryFailuresAndMalformedCommandLines) {
  const testing::ProcessResult missing = routes({"repository", "tama", "bus", "--date", "2026-12-15"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "error: GTFS repository has no open Tokyo resource valid on 2026-12-15 for tama/bus\n");
  EXPECT_EQ(routes({"repository", "--query", "x"}).exit_code, 2);
  EXPECT_EQ(routes({"repository", "minato"}).exit_code, 2);
  const testing::ProcessResult bad_date = routes({"repository", "--date", "2026-02-30"});
  EXPECT_EQ(bad_date.exit_code, 1);
  EXPECT_EQ(bad_date.err, "error: --date is not a calendar date\n");
}

TEST_F(FollowedFeedsCommand, CatalogueSearchPage) {
  server_.set_route("/dataset/",
                    {{"body", testing::search_page(testing::search_item("/dataset/chiibus", "ちぃばす") +
                                                   testing::search_item("/dataset/csv", "CSV", {"CSV"}))}});
  const testing::ProcessResult result = routes({"catalogue", "--query", "港区  バス", "--page", "2"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "#  title     dataset\n"
            "1  ちぃばす  https://ckan.odpt.org/dataset/chiibus\n");
  EXPECT_EQ(targets(),
            std::vector<std::string>{"ckan.odpt.org/dataset/?res_format=GTFS%2FGTFS-JP&tags=%E3%83%90%E3%82%B9-bus"
                                     "&q=%E6%B8%AF%E5%8C%BA+%E3%83%90%E3%82%B9&page=2"});
  server_.set_route("/dataset/", {{"body", "{}"}});
  const testing::ProcessResult refused = routes({"catalogue"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "error: ODPT配布GTFSの検索に失敗しました: ODPT catalogue search is not an HTML document\n");
  EXPECT_EQ(routes({"catalogue", "--page", "21"}).exit_code, 1);
  EXPECT_EQ(routes({"catalogue", testing::dataset_url("x"), "--page", "2"}).exit_code, 2);
}

TEST_F(FollowedFeedsCommand, CatalogueDatasetRowsAfterTheCrawlDelay) {
  const std::string resource = testing::resource_url("chiibus", kResourceId);
  server_.set_route(
      "/dataset/chiibus",
      {{"body", testing::dataset_page("港区", "ちぃばす", testing::OPEN_LICENCE,
                                      testing::resource_item(resource, "GTFS", "GTFS/GTFS-JP",
                                                             "有効期間：2026年1月5日～2099年12月31日"))}});
  server_.set_route(
      "/dataset/chiibus/resource/" + kResourceId,
      {{"body", testing::resource_page({"https://api-public.odpt.org/api/v4/files/Minato/chiibus.zip"})}});
  server_.set_route("/api/v4/files/Minato/chiibus.zip", {{"body_file", zip_.string()}});
  const testing::ProcessResult result = routes({"catalogue", testing::dataset_url("chiibus"), "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "waiting 10 s for the catalogue's crawl delay\n");
  EXPECT_EQ(json::parse(result.out).size(), fetch_gtfs_catalog_entries(zip_, testing::no_network()).size());
  const std::vector<json> requests = server_.requests();
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_GE(requests[1]["time"].get<double>() - requests[0]["time"].get<double>(), 10.0);
  EXPECT_EQ(targets()[2], "api-public.odpt.org/api/v4/files/Minato/chiibus.zip");

  // --entry prints what the catalogue picker appends: the feed address, the dataset's licence class
  // and the dataset page the build resolves the feed from again.
  const testing::ProcessResult entry = routes({"catalogue", testing::dataset_url("chiibus"), "--entry", "2"});
  ASSERT_EQ(entry.exit_code, 0) << entry.err;
  const std::vector<CatalogEntry> rows = fetch_gtfs_catalog_entries(zip_, testing::no_network());
  ASSERT_GE(rows.size(), 2U);
  EXPECT_EQ(json::parse(entry.out), json(updater::route_from_gtfs_catalog(
                                        rows[1], "https://api-public.odpt.org/api/v4/files/Minato/chiibus.zip", true,
                                        std::string("open"), std::nullopt, testing::dataset_url("chiibus"))));
  EXPECT_EQ(json::parse(entry.out)["odpt_dataset_url"], testing::dataset_url("chiibus"));
  EXPECT_EQ(json::parse(entry.out)["publication_policy"], "public_allowed");
}

}  // namespace
}  // namespace kivanto
