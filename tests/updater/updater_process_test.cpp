// The built kivanto-updater run as a process with a private state directory and home: exit
// statuses, output lines, the log, the lock between two runs, and the token kept out of every
// output and file. No test reaches the network: the holiday address fails before any connection
// and the stored holiday copy serves.

#include <sys/stat.h>

#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/process_runner.hpp"
#include "support/test_support.hpp"
#include "updater/core/state.hpp"

namespace kivanto {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRefusedHolidayUrl = "https://holidays.kivanto.invalid:8443/syukujitsu.csv";
const std::string kToken = "tok-PROCESS-5a4b3c";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    result.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return result;
}

class UpdaterProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = home_.path() / "AppData" / "Local" / "Pellaro" / "KivantoTokyo";
    fs::create_directories(state_);
    testing::write_bytes(state_ / "holidays.csv", testing::read_bytes(testing::source_dir("examples/holidays.csv")));
    fs::copy_file(testing::source_dir("examples/timetables/oedo-roppongi.csv"), state_ / "oedo.csv");
    updater::ConfigDocument document = updater::default_config_document(state_);
    document["holiday_url"] = kRefusedHolidayUrl;
    document["routes"].push_back({{"provider", "csv"},
                                  {"mode", "rail"},
                                  {"operator", "都営地下鉄"},
                                  {"line", "大江戸線"},
                                  {"station", "六本木"},
                                  {"direction", "都庁前方面"},
                                  {"path", "oedo.csv"}});
    updater::save_config_document(document, state_ / "kivanto.json");
  }

  testing::ProcessResult run(std::vector<std::string> arguments,
                             const std::map<std::string, std::optional<std::string>>& extra = {}) {
    arguments.insert(arguments.begin(), KIVANTO_UPDATER_EXE);
    testing::ProcessOptions options;
    options.working_directory = home_.path();
    options.environment["HOME"] = home_.path().string();
    options.environment["LOCALAPPDATA"] = std::nullopt;
    options.environment["ODPT_CONSUMER_KEY"] = kToken;
    // No display: a run without options must end instead of opening the setup window.
    options.environment["DISPLAY"] = std::nullopt;
    options.environment["WAYLAND_DISPLAY"] = std::nullopt;
    options.environment["QT_QPA_PLATFORM"] = std::nullopt;
    for (const auto& [name, value] : extra) options.environment[name] = value;
    return testing::run_process(arguments, options);
  }

  std::vector<std::string> log_messages() const {
    std::vector<std::string> messages;
    if (!fs::exists(state_ / "update.log")) return messages;
    for (const std::string& line : lines(testing::read_bytes(state_ / "update.log")))
      messages.push_back(line.substr(line.find(' ') + 1));
    return messages;
  }

  void expect_token_nowhere(const testing::ProcessResult& result) const {
    EXPECT_EQ(result.out.find(kToken), std::string::npos);
    EXPECT_EQ(result.err.find(kToken), std::string::npos);
    for (const auto& entry : fs::directory_iterator(state_)) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(testing::read_bytes(entry.path()).find(kToken), std::string::npos) << entry.path();
      }
    }
  }

  testing::TempDir home_;
  fs::path state_;
};

TEST_F(UpdaterProcess, UpdateNowWritesTheDatabaseAndLogs) {
  const auto result = run({"--update-now", "--remove-auto-update"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Updated 1 route(s): " + (state_ / "KivantoData.pdb").string() + "\n");
  const auto warnings = lines(result.err);
  for (const std::string& line : warnings) EXPECT_TRUE(line.starts_with("warning: ")) << line;
  std::vector<std::string> expected = {"updated routes=1 queued=0 failed=0 warnings=" +
                                       std::to_string(warnings.size())};
  expected.insert(expected.end(), warnings.begin(), warnings.end());
  EXPECT_EQ(log_messages(), expected);
  EXPECT_FALSE(testing::palm_pdb_report(state_ / "KivantoData.pdb").empty());
  expect_token_nowhere(result);
}

TEST_F(UpdaterProcess, QueueingFailureWithoutPowerShellIsStatusTwo) {
  updater::save_settings({{"Alice"}}, state_ / "updater.json");
  const auto result = run({"--update-now"});
  EXPECT_EQ(result.exit_code, 2) << result.err;
  EXPECT_TRUE(result.out.starts_with("Updated 1 route(s): "));
  const auto messages = log_messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(messages.front().starts_with("updated routes=1 queued=0 failed=1 warnings="));
  EXPECT_TRUE(messages.back().starts_with("queue failed: Alice: PowerShellを起動できません: powershell.exe"))
      << messages.back();
  // The console says it too, line for line as the log.
  const auto err = lines(result.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), messages.back());
  EXPECT_EQ(run({"--scheduled"}).exit_code, 2);
}

TEST_F(UpdaterProcess, FailuresEndWithStatusOne) {
  fs::remove(state_ / "oedo.csv");
  auto result = run({"--update-now"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  ASSERT_EQ(lines(result.err).size(), 1u) << result.err;
  ASSERT_TRUE(result.err.starts_with("error: "));
  const std::string message = result.err.substr(7, result.err.size() - 8);
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"update failed: " + message}));
  expect_token_nowhere(result);

  result = run({"--scheduled", "--update-now"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out + result.err, "");
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"update failed: " + message, "update failed: " + message,
                                                      "scheduled failure: " + message}));

  testing::write_bytes(state_ / "updater.json", "{\"version\": 1, \"palm_users\": [1]}");
  result = run({"--update-now"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "error: Palmユーザー設定が不正です\n");
  testing::write_bytes(state_ / "kivanto.json", "[]");
  testing::write_bytes(state_ / "updater.json", "{\"version\": 1, \"palm_users\": []}");
  result = run({"--update-now"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.err.starts_with("error: ")) << result.err;
}

TEST_F(UpdaterProcess, SpecialFilesAndLeftoversDoNotHoldTheRun) {
  // A FIFO where the log belongs: the run must neither wait for a reader nor fail; the entry is lost.
  ASSERT_EQ(::mkfifo((state_ / "update.log").c_str(), 0600), 0);
  // Leftovers of writes killed half-way, of the database and of the configuration; a file that only
  // looks alike stays.
  for (const char* name : {"KivantoData.pdb.0123456789ab.tmp", "KivantoData.pdb.zzzzzzzzzzzz.tmp",
                           "kivanto.json.abcdefghijkl.tmp", "KivantoData.pdb.short.tmp", "other.pdb.0123456789ab.tmp"})
    testing::write_bytes(state_ / name, "half");
  const auto result = run({"--update-now"});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(fs::is_fifo(state_ / "update.log"));
  EXPECT_FALSE(fs::exists(state_ / "KivantoData.pdb.0123456789ab.tmp"));
  EXPECT_FALSE(fs::exists(state_ / "KivantoData.pdb.zzzzzzzzzzzz.tmp"));
  EXPECT_TRUE(fs::exists(state_ / "KivantoData.pdb.short.tmp"));
  EXPECT_TRUE(fs::exists(state_ / "other.pdb.0123456789ab.tmp"));
  // The configuration's own is removed by the configuration's next write.
  EXPECT_TRUE(fs::exists(state_ / "kivanto.json.abcdefghijkl.tmp"));
  updater::save_config_document(updater::load_config_document(state_ / "kivanto.json"), state_ / "kivanto.json");
  EXPECT_FALSE(fs::exists(state_ / "kivanto.json.abcdefghijkl.tmp"));
}

TEST_F(UpdaterProcess, ADisplayWithoutAServerIsOneErrorLine) {
#ifdef KIVANTO_SETUP_WINDOW_BUILT
  const auto result = run({}, {{"DISPLAY", ":87"}, {"XAUTHORITY", std::nullopt}});
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "error: the setup window cannot connect to the display (DISPLAY=:87)\n");
#else
  GTEST_SKIP() << "built without the setup window";
#endif
}

TEST(UpdaterProgram, ScriptsTravelBesideTheProgram) {
  // resource_path looks beside the running program; the build puts the two scripts there, as
  // installation and automatic update do.
  for (const char* name : {"queue_hotsync.ps1", "manage_auto_update.ps1"}) {
    const fs::path beside = fs::path(KIVANTO_UPDATER_EXE).parent_path() / name;
    EXPECT_EQ(testing::read_bytes(beside),
              testing::read_bytes(testing::source_dir(std::string("src/updater/resources/") + name)))
        << name;
  }
}

TEST(UpdaterProgram, WindowsVersionRecordIsTheUpdatersVersion) {
  const std::string rc = testing::read_bytes(testing::source_dir("src/updater/resources/KivantoUpdater.rc"));
  const std::string version(updater::UPDATER_VERSION);
  std::string numbers = version;
  for (std::size_t at = numbers.find('.'); at != std::string::npos; at = numbers.find('.', at))
    numbers.replace(at, 1, ", ");
  for (const std::string& expected :
       {"FILEVERSION " + numbers + ", 0\n", "PRODUCTVERSION " + numbers + ", 0\n",
        "\"FileVersion\", \"" + version + "\"", "\"ProductVersion\", \"" + version + "\"",
        std::string("\"OriginalFilename\", \"") + std::string(updater::INSTALLED_EXE_NAME) + "\""}) {
    EXPECT_NE(rc.find(expected), std::string::npos) << expected;
  }
}

TEST_F(UpdaterProcess, CommandLineStatuses) {
  auto result = run({"--bogus"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(result.err,
            "usage: kivanto-updater [-h] [--version] [--scheduled] [--update-now] [--remove-auto-update]\n"
            "kivanto-updater: error: unrecognized arguments: --bogus\n");
  result = run({});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(lines(result.err).size(), 1u);
  EXPECT_EQ(result.out, "");
  result = run({"--help"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(result.out.starts_with("usage: kivanto-updater [-h]"));
  result = run({"--version"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "kivanto-updater 0.1.5\n");
  EXPECT_EQ(result.err, "");
  // No PowerShell here: removing the task cannot even start its script.
  result = run({"--remove-auto-update"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.err.starts_with("error: ")) << result.err;
  EXPECT_FALSE(fs::exists(state_ / "KivantoData.pdb"));
  result = run({"--update-now", "--r"});  // an abbreviation of --remove-auto-update, which is ignored
  EXPECT_EQ(result.exit_code, 0) << result.err;
  result = run({"--u", "x"});
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_EQ(lines(result.err).back(), "kivanto-updater: error: unrecognized arguments: x");
}

TEST_F(UpdaterProcess, HeldLockRefusesAtOnce) {
  std::unique_ptr<updater::HeldLock> lock;
  ASSERT_EQ(updater::system_platform().try_update_lock(state_, lock), updater::LockOutcome::acquired);
  auto result = run({"--update-now"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "error: 別のKivanto更新が実行中です\n");
  EXPECT_EQ(run({"--scheduled"}).exit_code, 1);
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"scheduled failure: 別のKivanto更新が実行中です"}));
  EXPECT_FALSE(fs::exists(state_ / "KivantoData.pdb"));
  lock.reset();
  EXPECT_EQ(run({"--update-now"}).exit_code, 0);
}

TEST_F(UpdaterProcess, ConcurrentRunsNeverOverlap) {
  for (int round = 0; round < 3; ++round) {
    testing::ProcessResult first, second;
    std::thread other([&] { second = run({"--update-now"}); });
    first = run({"--update-now"});
    other.join();
    int succeeded = 0;
    for (const auto* result : {&first, &second}) {
      if (result->exit_code == 0) {
        ++succeeded;
      } else {
        EXPECT_EQ(result->exit_code, 1);
        EXPECT_EQ(result->err, "error: 別のKivanto更新が実行中です\n");
      }
    }
    EXPECT_GE(succeeded, 1);
  }
  for (const std::string& message : log_messages())
    EXPECT_TRUE(message.starts_with("updated routes=1 ") || message.starts_with("warning: ")) << message;
  EXPECT_FALSE(testing::palm_pdb_report(state_ / "KivantoData.pdb").empty());
}

}  // namespace
}  // namespace kivanto
