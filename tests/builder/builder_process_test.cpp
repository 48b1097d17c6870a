// The built kivanto-builder program run as a process, as users and scripts run it: its exact
// output and exit status, what it leaves on disk, and the database it writes checked both by our
// own reader and by the independent Perl reader. No test here reaches the network: holiday
// addresses either fail before any connection or name the reserved .invalid domain.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/payload.hpp"
#include "core/pdb.hpp"
#include "support/palm_report.hpp"
#include "support/process_runner.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Fails inside the transport's destination check (port 443 only), so no connection and no retry.
constexpr const char* kRefusedHolidayUrl = "https://holidays.kivanto.invalid:8443/syukujitsu.csv";
// A well-formed address on the reserved domain: name resolution fails, and the transport retries.
// 2027-03-14T14:59:59Z, the last second of the Challenge licence in Tokyo.
constexpr std::int64_t kLastSecond = 1805036399;
constexpr const char* kUnresolvableHolidayUrl = "https://holidays.kivanto.invalid/syukujitsu.csv";

std::string csv_timetable(const std::string& records) {
  return "\xEF\xBB\xBF"
         "calendar,departure\n" +
         records;
}

json csv_route(const std::string& path, const std::string& license_class = "open") {
  return json{{"provider", "csv"},
              {"mode", "rail"},
              {"operator", "都営地下鉄"},
              {"line", "大江戸線"},
              {"station", "六本木"},
              {"direction", "都庁前方面"},
              {"path", path},
              {"license_class", license_class}};
}

// Names in a folder, sorted, to show that nothing (a temporary file, say) was left behind.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

testing::ProcessOptions in_folder(const fs::path& folder) {
  testing::ProcessOptions options;
  options.working_directory = folder;
  return options;
}

class BuilderProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    holidays_ = testing::read_bytes(testing::source_dir("examples/holidays.csv"));
    testing::write_bytes(dir_ / "holidays.csv", holidays_);
    testing::write_bytes(dir_ / "a.csv", csv_timetable("weekday,5:07\nweekday,24:10\nweekend_holiday,06:00\n"));
    testing::write_bytes(dir_ / "b.csv", csv_timetable("saturday,7:30\n"));
    write_config(json::array({csv_route("a.csv"), csv_route("b.csv")}));
  }

  void write_config(const json& routes, bool challenge_opt_in = false,
                    const std::string& holiday_url = kRefusedHolidayUrl) {
    const json document{{"holiday_url", holiday_url},
                        {"holiday_cache", "holidays.csv"},
                        {"challenge_opt_in", challenge_opt_in},
                        {"routes", routes}};
    testing::write_bytes(dir_ / "kivanto.json", document.dump());
  }

  testing::ProcessResult builder(std::vector<std::string> arguments, testing::ProcessOptions options = {}) {
    arguments.insert(arguments.begin(), KIVANTO_BUILDER_EXE);
    // Bounded well above a normal run (a fraction of a second, or about one second of retries).
    options.timeout = std::chrono::seconds(30);
    testing::ProcessResult result = testing::run_process(arguments, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, 0) << result.err;
    return result;
  }

  testing::ProcessResult build(const fs::path& output, testing::ProcessOptions options = {}) {
    return builder({"--config", (dir_ / "kivanto.json").string(), "--output", output.string()}, std::move(options));
  }

  // A failed run: status 1, nothing on standard output, exactly one error line.
  static void expect_failure(const testing::ProcessResult& result, const std::string& message) {
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: " + message + "\n");
  }

  fs::path output() const { return dir_ / "dist/KivantoData.pdb"; }

  testing::TempDir dir_;
  std::string holidays_;
};

TEST_F(BuilderProcess, BuildsPrintsTheSummaryAndTheFileReadsBackEverywhere) {
  const testing::ProcessResult result = build(output());
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");

  const std::string file = testing::read_bytes(output());
  const DatabaseData database = parse_pdb(file);
  ASSERT_EQ(database.routes.size(), 2u);
  EXPECT_EQ(database.routes[0].weekday, (DepartureList{307, 1450}));
  EXPECT_EQ(database.routes[1].saturday, (DepartureList{450}));
  EXPECT_FALSE(database.holidays.empty());
  EXPECT_EQ(result.out,
            "Wrote " + output().string() + "\nRoutes: 2; holidays: " + std::to_string(database.holidays.size()) + "\n");
  EXPECT_EQ(listing(output().parent_path()), std::vector<std::string>{"KivantoData.pdb"});

  // The independent reader sees our header and exactly our payload as its one record.
  EXPECT_EQ(
      testing::palm_pdb_report(output()),
      testing::expected_palm_report(database.generated_seconds, std::string_view(file).substr(PDB_RECORD_OFFSET)));
  // The run took the real clock: generated now (Palm seconds), give or take the run itself.
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
      PALM_UNIX_EPOCH_DELTA;
  EXPECT_LE(database.generated_seconds, now);
  EXPECT_GE(database.generated_seconds, now - 60);

  const testing::ProcessResult validated = builder({"--validate-pdb", output().string()});
  EXPECT_EQ(validated.exit_code, 0);
  EXPECT_EQ(validated.out, "Validated 2 route(s), " + std::to_string(database.holidays.size()) + " holiday(s)\n");
  EXPECT_EQ(validated.err, "");
}

TEST_F(BuilderProcess, DefaultsAndRelativePathsResolveInTheWorkingFolder) {
  const testing::ProcessResult defaults = builder({}, in_folder(dir_.path()));
  ASSERT_EQ(defaults.exit_code, 0) << defaults.err;
  EXPECT_EQ(defaults.out.substr(0, defaults.out.find('\n')), "Wrote dist/KivantoData.pdb");
  EXPECT_EQ(parse_pdb(testing::read_bytes(output())).routes.size(), 2u);

  // The summary shows the path as given, tidied but not made absolute.
  const testing::ProcessResult relative = builder({"--output", "./out//x.pdb"}, in_folder(dir_.path()));
  ASSERT_EQ(relative.exit_code, 0) << relative.err;
  EXPECT_EQ(relative.out.substr(0, relative.out.find('\n')), "Wrote out/x.pdb");
  EXPECT_TRUE(fs::exists(dir_ / "out/x.pdb"));
}

TEST_F(BuilderProcess, NoConfigurationAtTheDefaultPathFails) {
  testing::TempDir empty;
  const testing::ProcessResult result = builder({}, in_folder(empty.path()));
  expect_failure(result, "cannot read kivanto.json: No such file or directory");
  EXPECT_TRUE(listing(empty.path()).empty());
}

// Endless devices, FIFOs and oversized files where the configuration, a timetable or the holiday
// copy belongs: one error line each, never an allocation failure or a hang.
TEST_F(BuilderProcess, HostileFilesFailWithOneErrorLine) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  testing::write_bytes(dir_ / "huge.json", "{}" + std::string(std::size_t{1} << 20, ' '));
  const std::string fifo = (dir_ / "fifo").string();
  const std::string huge = (dir_ / "huge.json").string();
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> arrange;  // the arguments of the run
    std::string message;
  };
  const auto with_config = [&](const std::string& config) {
    return std::vector<std::string>{"--config", config, "--output", output().string()};
  };
  const auto with_routes = [&](const json& routes, const std::string& cache) {
    const json document{{"holiday_url", kRefusedHolidayUrl}, {"holiday_cache", cache}, {"routes", routes}};
    testing::write_bytes(dir_ / "hostile.json", document.dump());
    return with_config((dir_ / "hostile.json").string());
  };
  const std::string no_holidays =
      "holiday refresh failed (HTTP redirect left the permitted HTTPS origin for "
      "https://holidays.kivanto.invalid:8443/syukujitsu.csv); no valid cache (";
  const std::vector<Case> cases{
      {"configuration /dev/zero", [&] { return with_config("/dev/zero"); },
       "cannot read /dev/zero: not a regular file"},
      {"configuration FIFO", [&] { return with_config(fifo); }, "cannot read " + fifo + ": not a regular file"},
      {"configuration over its bound", [&] { return with_config(huge); },
       "cannot read " + huge + ": larger than 1048576 bytes"},
      // A timetable's failure names its route first.
      {"timetable /dev/zero", [&] { return with_routes(json::array({csv_route("/dev/zero")}), "holidays.csv"); },
       "route 1 (都営地下鉄 / 大江戸線 / 六本木 / 都庁前方面): cannot read CSV /dev/zero: not a regular file"},
      {"timetable FIFO",
       [&] {
         return with_routes(json::array({csv_route("a.csv"), csv_route("a.csv"), csv_route(fifo)}), "holidays.csv");
       },
       "route 3 (都営地下鉄 / 大江戸線 / 六本木 / 都庁前方面): cannot read CSV " + fifo + ": not a regular file"},
      {"holiday copy /dev/zero", [&] { return with_routes(json::array({csv_route("a.csv")}), "/dev/zero"); },
       no_holidays + "not a regular file: '/dev/zero')"},
      {"holiday copy FIFO", [&] { return with_routes(json::array({csv_route("a.csv")}), fifo); },
       no_holidays + "not a regular file: '" + fifo + "')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_failure(builder(c.arrange()), c.message);
  }
  // Validation reads the database file under the same rules.
  expect_failure(builder({"--validate-pdb", fifo}), "not a regular file: '" + fifo + "'");
  EXPECT_FALSE(fs::exists(output()));
}

// Whatever breaks a build, the previous database stays byte for byte and no temporary file is left.
TEST_F(BuilderProcess, AFailedBuildLeavesThePreviousDatabaseUntouched) {
  ASSERT_EQ(build(output()).exit_code, 0);
  const std::string previous = testing::read_bytes(output());
  struct Case {
    const char* name;
    std::function<void()> breakage;
  };
  const std::vector<Case> cases{
      {"broken CSV timetable", [&] { testing::write_bytes(dir_ / "b.csv", csv_timetable("saturday,7:60\n")); }},
      {"missing CSV timetable", [&] { fs::remove(dir_ / "b.csv"); }},
      {"configuration not JSON", [&] { testing::write_bytes(dir_ / "kivanto.json", "{\"routes\": ["); }},
      {"no usable holidays",
       [&] {
         testing::write_bytes(dir_ / "holidays.csv",
                              "\xEF\xBB\xBF"
                              "not the holiday file\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_bytes(dir_ / "b.csv", csv_timetable("saturday,7:30\n"));
    testing::write_bytes(dir_ / "holidays.csv", holidays_);
    write_config(json::array({csv_route("a.csv"), csv_route("b.csv")}));
    c.breakage();
    const testing::ProcessResult result = build(output());
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    // One line, and only the builder's own message under the prefix.
    EXPECT_EQ(result.err.rfind("error: ", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n"));
    EXPECT_EQ(testing::read_bytes(output()), previous);
    EXPECT_EQ(listing(output().parent_path()), std::vector<std::string>{"KivantoData.pdb"});
  }
}

TEST_F(BuilderProcess, AnUnwritableDestinationNamesThePathAndTheSystemReason) {
  testing::write_bytes(dir_ / "plain-file", "x");
  const fs::path under_file = dir_ / "plain-file/dist/KivantoData.pdb";
  expect_failure(build(under_file), "cannot write " + under_file.string() + ": Not a directory");
  EXPECT_EQ(testing::read_bytes(dir_ / "plain-file"), "x");

  // A read-only folder: the builder runs as an unprivileged user, since permissions do not bind root.
  fs::create_directories(dir_ / "locked");
  fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const fs::path in_locked = dir_ / "locked/KivantoData.pdb";
  testing::ProcessOptions unprivileged;
  unprivileged.unprivileged = true;
  const testing::ProcessResult result = build(in_locked, unprivileged);
  fs::permissions(dir_ / "locked", fs::perms::owner_all);
  expect_failure(result, "cannot write " + in_locked.string() + ": Permission denied");
  EXPECT_TRUE(listing(dir_ / "locked").empty());
}

TEST_F(BuilderProcess, UnreachableHolidayAddressUsesTheStoredCopyOrFailsWithBothReasons) {
  write_config(json::array({csv_route("a.csv")}), false, kUnresolvableHolidayUrl);
  const testing::ProcessResult served = build(output());
  ASSERT_EQ(served.exit_code, 0) << served.err;
  EXPECT_EQ(served.err, "");
  EXPECT_FALSE(parse_pdb(testing::read_bytes(output())).holidays.empty());
  // The stored copy is not rewritten by a run that could not refresh it.
  EXPECT_EQ(testing::read_bytes(dir_ / "holidays.csv"), holidays_);

  fs::remove(dir_ / "holidays.csv");
  const std::string previous = testing::read_bytes(output());
  expect_failure(build(output()), std::string("holiday refresh failed (cannot fetch ") + kUnresolvableHolidayUrl +
                                      " (host name not resolved)); no valid cache (No such file or directory: '" +
                                      (dir_ / "holidays.csv").string() + "')");
  EXPECT_EQ(testing::read_bytes(output()), previous);
}

// The Challenge licence end is judged on the real clock of the process; libfaketime moves that
// clock for the child alone.
class ChallengeExpiry : public BuilderProcess {
 protected:
  void SetUp() override {
    BuilderProcess::SetUp();
    for (const char* candidate :
         {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
          "/usr/lib/faketime/libfaketime.so.1"}) {
      if (fs::exists(candidate)) library_ = candidate;
    }
    ASSERT_FALSE(library_.empty()) << "libfaketime is missing; tools/setup.sh installs it";
  }

  testing::ProcessResult build_at(const std::string& utc_time) {
    testing::ProcessOptions options;
    options.environment["LD_PRELOAD"] = library_;
    options.environment["FAKETIME"] = "@" + utc_time;
    options.environment["TZ"] = "UTC";
    // The sanitizer runtime insists on coming first in the library list; the preloaded clock
    // library only replaces clock calls, so the order does not matter to the run.
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    options.environment["ASAN_OPTIONS"] =
        std::string(asan_options != nullptr ? asan_options : "") + ":verify_asan_link_order=0";
    return build(output(), std::move(options));
  }

  // Whether the child really saw the faked clock (Palm seconds of the database it wrote).
  std::int64_t generated_unix_seconds() {
    return parse_pdb(testing::read_bytes(output())).generated_seconds - PALM_UNIX_EPOCH_DELTA;
  }

  void skip_unless_faketime_works() {
    write_config(json::array({csv_route("a.csv")}));
    const testing::ProcessResult probe = build_at("2027-03-14 14:59:59");
    if (testing::kSanitized && (probe.exit_code != 0 || std::abs(generated_unix_seconds() - kLastSecond) > 60)) {
      GTEST_SKIP() << "libfaketime does not take over the clock of the sanitizer build (" << probe.err
                   << "); the in-process update tests cover the licence end with an injected clock";
    }
    ASSERT_EQ(probe.exit_code, 0) << probe.err;
    // 2027-03-14T14:59:59Z; the clock runs on from there, so allow the run's own duration.
    ASSERT_GE(generated_unix_seconds(), kLastSecond);
    ASSERT_LE(generated_unix_seconds(), kLastSecond + 60);
    fs::remove(output());
  }

  std::string library_;
};

TEST_F(ChallengeExpiry, ChallengeRoutesBuildOnTheLastDayAndAreRemovedFromTheNext) {
  skip_unless_faketime_works();
  if (IsSkipped()) return;
  write_config(json::array({csv_route("a.csv", "challenge"), csv_route("b.csv")}), true);

  const testing::ProcessResult last_day = build_at("2027-03-14 14:59:59");
  ASSERT_EQ(last_day.exit_code, 0) << last_day.err;
  EXPECT_EQ(last_day.out.rfind("Wrote " + output().string() + "\nRoutes: 2; holidays: ", 0), 0u) << last_day.out;
  const DatabaseData built = parse_pdb(testing::read_bytes(output()));
  EXPECT_EQ(built.routes[0].policy_flags & POLICY_CHALLENGE, POLICY_CHALLENGE);
  EXPECT_EQ(built.routes[1].policy_flags & POLICY_CHALLENGE, 0);

  expect_failure(build_at("2027-03-14 15:00:00"), "ODPT Challenge 2026 license expired on 2027-03-14");
  EXPECT_FALSE(fs::exists(output()));
  EXPECT_EQ(listing(output().parent_path()), std::vector<std::string>{});
}

TEST_F(ChallengeExpiry, ExpiredOutputIsRemovedEvenAfterTheConfigurationDroppedChallengeRoutes) {
  skip_unless_faketime_works();
  if (IsSkipped()) return;
  write_config(json::array({csv_route("a.csv", "challenge")}), true);
  ASSERT_EQ(build_at("2027-03-14 14:59:59").exit_code, 0);

  // Open data only now; the file on disk still holds Challenge data and must go first.
  write_config(json::array({csv_route("a.csv")}));
  expect_failure(build_at("2027-03-14 15:00:00"), "ODPT Challenge 2026 license expired on 2027-03-14");
  EXPECT_FALSE(fs::exists(output()));

  // With that file gone, open data builds past the licence end, and stays on the next run.
  const testing::ProcessResult open = build_at("2027-03-14 15:00:00");
  ASSERT_EQ(open.exit_code, 0) << open.err;
  EXPECT_EQ(open.err, "");
  EXPECT_EQ(parse_pdb(testing::read_bytes(output())).routes[0].policy_flags & POLICY_CHALLENGE, 0);
  const testing::ProcessResult again = build_at("2027-03-15 09:00:00");
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(fs::exists(output()));
}

}  // namespace
}  // namespace kivanto
