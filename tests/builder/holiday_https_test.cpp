// Whole updates whose holiday file comes through the real HTTPS transport from a loopback server
// that misbehaves: the database must be written exactly when a valid holiday list was had, fresh
// or from the stored copy, and the stored copy must only ever be replaced by a good fresh file.

#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builder/update.hpp"
#include "core/errors.hpp"
#include "core/pdb.hpp"
#include "network/url_transport.hpp"
#include "support/https_test_server.hpp"
#include "support/test_transport.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::HttpsTestServer;

constexpr const char* kHolidayHost = "holidays.kivanto.test";
constexpr const char* kMirrorHost = "mirror.kivanto.test";
constexpr const char* kHolidayPath = "/chosei/shukujitsu/syukujitsu.csv";

// 2026-05-01 12:00 in Tokyo: the window runs from 2026-04-30 through 2027-12-31.
const Instant kGenerated = std::chrono::sys_days{std::chrono::year{2026} / 5 / 1} + std::chrono::hours{3};

// The holidays of the published file inside that window.
std::vector<DateValue> window_holidays(const std::string& csv_bytes) {
  std::vector<DateValue> dates;
  std::size_t start = 0;
  while (start < csv_bytes.size()) {
    std::size_t end = csv_bytes.find('\n', start);
    if (end == std::string::npos) end = csv_bytes.size();
    const std::string line = csv_bytes.substr(start, end - start);
    start = end + 1;
    int y = 0, m = 0, d = 0;
    if (std::sscanf(line.c_str(), "%d/%d/%d,", &y, &m, &d) != 3) continue;
    const DateValue value = y * 10000 + m * 100 + d;
    if (value >= 20260430 && value <= 20271231) dates.push_back(value);
  }
  return dates;
}

class HolidayHttps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new HttpsTestServer({kHolidayHost, kMirrorHost}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    server_->reset();
    fresh_ = testing::read_bytes(testing::source_dir("examples/holidays.csv"));
    // The stored copy lacks one 2027 holiday, so the database shows which of the two served.
    stored_ = fresh_;
    const std::string dropped = "2027/11/23,";
    const auto at = stored_.find(dropped);
    ASSERT_NE(at, std::string::npos);
    stored_.erase(at, stored_.find('\n', at) + 1 - at);
    ASSERT_EQ(window_holidays(stored_).size() + 1, window_holidays(fresh_).size());

    testing::write_bytes(dir_ / "a.csv",
                         "\xEF\xBB\xBF"
                         "calendar,departure\nweekday,5:07\nsaturday,7:30\n");
    const json config{{"holiday_url", HttpsTestServer::url(kHolidayHost, kHolidayPath)},
                      {"holiday_cache", "cache/holidays.csv"},
                      {"routes", json::array({json{{"provider", "csv"},
                                                   {"mode", "rail"},
                                                   {"operator", "都営地下鉄"},
                                                   {"line", "大江戸線"},
                                                   {"station", "六本木"},
                                                   {"direction", "都庁前方面"},
                                                   {"path", "a.csv"}}})}};
    testing::write_bytes(dir_ / "kivanto.json", config.dump());
    testing::write_bytes(dir_ / "fresh.csv", fresh_);
  }

  fs::path cache() const { return dir_ / "cache/holidays.csv"; }
  fs::path output() const { return dir_ / "dist/KivantoData.pdb"; }

  UrlTransport transport(std::int64_t maximum_bytes = MAX_GTFS_ZIP_BYTES,
                         std::optional<std::set<std::string>> allowed_hosts = std::nullopt) {
    UrlTransportConfig config;
    config.maximum_bytes = maximum_bytes;
    config.allowed_final_hosts = std::move(allowed_hosts);
    config.sleep = [this](double seconds) { waits_.push_back(seconds); };
    config.random = [] { return 0.0; };
    return testing::test_transport(*server_, std::move(config));
  }

  json serve_fresh() const { return json{{"body_file", (dir_ / "fresh.csv").string()}}; }

  // Runs one update; the error message, or "" on success.
  std::string update(HttpTransport& http) {
    try {
      update_database(dir_ / "kivanto.json", output(), http, kGenerated, &environment_);
    } catch (const KivantoUpdateError& error) {
      return error.what();
    }
    return "";
  }

  std::vector<std::string> request_hosts() const {
    std::vector<std::string> hosts;
    for (const json& request : server_->requests()) hosts.push_back(request.at("host").get<std::string>());
    return hosts;
  }

  static inline HttpsTestServer* server_ = nullptr;
  testing::TempDir dir_;
  Environment environment_;
  std::string fresh_;
  std::string stored_;
  std::vector<double> waits_;
};

TEST_F(HolidayHttps, FreshFileIsUsedAndStored) {
  server_->set_route(kHolidayPath, serve_fresh());
  UrlTransport http = transport();
  ASSERT_EQ(update(http), "");
  EXPECT_EQ(parse_pdb(testing::read_bytes(output())).holidays, window_holidays(fresh_));
  EXPECT_EQ(testing::read_bytes(cache()), fresh_);
  EXPECT_EQ(request_hosts(), std::vector<std::string>{kHolidayHost});
  EXPECT_TRUE(waits_.empty());
}

// Each misbehaviour, once with a stored copy (which must serve, unchanged) and once without (the
// update fails with both reasons and writes nothing).
TEST_F(HolidayHttps, FailedFetchesFallBackOnTheStoredCopyOrFailWithBothReasons) {
  const std::string url = HttpsTestServer::url(kHolidayHost, kHolidayPath);
  struct Case {
    const char* name;
    json steps;
    std::int64_t maximum_bytes;
    std::optional<std::set<std::string>> allowed_hosts;
    std::string failure;  // the transport's message
    std::vector<std::string> hosts;
    std::size_t waits;
  };
  const json redirect{{"status", 302}, {"headers", {{"Location", HttpsTestServer::url(kMirrorHost, kHolidayPath)}}}};
  const std::vector<Case> cases{
      {"not found", json{{"status", 404}}, MAX_GTFS_ZIP_BYTES, std::nullopt, "HTTP 404 for " + url, {kHolidayHost}, 0},
      {"busy on every attempt",
       json{{"status", 503}},
       MAX_GTFS_ZIP_BYTES,
       std::nullopt,
       "HTTP 503 for " + url,
       {kHolidayHost, kHolidayHost, kHolidayHost},
       2},
      {"over the byte limit",
       serve_fresh(),
       static_cast<std::int64_t>(fresh_.size()) - 1,
       std::nullopt,
       "response is too large",
       {kHolidayHost},
       0},
      {"redirect off the permitted host",
       redirect,
       MAX_GTFS_ZIP_BYTES,
       std::set<std::string>{kHolidayHost},
       "HTTP redirect left the permitted HTTPS origin for " + url,
       {kHolidayHost},
       0},
      {"not a holiday file",
       json{{"body", "<html>maintenance</html>"}},
       MAX_GTFS_ZIP_BYTES,
       std::nullopt,
       "holiday CSV header is unexpected",
       {kHolidayHost},
       0},
  };
  for (const Case& c : cases) {
    for (const bool with_stored_copy : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (with_stored_copy ? ", stored copy" : ", no stored copy"));
      server_->reset();
      server_->set_route(kHolidayPath, c.steps);
      waits_.clear();
      fs::remove_all(dir_ / "cache");
      fs::remove_all(dir_ / "dist");
      fs::create_directories(dir_ / "dist");
      if (with_stored_copy) {
        fs::create_directories(dir_ / "cache");
        testing::write_bytes(cache(), stored_);
      }
      testing::write_bytes(output(), "previous");

      UrlTransport http = transport(c.maximum_bytes, c.allowed_hosts);
      const std::string message = update(http);
      if (with_stored_copy) {
        EXPECT_EQ(message, "");
        EXPECT_EQ(parse_pdb(testing::read_bytes(output())).holidays, window_holidays(stored_));
        EXPECT_EQ(testing::read_bytes(cache()), stored_);
      } else {
        EXPECT_EQ(message, "holiday refresh failed (" + c.failure + "); no valid cache (No such file or directory: '" +
                               cache().string() + "')");
        EXPECT_EQ(testing::read_bytes(output()), "previous");
        EXPECT_FALSE(fs::exists(cache()));
      }
      EXPECT_EQ(request_hosts(), c.hosts);
      EXPECT_EQ(waits_.size(), c.waits);
    }
  }
}

TEST_F(HolidayHttps, ABusyServerIsRetriedAndItsLaterAnswerServes) {
  fs::create_directories(dir_ / "cache");
  testing::write_bytes(cache(), stored_);
  server_->set_route(kHolidayPath, json::array({json{{"status", 503}}, serve_fresh()}));
  UrlTransport http = transport();
  ASSERT_EQ(update(http), "");
  EXPECT_EQ(parse_pdb(testing::read_bytes(output())).holidays, window_holidays(fresh_));
  EXPECT_EQ(testing::read_bytes(cache()), fresh_);
  EXPECT_EQ(request_hosts(), (std::vector<std::string>{kHolidayHost, kHolidayHost}));
  EXPECT_EQ(waits_, std::vector<double>{HTTP_BACKOFF_BASE_SECONDS});
}

// The holiday address carries no host pin of its own: a redirect to another HTTPS host is followed
// (the certificate of that host is still checked), as for any address the configuration names.
TEST_F(HolidayHttps, ARedirectToAnotherHttpsHostIsFollowedByTheDefaultTransport) {
  UrlTransport http = transport();
  // Both hosts share the route table, so the mirror's answer must differ: a redirect loop would
  // otherwise look like success.
  server_->set_route(
      kHolidayPath,
      json::array({json{{"status", 302}, {"headers", {{"Location", HttpsTestServer::url(kMirrorHost, kHolidayPath)}}}},
                   serve_fresh()}));
  ASSERT_EQ(update(http), "");
  EXPECT_EQ(parse_pdb(testing::read_bytes(output())).holidays, window_holidays(fresh_));
  EXPECT_EQ(testing::read_bytes(cache()), fresh_);
  EXPECT_EQ(request_hosts(), (std::vector<std::string>{kHolidayHost, kMirrorHost}));
}

}  // namespace
}  // namespace kivanto
