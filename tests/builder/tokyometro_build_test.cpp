// Whole updates with a Tokyo Metro route over the real HTTPS transport: the loopback server
// answers as the Tokyo Metro site and as the edition service, under their own host names, so the
// source's pinned transports, its caches and its fallbacks run as they do for a user.

#include <chrono>
#include <string>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builder/update.hpp"
#include "core/errors.hpp"
#include "core/hosts.hpp"
#include "core/pdb.hpp"
#include "network/url_transport.hpp"
#include "sources/tokyometro/timetable_fixtures.hpp"
#include "support/https_test_server.hpp"
#include "support/test_support.hpp"
#include "support/test_transport.hpp"

namespace kivanto {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::HttpsTestServer;
namespace fx = testing::tokyometro;

// The holiday address comes from the config, so a made-up host will do here. The two Tokyo Metro
// hosts are the real names, because the source pins them.
constexpr const char* kHolidayHost = "holidays.kivanto.test";
constexpr const char* kHolidayPath = "/syukujitsu.csv";
constexpr const char* kPeriodsPath = "/api/tokyo-metro-pdf-timetable-periods";
// The configured and current paths differ only in the edition segment, 202603 against 202604, so
// the recorded path shows which edition was used.
constexpr const char* kConfiguredPath = "/station/timetable/pdf/202603/G01.pdf";
constexpr const char* kCurrentPath = "/station/timetable/pdf/202604/G01.pdf";

// 2026-05-01 12:00 in Tokyo.
const Instant kGenerated = std::chrono::sys_days{std::chrono::year{2026} / 5 / 1} + std::chrono::hours{3};

// The server and the generated PDF are shared by the whole suite, while the directory with config,
// caches and database is new for each test. SetUp() therefore has to clear the server, but finds
// no old files.
class TokyoMetroBuild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new HttpsTestServer(
        {kHolidayHost, std::string(hosts::TOKYOMETRO_SITE), std::string(hosts::TOKYOMETRO_EDITIONS)});
    // Four sections are laid out as two pages of two. All get the same revision text, and the one
    // document serves as both the configured and the current edition.
    std::vector<fx::SectionSpec> sections = fx::main_line_sections();
    for (fx::SectionSpec& section : sections) section.revision = "2026年3月改正";
    pdf_ = new std::string(fx::make_timetable_pdf({{sections[0], sections[1]}, {sections[2], sections[3]}}));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete pdf_;
  }

  void SetUp() override {
    // Must come before any set_route(), because it drops the routes and the recorded requests that
    // the previous test left on the shared server.
    server_->reset();
    testing::write_bytes(dir_ / "holidays.src", testing::read_bytes(testing::source_dir("examples/holidays.csv")));
    testing::write_bytes(dir_ / "station.pdf", *pdf_);
    server_->set_route(kHolidayPath, json{{"body_file", (dir_ / "holidays.src").string()}});
    // feed_url names the older 202603 edition, so a request for 202604 can only come from the
    // answer of the edition service. The relative holiday cache puts the other caches under dir_
    // as well.
    const json config{
        {"holiday_url", HttpsTestServer::url(kHolidayHost, kHolidayPath)},
        {"holiday_cache", "cache/holidays.csv"},
        {"routes", json::array({json{{"provider", "tokyometro"},
                                     {"mode", "rail"},
                                     {"operator", "東京メトロ"},
                                     {"line", "銀座線"},
                                     {"station", "渋谷"},
                                     {"direction", "渋谷方面"},
                                     {"publication_policy", "personal_only"},
                                     {"license_class", "local"},
                                     {"station_id", "G01"},
                                     {"direction_id", "B"},
                                     {"feed_url", "https://www.tokyometro.jp" + std::string(kConfiguredPath)}}})}};
    testing::write_bytes(dir_ / "kivanto.json", config.dump());
  }

  UrlTransport transport() {
    UrlTransportConfig config;
    // Waits asked for by the transport return at once, so a failing request does not slow the
    // tests down.
    config.sleep = [](double) {};
    return testing::test_transport(*server_, std::move(config));
  }

  // Builds a new transport on each call, so what a second run remembers must come from files under
  // dir_. The empty environment and the fixed generation time keep the result independent of the
  // machine and its clock.
  UpdateResult update() {
    UrlTransport http = transport();
    Environment environment;
    return update_database(dir_ / "kivanto.json", dir_ / "KivantoData.pdb", http, kGenerated, &environment);
  }

  // Builds an edition service answer with a single edition. The dates are ISO text, and the
  // revision is the six-digit segment used in the PDF path.
  static json edition(const std::string& revision, const std::string& start, const std::string& end) {
    return json{
        {"data",
         json::array({json{{"attributes", {{"pdfVersion", revision}, {"startDate", start}, {"endDate", end}}}}})}};
  }

  // Returns paths without host or query, so paths must differ between hosts for a test to tell the
  // requests apart.
  std::vector<std::string> requested_paths() const {
    std::vector<std::string> paths;
    for (const json& request : server_->requests()) paths.push_back(request.at("path").get<std::string>());
    return paths;
  }

  static inline HttpsTestServer* server_ = nullptr;
  static inline std::string* pdf_ = nullptr;
  testing::TempDir dir_;
};

// 1 May 2026 lies between 1 April and 30 June, so edition 202604 applies and its end date becomes
// the end of coverage. The configured 202603 file has no route here and must not be asked for.
TEST_F(TokyoMetroBuild, CurrentEditionThenCachedWithinADay) {
  server_->set_route(kPeriodsPath, json{{"body", edition("202604", "2026-04-01", "2026-06-30").dump()}});
  server_->set_route(kCurrentPath, json{{"body_file", (dir_ / "station.pdf").string()}});
  const UpdateResult result = update();
  EXPECT_TRUE(result.warnings.empty());
  EXPECT_EQ(result.provider_mask, PROVIDER_TOKYOMETRO);
  const DatabaseData database = parse_pdb(testing::read_bytes(dir_ / "KivantoData.pdb"));
  ASSERT_EQ(database.routes.size(), 1U);
  EXPECT_EQ(database.routes[0].weekday, fx::standard_departures(2));
  EXPECT_EQ(database.routes[0].holiday, fx::standard_departures(3));
  EXPECT_EQ(database.coverage_end, 20260630);
  // The edition must be known before the PDF address can be formed, so the service is asked first.
  EXPECT_EQ(requested_paths(), (std::vector<std::string>{kHolidayPath, kPeriodsPath, kCurrentPath}));
  EXPECT_TRUE(fs::is_directory(dir_ / "cache/tokyometro_public/periods"));

  // A second run within the day asks neither the edition service nor the site.
  server_->reset();
  server_->set_route(kHolidayPath, json{{"body_file", (dir_ / "holidays.src").string()}});
  update();
  // The holiday CSV may be requested again or not; the loop only rules out other paths. A failed
  // update would already have thrown out of update().
  for (const std::string& path : requested_paths()) EXPECT_EQ(path, kHolidayPath);
}

// Losing the edition service costs a warning, not the build. No end date is known in this case, so
// coverage is counted from the generation date: 1 May plus 31 days is 1 June.
TEST_F(TokyoMetroBuild, UnreachableEditionServiceFallsBackToTheConfiguredPdf) {
  server_->set_route(kPeriodsPath, json{{"status", 404}});
  server_->set_route(kConfiguredPath, json{{"body_file", (dir_ / "station.pdf").string()}});
  const UpdateResult result = update();
  ASSERT_EQ(result.warnings.size(), 1U);
  // rfind() with position 0 tests for a prefix. The reason in brackets after it is left open, so
  // its wording may change.
  EXPECT_EQ(result.warnings[0].rfind("東京メトロ 渋谷: 現行PDF版を確認できず、登録済み202603版を使用しました (", 0), 0U)
      << result.warnings[0];
  const DatabaseData database = parse_pdb(testing::read_bytes(dir_ / "KivantoData.pdb"));
  EXPECT_EQ(database.coverage_end, 20260601);  // 31 days after the reference date
}

TEST_F(TokyoMetroBuild, RedirectOffTheSiteIsRefused) {
  server_->set_route(kPeriodsPath, json{{"body", edition("202604", "2026-04-01", "2026-06-30").dump()}});
  // The target host is one the loopback server also answers for, so a redirect that was followed
  // would show up in the recorded requests.
  server_->set_route(kCurrentPath,
                     json{{"status", 302}, {"headers", {{"Location", HttpsTestServer::url(kHolidayHost, "/x.pdf")}}}});
  // The fallback to the configured PDF has to fail as well, or the update could succeed with the
  // older edition and hide the refusal.
  server_->set_route(kConfiguredPath, json{{"status", 404}});
  try {
    update();
    ADD_FAILURE() << "update succeeded";
  } catch (const ProviderError& error) {
    EXPECT_NE(std::string(error.what()).find("HTTP"), std::string::npos) << error.what();
  }
  for (const std::string& path : requested_paths()) EXPECT_NE(path, "/x.pdf");
}

}  // namespace
}  // namespace kivanto
