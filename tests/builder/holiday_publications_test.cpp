// The Cabinet Office's real holiday files, one per yearly publication (../shared/data/holidays/
// publications, named by the day each was published), read at the days around each new year and
// each publication day. Between 1 January and the next publication a file does not list next year
// yet: the database then covers through this year's end and says so, instead of failing every
// build for a month. Expected coverage and holiday counts are written out by hand from the files;
// the holiday lists are compared with a plain line-by-line reading of the same bytes.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builder/holidays.hpp"
#include "core/errors.hpp"
#include "core/pdb.hpp"
#include "support/fake_transport.hpp"
#include "support/https_test_server.hpp"
#include "support/process_runner.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono;

constexpr const char* kCabinetOfficeHost = "www8.cao.go.jp";
constexpr const char* kCabinetOfficePath = "/chosei/shukujitsu/syukujitsu.csv";
const std::string kCabinetOfficeUrl = std::string("https://") + kCabinetOfficeHost + kCabinetOfficePath;

std::string publication(const std::string& day) {
  return testing::read_bytes(testing::shared_data("holidays/publications/syukujitsu-" + day + ".csv"));
}

year_month_day ymd(int y, unsigned m, unsigned d) { return year_month_day{year(y), month(m), day(d)}; }

// The dates of a file between two dates (inclusive), read line by line without the builder's reader.
std::vector<DateValue> listed_between(const std::string& bytes, DateValue first, DateValue last) {
  std::vector<DateValue> dates;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    int y = 0, m = 0, d = 0;
    if (std::sscanf(bytes.substr(start, end - start).c_str(), "%d/%d/%d,", &y, &m, &d) == 3) {
      const DateValue value = y * 10000 + m * 100 + d;
      if (value >= first && value <= last) dates.push_back(value);
    }
    start = end + 1;
  }
  return dates;
}

std::string rollover_warning(int reference_year) {
  return "holiday CSV has no holidays of " + std::to_string(reference_year + 1) + " yet; coverage ends " +
         std::to_string(reference_year) + "-12-31";
}

struct Reading {
  const char* published;  // the file served
  year_month_day reference;
  DateValue coverage_end;  // 0: the file is refused
  std::size_t holidays;    // of Y - 1 through the coverage end
  std::string failure;     // when refused
};

// Each file at the eve and the day of the first new year it does not reach (before the next
// publication), at the day before the next publication, and at its own publication day.
const Reading kReadings[] = {
    {"2021-08-01", ymd(2021, 8, 1), 20221231, 18 + 17 + 16, ""},
    {"2021-08-01", ymd(2021, 12, 31), 20221231, 18 + 17 + 16, ""},
    {"2021-08-01", ymd(2022, 1, 1), 20221231, 17 + 16, ""},
    {"2021-08-01", ymd(2022, 1, 31), 20221231, 17 + 16, ""},
    {"2021-08-01", ymd(2023, 1, 1), 0, 0, "holiday CSV is missing year(s): 2023, 2024"},
    {"2022-02-01", ymd(2022, 2, 1), 20231231, 17 + 16 + 17, ""},
    {"2022-02-01", ymd(2022, 12, 31), 20231231, 17 + 16 + 17, ""},
    {"2022-02-01", ymd(2023, 1, 1), 20231231, 16 + 17, ""},
    {"2022-02-01", ymd(2023, 2, 2), 20231231, 16 + 17, ""},
    {"2023-02-03", ymd(2023, 2, 3), 20241231, 16 + 17 + 21, ""},
    {"2023-02-03", ymd(2023, 12, 31), 20241231, 16 + 17 + 21, ""},
    {"2023-02-03", ymd(2024, 1, 1), 20241231, 17 + 21, ""},
    {"2023-02-03", ymd(2024, 1, 31), 20241231, 17 + 21, ""},
    {"2024-02-01", ymd(2024, 2, 1), 20251231, 17 + 21 + 19, ""},
    {"2024-02-01", ymd(2024, 12, 31), 20251231, 17 + 21 + 19, ""},
    {"2024-02-01", ymd(2025, 1, 1), 20251231, 21 + 19, ""},
    {"2024-02-01", ymd(2025, 2, 2), 20251231, 21 + 19, ""},
    {"2025-02-03", ymd(2025, 2, 3), 20261231, 21 + 19 + 18, ""},
    {"2025-02-03", ymd(2025, 12, 31), 20261231, 21 + 19 + 18, ""},
    {"2025-02-03", ymd(2026, 1, 1), 20261231, 19 + 18, ""},
    {"2025-02-03", ymd(2026, 2, 1), 20261231, 19 + 18, ""},
    {"2026-02-02", ymd(2026, 2, 2), 20271231, 19 + 18 + 17, ""},
    {"2026-02-02", ymd(2026, 12, 31), 20271231, 19 + 18 + 17, ""},
    {"2026-02-02", ymd(2027, 1, 1), 20271231, 18 + 17, ""},
    {"2026-02-02", ymd(2027, 1, 2), 20271231, 18 + 17, ""},
    {"2026-02-02", ymd(2028, 1, 1), 0, 0, "holiday CSV is missing year(s): 2028, 2029"},
};

TEST(HolidayPublications, EveryPublicationAroundEachNewYearAndPublicationDay) {
  for (const Reading& r : kReadings) {
    const int y = static_cast<int>(r.reference.year());
    SCOPED_TRACE(std::string(r.published) + " read on " + std::to_string(date_value(r.reference)));
    const std::string bytes = publication(r.published);
    if (r.coverage_end == 0) {
      try {
        parse_holiday_csv(bytes, r.reference);
        ADD_FAILURE() << "accepted";
      } catch (const ValidationError& error) {
        EXPECT_EQ(std::string(error.what()), r.failure);
      }
      continue;
    }
    const HolidayCalendar calendar = parse_holiday_csv(bytes, r.reference);
    EXPECT_EQ(calendar.coverage_start, DateValue{y - 1} * 10000 + 101);
    EXPECT_EQ(calendar.coverage_end, r.coverage_end);
    EXPECT_EQ(calendar.holidays.size(), r.holidays);
    EXPECT_EQ(calendar.holidays, listed_between(bytes, calendar.coverage_start, r.coverage_end));
    const bool rolled_over = r.coverage_end / 10000 == y;
    EXPECT_EQ(calendar.warnings,
              rolled_over ? std::vector<std::string>{rollover_warning(y)} : std::vector<std::string>{});
  }
}

// The file fetched in January is stored like any valid file, and that copy serves the same way
// when the site cannot be reached; once its year is over it no longer serves.
TEST(HolidayPublications, AJanuaryFileIsStoredAndServesFromTheStoredCopy) {
  testing::TempDir dir;
  const fs::path cache = dir / "cache/holidays.csv";
  const std::string january_file = publication("2026-02-02");
  testing::FakeTransport site;
  site.serve(kCabinetOfficeUrl, january_file);
  const HolidayCalendar fresh = fetch_holidays(site, kCabinetOfficeUrl, cache, ymd(2027, 1, 2), 20);
  EXPECT_EQ(fresh.coverage_end, 20271231);
  EXPECT_EQ(fresh.warnings, std::vector<std::string>{rollover_warning(2027)});
  EXPECT_EQ(testing::read_bytes(cache), january_file);

  testing::FakeTransport unreachable;
  unreachable.fail(kCabinetOfficeUrl, "cannot fetch " + kCabinetOfficeUrl + " (timed out)");
  EXPECT_EQ(fetch_holidays(unreachable, kCabinetOfficeUrl, cache, ymd(2027, 1, 31), 20), fresh);
  try {
    fetch_holidays(unreachable, kCabinetOfficeUrl, cache, ymd(2028, 1, 1), 20);
    FAIL();
  } catch (const ProviderError& error) {
    EXPECT_EQ(std::string(error.what()), "holiday refresh failed (cannot fetch " + kCabinetOfficeUrl +
                                             " (timed out)); no valid cache (holiday CSV is missing year(s): "
                                             "2028, 2029)");
  }
}

// The built kivanto-builder at faked dates (libfaketime moves the child's clock alone), fetching
// the holidays from the Cabinet Office's own address, which the loopback server answers.
class HolidayPublicationBuilds : public ::testing::Test {
 protected:
  // The builds run at dates from five years before today to one year after, and the child checks
  // the server's certificate against its faked clock.
  static void SetUpTestSuite() { server_ = new testing::HttpsTestServer({kCabinetOfficeHost}, 6 * 366); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    server_->reset();
    for (const char* candidate :
         {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
          "/usr/lib/faketime/libfaketime.so.1"}) {
      if (fs::exists(candidate)) faketime_ = candidate;
    }
    ASSERT_FALSE(faketime_.empty()) << "libfaketime is missing; tools/setup.sh installs it";
    testing::write_bytes(dir_ / "a.csv",
                         "\xEF\xBB\xBF"
                         "calendar,departure\nweekday,5:07\nweekend_holiday,7:30\n");
    // No holiday_url: the default, the Cabinet Office's address.
    const json config{{"holiday_cache", "cache/holidays.csv"},
                      {"routes", json::array({json{{"provider", "csv"},
                                                   {"mode", "rail"},
                                                   {"operator", "都営地下鉄"},
                                                   {"line", "大江戸線"},
                                                   {"station", "六本木"},
                                                   {"direction", "都庁前方面"},
                                                   {"path", "a.csv"}}})}};
    testing::write_bytes(dir_ / "kivanto.json", config.dump());
  }

  void serve(const std::string& published) {
    testing::write_bytes(dir_ / "served.csv", publication(published));
    server_->set_route(kCabinetOfficePath, json{{"body_file", (dir_ / "served.csv").string()}});
  }

  // Runs the builder at the UTC instant `utc_time` ("YYYY-MM-DD hh:mm:ss").
  testing::ProcessResult build_at(const std::string& utc_time) {
    testing::ProcessOptions options;
    options.environment = server_->client_environment();
    options.environment["LD_PRELOAD"] = faketime_;
    options.environment["FAKETIME"] = "@" + utc_time;
    options.environment["TZ"] = "UTC";
    // The sanitizer runtime insists on coming first; the clock library only replaces clock calls.
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    options.environment["ASAN_OPTIONS"] =
        std::string(asan_options != nullptr ? asan_options : "") + ":verify_asan_link_order=0";
    options.timeout = std::chrono::seconds(60);
    return testing::run_process(
        {KIVANTO_BUILDER_EXE, "--config", (dir_ / "kivanto.json").string(), "--output", output().string()}, options);
  }

  fs::path output() const { return dir_ / "dist/KivantoData.pdb"; }

  static inline testing::HttpsTestServer* server_ = nullptr;
  testing::TempDir dir_;
  std::string faketime_;
};

TEST_F(HolidayPublicationBuilds, BuildsOnBothSidesOfTheNewYearAndOfThePublicationDay) {
  struct Case {
    const char* published;
    const char* utc_time;  // Tokyo is nine hours ahead
    DateValue tokyo_date;
    DateValue coverage_end;
    std::size_t holidays;  // from the day before the Tokyo date through the coverage end
    std::string warning;   // "" for none
  };
  // Each publication's first new year (Tokyo midnight), the last day before the next publication,
  // and that publication's day; then the eve and the day of the 2027 new year.
  const Case cases[] = {
      {"2021-08-01", "2021-12-31 15:00:00", 20220101, 20221231, 16, rollover_warning(2022)},
      {"2021-08-01", "2022-01-31 03:00:00", 20220131, 20221231, 14, rollover_warning(2022)},
      {"2022-02-01", "2022-02-01 03:00:00", 20220201, 20231231, 14 + 17, ""},
      {"2022-02-01", "2022-12-31 15:00:00", 20230101, 20231231, 17, rollover_warning(2023)},
      {"2022-02-01", "2023-02-02 03:00:00", 20230202, 20231231, 14, rollover_warning(2023)},
      {"2023-02-03", "2023-02-03 03:00:00", 20230203, 20241231, 14 + 21, ""},
      {"2023-02-03", "2023-12-31 15:00:00", 20240101, 20241231, 21, rollover_warning(2024)},
      {"2023-02-03", "2024-01-31 03:00:00", 20240131, 20241231, 19, rollover_warning(2024)},
      {"2024-02-01", "2024-02-01 03:00:00", 20240201, 20251231, 19 + 19, ""},
      {"2024-02-01", "2024-12-31 14:59:59", 20241231, 20251231, 19, ""},
      {"2024-02-01", "2024-12-31 15:00:00", 20250101, 20251231, 19, rollover_warning(2025)},
      {"2024-02-01", "2025-02-02 03:00:00", 20250202, 20251231, 17, rollover_warning(2025)},
      {"2025-02-03", "2025-02-03 03:00:00", 20250203, 20261231, 17 + 18, ""},
      {"2025-02-03", "2026-02-01 03:00:00", 20260201, 20261231, 16, rollover_warning(2026)},
      {"2026-02-02", "2026-02-02 03:00:00", 20260202, 20271231, 16 + 17, ""},
      // 2026-12-31 23:59:59 and 2027-01-01 00:00:00 in Tokyo, and today.
      {"2026-02-02", "2026-12-31 14:59:59", 20261231, 20271231, 17, ""},
      {"2026-02-02", "2026-12-31 15:00:00", 20270101, 20271231, 17, rollover_warning(2027)},
      {"2026-02-02", "2027-01-02 03:00:00", 20270102, 20271231, 17, rollover_warning(2027)},
  };
  bool probed = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.published) + " at " + c.utc_time);
    serve(c.published);
    fs::remove_all(dir_ / "cache");
    const testing::ProcessResult result = build_at(c.utc_time);
    if (!probed) {
      // Whether the child really saw the faked clock (the generation time of what it wrote).
      probed = true;
      const bool faked =
          result.exit_code == 0 &&
          tokyo_date(Instant(std::chrono::seconds(parse_pdb(testing::read_bytes(output())).generated_seconds -
                                                  PALM_UNIX_EPOCH_DELTA))) == parse_date_value(c.tokyo_date, "date");
      if (!faked && testing::kSanitized) {
        GTEST_SKIP() << "libfaketime does not take over the clock of the sanitizer build (" << result.err
                     << "); the readings above cover the same days in-process";
      }
      ASSERT_TRUE(faked) << result.err;
    }
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const DatabaseData database = parse_pdb(testing::read_bytes(output()));
    const DateValue day_before = date_value(year_month_day{sys_days{parse_date_value(c.tokyo_date, "date")} - days{1}});
    EXPECT_EQ(database.coverage_start, day_before);
    EXPECT_EQ(database.coverage_end, c.coverage_end);
    EXPECT_EQ(database.holidays, listed_between(publication(c.published), day_before, c.coverage_end));
    EXPECT_EQ(database.holidays.size(), c.holidays);
    EXPECT_EQ(result.out, "Wrote " + output().string() + "\nRoutes: 1; holidays: " + std::to_string(c.holidays) + "\n");
    EXPECT_EQ(result.err, c.warning.empty() ? "" : "warning: " + c.warning + "\n");
    // A January file that passed every check became the stored copy.
    EXPECT_EQ(testing::read_bytes(dir_ / "cache/holidays.csv"), publication(c.published));
  }

  // With the site down, the stored January copy serves under the same rule, warning included;
  // a year later it is refused with every missing year.
  server_->set_route(kCabinetOfficePath, json{{"status", 404}});
  const testing::ProcessResult stored = build_at("2027-01-20 03:00:00");
  ASSERT_EQ(stored.exit_code, 0) << stored.err;
  EXPECT_EQ(stored.err, "warning: " + rollover_warning(2027) + "\n");
  EXPECT_EQ(parse_pdb(testing::read_bytes(output())).coverage_end, 20271231);
  const testing::ProcessResult expired = build_at("2028-01-20 03:00:00");
  EXPECT_EQ(expired.exit_code, 1);
  EXPECT_EQ(expired.out, "");
  EXPECT_EQ(expired.err, "error: holiday refresh failed (HTTP 404 for " + kCabinetOfficeUrl +
                             "); no valid cache (holiday CSV is missing year(s): 2028, 2029)\n");
}

}  // namespace
}  // namespace kivanto
