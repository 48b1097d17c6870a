// Whole builds of routes that follow a GTFS Data Repository feed or an ODPT catalogue dataset: the
// built program as a process against the loopback server answering as the repository, catalogue
// and ODPT hosts, with a real GTFS feed as the resource. The request log shows order, count,
// spacing and the absence of credentials; the database is compared with a build of the same
// archive read from disk.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/pdb.hpp"
#include "core/timetable_day.hpp"
#include "network/page_cache.hpp"
#include "support/https_test_server.hpp"
#include "support/odpt_catalog_pages.hpp"
#include "support/process_runner.hpp"
#include "support/test_support.hpp"
#include "support/zip_writer.hpp"

namespace kivanto {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kRefusedHolidayUrl = "https://holidays.kivanto.invalid:8443/syukujitsu.csv";
const std::string kOldUid = "00000000-0000-4000-8000-000000000000";
const std::string kNewUid = "5d2c8f0e-3b1a-4c6d-9e7f-0a1b2c3d4e5f";
const std::string kResourceId = "7a7a7a7a-1111-2222-3333-444444444444";

std::string today_in_tokyo() {
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  return format_date_value(date_value(tokyo_date(now)));
}

// The Minato Chiibus feed with its calendar carried on to 2099, so the build never depends on the
// day the suite runs.
std::string chiibus_zip() {
  std::vector<testing::ZipWriterEntry> entries;
  const fs::path folder = testing::shared_data("gtfs/tokyo-minato-chiibus-2026");
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::string data = testing::read_bytes(file);
    if (file.filename() == "calendar.txt" || file.filename() == "feed_info.txt") {
      for (std::size_t at = data.find("20261231"); at != std::string::npos; at = data.find("20261231", at)) {
        data.replace(at, 8, "20991231");
      }
    }
    testing::ZipWriterEntry entry;
    entry.name = file.filename().string();
    entry.data = std::move(data);
    entries.push_back(std::move(entry));
  }
  return testing::make_zip(entries);
}

json repository_record(const std::string& licence_id, const std::string& licence_url) {
  return json{
      {"organization_id", "minato"},
      {"organization_name", "港区"},
      {"feed_id", "chiibus"},
      {"feed_name", "ちぃばす"},
      {"feed_pref_id", 13},
      {"file_from_date", "2026-01-05"},
      {"file_to_date", "2099-12-31"},
      {"file_uid", kNewUid},
      {"feed_license_id", licence_id},
      {"feed_license_url", licence_url},
      {"file_url", "https://api.gtfs-data.jp/v2/organizations/minato/feeds/chiibus/files/feed.zip?uid=" + kNewUid},
      {"file_last_updated_at", "2026-01-01T00:00:00Z"}};
}

class FollowedFeeds : public ::testing::Test {
 protected:
  FollowedFeeds()
      : server_({"api.gtfs-data.jp", "ckan.odpt.org", "api-public.odpt.org", "api.odpt.org", "storage.kivanto.test"}) {}

  void SetUp() override {
    testing::write_bytes(dir_ / "holidays.csv", testing::read_bytes(testing::source_dir("examples/holidays.csv")));
    testing::write_bytes(dir_ / "chiibus.zip", chiibus_zip());
  }

  static json bus_route() {
    return json{{"provider", "gtfs"},  {"mode", "bus"},       {"operator", "港区"}, {"line", "ちぃばす"},
                {"station", "停留所"}, {"direction", "方面"}, {"line_id", "00002"}, {"station_id", "2785_01"}};
  }

  static json repository_route() {
    json route = bus_route();
    route["feed_url"] = "https://api.gtfs-data.jp/v2/organizations/minato/feeds/chiibus/files/feed.zip?uid=" + kOldUid;
    route["repository_org_id"] = "minato";
    route["repository_feed_id"] = "chiibus";
    return route;
  }

  static json catalogue_route() {
    json route = bus_route();
    route["feed_url"] = "https://api-public.odpt.org/api/v4/files/Minato/old.zip";
    route["odpt_dataset_url"] = testing::dataset_url("chiibus");
    return route;
  }

  void write_config(const json& routes) {
    const json document{{"holiday_url", kRefusedHolidayUrl}, {"holiday_cache", "holidays.csv"}, {"routes", routes}};
    testing::write_bytes(dir_ / "kivanto.json", document.dump());
  }

  testing::ProcessResult build(const fs::path& output) {
    testing::ProcessOptions options;
    options.environment = server_.client_environment();
    options.environment["ODPT_CONSUMER_KEY"] = "t0ken";
    options.timeout = std::chrono::seconds(240);
    return testing::run_process(
        {KIVANTO_BUILDER_EXE, "--config", (dir_ / "kivanto.json").string(), "--output", output.string()}, options);
  }

  // The same route read from the archive on disk: what the resolved download must come to.
  DatabaseData local_build() {
    json route = bus_route();
    route["path"] = "chiibus.zip";
    write_config(json::array({route}));
    const testing::ProcessResult result = build(dir_ / "local.pdb");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return parse_pdb(testing::read_bytes(dir_ / "local.pdb"));
  }

  std::vector<std::string> targets() const {
    std::vector<std::string> result;
    for (const json& request : server_.requests()) {
      result.push_back(request["host"].get<std::string>() + request["target"].get<std::string>());
    }
    return result;
  }

  void serve_dataset(const std::string& validity) {
    const std::string resource = testing::resource_url("chiibus", kResourceId);
    server_.set_route(
        "/dataset/chiibus",
        {{"body", testing::dataset_page("港区", "ちぃばす GTFS", testing::OPEN_LICENCE,
                                        testing::resource_item(resource, "GTFS-JP", "GTFS/GTFS-JP", validity))}});
    server_.set_route("/dataset/chiibus/resource/" + kResourceId,
                      {{"body", testing::resource_page({"https://api-public.odpt.org/api/v4/files/Minato/chiibus.zip"
                                                        "?acl:consumerKey=leaked"})}});
    server_.set_route("/api/v4/files/Minato/chiibus.zip", {{"body_file", (dir_ / "chiibus.zip").string()}});
  }

  testing::TempDir dir_;
  testing::HttpsTestServer server_;
};

TEST_F(FollowedFeeds, RepositoryRouteBuildsFromTheResourceValidToday) {
  server_.set_route(
      "/v2/files",
      {{"body",
        json{{"code", 200},
             {"message", "ok"},
             {"body", json::array({repository_record("CC BY 4.0", "https://creativecommons.org/licenses/by/4.0/")})}}
            .dump()}});
  server_.set_route("/v2/organizations/minato/feeds/chiibus/files/feed.zip",
                    {{"body_file", (dir_ / "chiibus.zip").string()}});
  write_config(json::array({repository_route()}));
  const testing::ProcessResult result = build(dir_ / "KivantoData.pdb");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "api.gtfs-data.jp/v2/files?pref=13&target_date=" + today_in_tokyo(),
                           "api.gtfs-data.jp/v2/organizations/minato/feeds/chiibus/files/feed.zip?uid=" + kNewUid}));
  const DatabaseData built = parse_pdb(testing::read_bytes(dir_ / "KivantoData.pdb"));
  EXPECT_EQ(built.routes, local_build().routes);
  EXPECT_FALSE(testing::palm_pdb_report(dir_ / "KivantoData.pdb").empty());
}

TEST_F(FollowedFeeds, RepositoryFeedWithoutAnOpenResourceEndsTheRunBeforeAnyFetch) {
  server_.set_route("/v2/files",
                    {{"body", json{{"code", 200},
                                   {"message", "ok"},
                                   {"body", json::array({repository_record(
                                                "CC BY-SA 4.0", "https://creativecommons.org/licenses/by-sa/4.0/")})}}
                                  .dump()}});
  write_config(json::array({repository_route()}));
  const testing::ProcessResult result = build(dir_ / "KivantoData.pdb");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "error: GTFS repository has no open Tokyo resource valid on " + today_in_tokyo() + " for minato/chiibus\n");
  EXPECT_EQ(targets().size(), 1U);
  EXPECT_FALSE(fs::exists(dir_ / "KivantoData.pdb"));
}

TEST_F(FollowedFeeds, CatalogueRouteIsResolvedPacedAndThenServedFromTheCache) {
  serve_dataset("有効期間：2026年1月5日～2099年12月31日");
  write_config(json::array({catalogue_route(), catalogue_route()}));
  const testing::ProcessResult first = build(dir_ / "KivantoData.pdb");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::vector<json> requests = server_.requests();
  EXPECT_EQ(targets(), (std::vector<std::string>{"ckan.odpt.org/dataset/chiibus",
                                                 "ckan.odpt.org/dataset/chiibus/resource/" + kResourceId,
                                                 "api-public.odpt.org/api/v4/files/Minato/chiibus.zip"}));
  ASSERT_EQ(requests.size(), 3U);
  // Arrivals at the server, so also a slow first connection cannot bring the two closer.
  EXPECT_GE(requests[1]["time"].get<double>() - requests[0]["time"].get<double>(), 10.0);

  // Within six hours the catalogue is not asked again; only the feed is downloaded.
  server_.reset();
  serve_dataset("有効期間：2026年1月5日～2099年12月31日");
  const testing::ProcessResult second = build(dir_ / "KivantoData.pdb");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(targets(), std::vector<std::string>{"api-public.odpt.org/api/v4/files/Minato/chiibus.zip"});
  const DatabaseData built = parse_pdb(testing::read_bytes(dir_ / "KivantoData.pdb"));
  const DatabaseData local = local_build();
  ASSERT_EQ(built.routes.size(), 2U);
  ASSERT_EQ(local.routes.size(), 1U);
  EXPECT_EQ(built.routes[0], local.routes[0]);
  EXPECT_EQ(built.routes[1], local.routes[0]);
}

TEST_F(FollowedFeeds, CatalogueDatasetWithoutACurrentResourceFailsAndIsForgotten) {
  serve_dataset("有効期間：2020年4月1日～2021年3月31日");
  write_config(json::array({catalogue_route()}));
  const testing::ProcessResult result = build(dir_ / "KivantoData.pdb");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "error: ODPT catalogue could not refresh " + testing::dataset_url("chiibus") +
                            ": dataset has no GTFS resource with a complete validity range for the target date\n");
  EXPECT_EQ(targets(), std::vector<std::string>{"ckan.odpt.org/dataset/chiibus"});
  EXPECT_FALSE(fs::exists(dir_ / "odpt_catalog_html" / (sha256_hex(testing::dataset_url("chiibus")) + ".html")));
  EXPECT_FALSE(fs::exists(dir_ / "KivantoData.pdb"));
}

// The ODPT file API answers with a redirect to the file's storage host: exactly that hop is followed,
// and the token stays with the ODPT host.
TEST_F(FollowedFeeds, OdptFileDownloadFollowsTheStorageRedirectWithoutTheToken) {
  const std::string resource = testing::resource_url("chiibus", kResourceId);
  server_.set_route(
      "/dataset/chiibus",
      {{"body", testing::dataset_page("港区", "ちぃばす GTFS", testing::BASIC_LICENCE,
                                      testing::resource_item(resource, "GTFS-JP", "GTFS/GTFS-JP",
                                                             "有効期間：2026年1月5日～2099年12月31日"))}});
  server_.set_route("/dataset/chiibus/resource/" + kResourceId,
                    {{"body", testing::resource_page({"https://api.odpt.org/api/v4/files/Minato/chiibus.zip"})}});
  server_.set_route(
      "/api/v4/files/Minato/chiibus.zip",
      {{"status", 302}, {"headers", {{"Location", "https://storage.kivanto.test/blob/chiibus.zip?sig=s1"}}}});
  server_.set_route("/blob/chiibus.zip", {{"body_file", (dir_ / "chiibus.zip").string()}});
  json route = catalogue_route();
  route["license_class"] = "odpt_basic";
  route["feed_url"] = "https://api.odpt.org/api/v4/files/Minato/old.zip";
  write_config(json::array({route}));
  const testing::ProcessResult result = build(dir_ / "KivantoData.pdb");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::vector<std::string> all = targets();
  ASSERT_EQ(all.size(), 4U);
  EXPECT_EQ(all[2], "api.odpt.org/api/v4/files/Minato/chiibus.zip?acl%3AconsumerKey=t0ken");
  EXPECT_EQ(all[3], "storage.kivanto.test/blob/chiibus.zip?sig=s1");

  // A storage address that would carry the token, or a second hop, is refused.
  for (const std::string& location : {std::string("https://storage.kivanto.test/blob/chiibus.zip?k=t0ken"),
                                      std::string("https://storage.kivanto.test/again")}) {
    server_.set_route("/api/v4/files/Minato/chiibus.zip", {{"status", 302}, {"headers", {{"Location", location}}}});
    server_.set_route("/again",
                      {{"status", 302}, {"headers", {{"Location", "https://storage.kivanto.test/blob/chiibus.zip"}}}});
    const testing::ProcessResult refused = build(dir_ / "KivantoData.pdb");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("HTTP redirect left the permitted HTTPS origin for "), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("t0ken"), std::string::npos) << refused.err;
  }
}

// What a build of 15 catalogue routes of five datasets costs with the real crawl delay: run on
// demand (--gtest_also_run_disabled_tests); it takes about a minute and a half.
TEST_F(FollowedFeeds, DISABLED_FifteenRoutesOfFiveDatasetsCost) {
  json routes = json::array();
  for (int d = 0; d < 5; ++d) {
    const std::string name = "chiibus" + std::to_string(d);
    const std::string resource = testing::resource_url(name, kResourceId);
    server_.set_route(
        "/dataset/" + name,
        {{"body", testing::dataset_page("港区", name, testing::OPEN_LICENCE,
                                        testing::resource_item(resource, "GTFS-JP", "GTFS/GTFS-JP",
                                                               "有効期間：2026年1月5日～2099年12月31日"))}});
    server_.set_route(
        "/dataset/" + name + "/resource/" + kResourceId,
        {{"body", testing::resource_page({"https://api-public.odpt.org/api/v4/files/Minato/" + name + ".zip"})}});
    server_.set_route("/api/v4/files/Minato/" + name + ".zip", {{"body_file", (dir_ / "chiibus.zip").string()}});
    for (const char* station : {"2785_01", "2787_01", "2621_01"}) {
      json route = catalogue_route();
      route["odpt_dataset_url"] = testing::dataset_url(name);
      route["feed_url"] = "https://api-public.odpt.org/api/v4/files/Minato/" + name + ".zip";
      route["station_id"] = station;
      route["station"] = std::string("停留所 ") + station;
      routes.push_back(route);
    }
  }
  write_config(routes);
  const auto measure = [&] {
    const std::size_t before = targets().size();
    const auto start = std::chrono::steady_clock::now();
    const testing::ProcessResult result = build(dir_ / "KivantoData.pdb");
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    const std::vector<std::string> all = targets();
    int catalogue = 0;
    for (std::size_t i = before; i < all.size(); ++i) catalogue += all[i].rfind("ckan.odpt.org/", 0) == 0 ? 1 : 0;
    std::printf("exit %d, %d catalogue requests, %zu requests in all, %.1f s %s\n", result.exit_code, catalogue,
                all.size() - before, seconds.count(), result.err.c_str());
    return result;
  };
  EXPECT_EQ(measure().exit_code, 0);
  EXPECT_EQ(measure().exit_code, 0);  // within six hours: from the cache
}

}  // namespace
}  // namespace kivanto
