// One update run with the real builder on CSV routes, behind a fake platform: the lock, the
// token handed to the builder, HotSync queueing with failing users, the log entries and the
// summary; automatic update and the scheduled run.

#include <chrono>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/pdb.hpp"
#include "support/fake_transport.hpp"
#include "support/test_support.hpp"
#include "updater/core/state.hpp"
#include "updater/core/token_store.hpp"
#include "updater/core/automatic_update.hpp"
#include "updater/core/command_line.hpp"
#include "updater/core/update_run.hpp"
#include "updater_test_support.hpp"

namespace kivanto {
namespace {

namespace fs = std::filesystem;
using updater::ProcessResult;

constexpr const char* kHolidayUrl = "https://www8.cao.go.jp/chosei/shukujitsu/syukujitsu.csv";
const std::string kToken = "tok-SECRET-9f8e7d";

// The log's messages without their timestamps.
std::vector<std::string> log_messages(const fs::path& directory) {
  std::vector<std::string> messages;
  const fs::path path = updater::log_path(directory);
  if (!fs::exists(path)) return messages;
  const std::string log = testing::read_bytes(path);
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    const std::string line = log.substr(start, end - start);
    messages.push_back(line.substr(line.find(' ') + 1));
    start = end + 1;
  }
  return messages;
}

// Answers every request with a ProviderError and keeps the addresses asked for.
class RecordingTransport : public HttpTransport {
 public:
  using HttpTransport::get_bytes;
  std::string get_bytes(const HttpRequest& request) override {
    requests.push_back(request.url);
    throw ProviderError("no network in this test");
  }
  std::vector<std::string> requests;
};

class UpdateRun : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_bytes(state_ / "holidays.csv", testing::read_bytes(testing::source_dir("examples/holidays.csv")));
    for (const char* name : {"oedo-roppongi.csv", "shibu11-shibuya.csv"})
      fs::copy_file(testing::source_dir(std::string("examples/timetables/") + name), state_ / name);
    updater::ConfigDocument document = updater::default_config_document(state_.path());
    document["routes"].push_back({{"provider", "csv"},
                                  {"mode", "rail"},
                                  {"operator", "都営地下鉄"},
                                  {"line", "大江戸線"},
                                  {"station", "六本木"},
                                  {"direction", "都庁前方面"},
                                  {"path", "oedo-roppongi.csv"}});
    document["routes"].push_back({{"provider", "csv"},
                                  {"mode", "bus"},
                                  {"operator", "東急バス"},
                                  {"line", "渋11"},
                                  {"station", "渋谷駅"},
                                  {"direction", "田園調布駅行"},
                                  {"path", "shibu11-shibuya.csv"}});
    updater::save_config_document(document, updater::config_path(state_.path()));
    transport_.fail(kHolidayUrl, "holiday source unreachable");
    services_.platform = &platform_;
    services_.transport = &transport_;
    platform_.respond = [this](const std::vector<std::string>& command) {
      const std::string& user = command.back();
      if (failing_users_.contains(user)) return ProcessResult{1, "", "  no install folder for " + user + "\n"};
      return ProcessResult{0, "", ""};
    };
  }

  updater::UpdateSummary run() { return updater::perform_update(state_.path(), services_); }

  testing::TempDir state_;
  testing::FakePlatform platform_;
  testing::FakeTransport transport_;
  updater::UpdateServices services_;
  std::set<std::string> failing_users_;
};

TEST_F(UpdateRun, NoUsersBuildsLogsAndReleasesTheLock) {
  const updater::UpdateSummary summary = run();
  EXPECT_EQ(summary.pdb_path, updater::output_path(state_.path()));
  EXPECT_EQ(summary.route_count, 2);
  EXPECT_TRUE(summary.queued_users.empty());
  EXPECT_TRUE(summary.failed_users.empty());
  EXPECT_TRUE(fs::exists(summary.pdb_path));
  EXPECT_FALSE(testing::palm_pdb_report(summary.pdb_path).empty());
  EXPECT_TRUE(platform_.commands.empty());
  EXPECT_EQ(platform_.locks_held, 0);
  std::vector<std::string> expected = {"updated routes=2 queued=0 failed=0 warnings=" +
                                       std::to_string(summary.warnings.size())};
  for (const std::string& warning : summary.warnings) expected.push_back("warning: " + warning);
  EXPECT_EQ(log_messages(state_.path()), expected);
  EXPECT_EQ(updater::run_scheduled(state_.path(), services_), 0);
}

TEST_F(UpdateRun, FailedUserDoesNotStopTheNextOne) {
  updater::save_settings({{"山田", "Bob"}}, updater::settings_path(state_.path()));
  failing_users_ = {"山田"};
  platform_.variables["WINDIR"] = "C:\\Windows";
  platform_.executable = "C:\\Kivanto\\KivantoUpdater.exe";
  const updater::UpdateSummary summary = run();
  EXPECT_EQ(summary.queued_users, (std::vector<std::string>{"Bob"}));
  ASSERT_EQ(summary.failed_users.size(), 1u);
  EXPECT_EQ(summary.failed_users[0], std::make_pair(std::string("山田"), std::string("no install folder for 山田")));
  ASSERT_EQ(platform_.commands.size(), 2u);
  EXPECT_EQ(platform_.commands[1],
            (std::vector<std::string>{
                "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe", "-NoProfile", "-NonInteractive",
                "-ExecutionPolicy", "Bypass", "-File",
                (fs::path("C:\\Kivanto\\KivantoUpdater.exe").parent_path() / "queue_hotsync.ps1").string(), "-PdbPath",
                summary.pdb_path.string(), "-PalmUser", "Bob"}));
  const auto messages = log_messages(state_.path());
  ASSERT_GE(messages.size(), 2u);
  EXPECT_TRUE(messages.front().starts_with("updated routes=2 queued=1 failed=1 warnings="));
  EXPECT_EQ(messages.back(), "queue failed: 山田: no install folder for 山田");
  EXPECT_EQ(updater::run_scheduled(state_.path(), services_), 2);
}

TEST_F(UpdateRun, PowerShellMissingOrHungIsTheUsersQueueingFailure) {
  updater::save_settings({{"Alice", "Bob"}}, updater::settings_path(state_.path()));
  int calls = 0;
  services_.runner = [&calls](const std::vector<std::string>& command) -> ProcessResult {
    if (++calls == 1) throw updater::ProcessStartError(command[0] + ": No such file or directory");
    throw updater::ProcessTimeoutError("killed");
  };
  const updater::UpdateSummary summary = run();
  ASSERT_EQ(summary.failed_users.size(), 2u);
  EXPECT_EQ(summary.failed_users[0].second, "PowerShellを起動できません: powershell.exe: No such file or directory");
  EXPECT_EQ(summary.failed_users[1].second, "HotSyncキュー投入が600秒以内に終わりませんでした");
  EXPECT_TRUE(fs::exists(summary.pdb_path));
  const auto messages = log_messages(state_.path());
  EXPECT_EQ(messages[messages.size() - 2], "queue failed: Alice: " + summary.failed_users[0].second);
}

TEST_F(UpdateRun, BuilderFailureIsLoggedAndPassedOnUnchanged) {
  fs::remove(state_ / "shibu11-shibuya.csv");
  std::string message;
  try {
    run();
  } catch (const UpdaterError& error) {
    message = error.what();
    // The failing route names itself, and its number travels with the error.
    EXPECT_EQ(error.route_number(), 2);
  }
  EXPECT_EQ(message, "route 2 (東急バス / 渋11 / 渋谷駅 / 田園調布駅行): cannot read CSV " +
                         (state_ / "shibu11-shibuya.csv").string() + ": No such file or directory");
  EXPECT_EQ(log_messages(state_.path()), (std::vector<std::string>{"update failed: " + message}));
  EXPECT_EQ(platform_.locks_held, 0);
  EXPECT_EQ(updater::run_scheduled(state_.path(), services_), 1);
  EXPECT_EQ(log_messages(state_.path()),
            (std::vector<std::string>{"update failed: " + message, "update failed: " + message,
                                      "scheduled failure: " + message}));
}

// In January, before the Cabinet Office publishes next year, the stored holiday copy still serves
// and the run logs why its database ends with this year.
TEST_F(UpdateRun, AJanuaryHolidayCopyBuildsAndItsWarningIsLogged) {
  testing::write_bytes(state_ / "holidays.csv",
                       testing::read_bytes(testing::shared_data("holidays/publications/syukujitsu-2026-02-02.csv")));
  services_.generated = std::chrono::sys_days{std::chrono::year{2027} / 1 / 2} + std::chrono::hours{3};
  const updater::UpdateSummary summary = run();
  const std::string warning = "holiday CSV has no holidays of 2028 yet; coverage ends 2027-12-31";
  EXPECT_EQ(summary.warnings, std::vector<std::string>{warning});
  EXPECT_EQ(log_messages(state_.path()),
            (std::vector<std::string>{"updated routes=2 queued=0 failed=0 warnings=1", "warning: " + warning}));
  EXPECT_EQ(parse_pdb(testing::read_bytes(summary.pdb_path)).coverage_end, 20271231);
}

TEST_F(UpdateRun, HeldOrBrokenLockFailsAtOnceWithoutTouchingTheDatabase) {
  testing::write_bytes(updater::output_path(state_.path()), "previous");
  platform_.lock_taken = true;
  for (int broken = 0; broken < 2; ++broken) {
    platform_.lock_broken = broken == 1;
    const std::string expected = broken ? "更新lockを作成できません" : "別のKivanto更新が実行中です";
    try {
      run();
      ADD_FAILURE();
    } catch (const UpdaterError& error) {
      EXPECT_EQ(error.what(), expected);
    }
    EXPECT_EQ(platform_.credential_reads, 0);
  }
  platform_.lock_broken = false;
  EXPECT_EQ(updater::run_scheduled(state_.path(), services_), 1);
  EXPECT_EQ(log_messages(state_.path()).back(), "scheduled failure: 別のKivanto更新が実行中です");
  EXPECT_EQ(testing::read_bytes(updater::output_path(state_.path())), "previous");
}

TEST_F(UpdateRun, MalformedSettingsFailBeforeTheLock) {
  testing::write_bytes(updater::settings_path(state_.path()), "{\"version\": 2}");
  platform_.lock_taken = true;
  try {
    run();
    ADD_FAILURE();
  } catch (const UpdaterError& error) {
    EXPECT_STREQ(error.what(), "Updater設定の版が不正です");
  }
}

// An authenticated ODPT GTFS route shows which token reached the builder (in its request) and
// that the token never reaches the log or the state files.
TEST_F(UpdateRun, TokenReachesTheBuilderOnly) {
  updater::ConfigDocument document = updater::load_config_document(updater::config_path(state_.path()));
  document["routes"] = updater::ConfigDocument::array();
  document["routes"].push_back({{"provider", "gtfs"},
                                {"mode", "bus"},
                                {"operator", "都営バス"},
                                {"line", "都01"},
                                {"station", "渋谷駅前"},
                                {"direction", "新橋駅前行"},
                                {"license_class", "odpt_basic"},
                                {"feed_url", "https://api.odpt.org/api/v4/files/Toei/data/Toei-Bus-GTFS.zip"},
                                {"line_id", "R1"},
                                {"station_id", "S1"}});
  updater::save_config_document(document, updater::config_path(state_.path()));
  updater::save_settings({{"Alice"}}, updater::settings_path(state_.path()));
  RecordingTransport recording;
  services_.transport = &recording;

  struct Case {
    std::string platform_name;
    std::optional<std::string> environment_value;
    bool stored;
    std::optional<std::string> expected;  // the token in the request; none: no request
  } cases[] = {
      {"linux", kToken, false, kToken},
      {"win32", "from-environment", false, "from-environment"},
      {"win32", "from-environment", true, kToken},
      {"win32", std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    platform_.platform_name = c.platform_name;
    platform_.variables.clear();
    platform_.credentials.clear();
    recording.requests.clear();
    if (c.environment_value) platform_.variables["ODPT_CONSUMER_KEY"] = *c.environment_value;
    if (c.stored) updater::save_odpt_token(kToken, platform_);
    EXPECT_THROW(run(), UpdaterError);
    bool found = !c.expected;
    for (const std::string& request : recording.requests)
      if (c.expected && request.find("acl%3AconsumerKey=" + *c.expected) != std::string::npos) found = true;
    EXPECT_TRUE(found) << c.platform_name << " " << c.stored;
    if (!c.expected) {
      for (const std::string& request : recording.requests) EXPECT_EQ(request.find("consumerKey"), std::string::npos);
      EXPECT_EQ(log_messages(state_.path()).back(),
                "update failed: route 1 (都営バス / 都01 / 渋谷駅前 / 新橋駅前行): "
                "ODPT token environment variable is missing: ODPT_CONSUMER_KEY");
    }
  }
  for (const fs::path& file :
       {updater::config_path(state_.path()), updater::settings_path(state_.path()), updater::log_path(state_.path())}) {
    EXPECT_EQ(testing::read_bytes(file).find(kToken), std::string::npos) << file;
  }
}

TEST_F(UpdateRun, AutomaticUpdateInstallsTheCopyAndTheTask) {
  // Not the packaged Windows program: nothing copied, no script started.
  try {
    updater::install_automatic_update(state_.path(), services_);
    ADD_FAILURE();
  } catch (const UpdaterError& error) {
    EXPECT_STREQ(error.what(), "自動更新は配布EXEで設定してください");
  }
  EXPECT_TRUE(platform_.commands.empty());
  EXPECT_FALSE(fs::exists(state_ / "KivantoUpdater.exe"));

  testing::TempDir program;
  testing::write_bytes(program / "KivantoUpdater.exe", "MZ program");
  testing::write_bytes(program / "queue_hotsync.ps1", "# queue");
  testing::write_bytes(program / "manage_auto_update.ps1", "# task");
  testing::write_bytes(program / "Qt6Core.dll", "MZ qt");
  fs::create_directories(program / "platforms");
  testing::write_bytes(program / "platforms" / "qwindows.dll", "MZ plugin");
  testing::write_bytes(program / "unlisted.txt", "not part of the package");
  platform_.platform_name = "win32";
  platform_.executable = program / "KivantoUpdater.exe";
  // A Windows program without the package list (a run from the build tree) is refused too.
  EXPECT_FALSE(updater::is_packaged_executable(platform_));
  EXPECT_THROW(updater::install_automatic_update(state_.path(), services_), UpdaterError);
  EXPECT_TRUE(platform_.commands.empty());
  const std::string list =
      "KivantoUpdater.exe\nqueue_hotsync.ps1\nQt6Core.dll\nplatforms/qwindows.dll\nKivantoUpdater.files\n";
  testing::write_bytes(program / "KivantoUpdater.files", list);
  EXPECT_TRUE(updater::is_packaged_executable(platform_));
  for (int round = 0; round < 2; ++round) {
    const fs::path installed = updater::install_automatic_update(state_.path(), services_);
    EXPECT_EQ(installed, state_ / "KivantoUpdater.exe");
    EXPECT_EQ(testing::read_bytes(installed), "MZ program");
    EXPECT_EQ(testing::read_bytes(state_ / "queue_hotsync.ps1"), "# queue");
    // A script the list forgets is copied all the same.
    EXPECT_EQ(testing::read_bytes(state_ / "manage_auto_update.ps1"), "# task");
    EXPECT_EQ(testing::read_bytes(state_ / "Qt6Core.dll"), "MZ qt");
    EXPECT_EQ(testing::read_bytes(state_ / "platforms" / "qwindows.dll"), "MZ plugin");
    EXPECT_EQ(testing::read_bytes(state_ / "KivantoUpdater.files"), list);
    EXPECT_FALSE(fs::exists(state_ / "unlisted.txt"));
    EXPECT_FALSE(fs::exists(state_ / "KivantoUpdater.exe.tmp"));
    EXPECT_FALSE(fs::exists(state_ / "platforms" / "qwindows.dll.tmp"));
  }
  // Installing again from the installed copy itself copies nothing and still installs the task.
  platform_.executable = state_ / "KivantoUpdater.exe";
  EXPECT_EQ(updater::install_automatic_update(state_.path(), services_), state_ / "KivantoUpdater.exe");
  EXPECT_EQ(testing::read_bytes(state_ / "KivantoUpdater.exe"), "MZ program");
  platform_.executable = program / "KivantoUpdater.exe";
  ASSERT_EQ(platform_.commands.size(), 3u);
  EXPECT_EQ(platform_.commands[0],
            (std::vector<std::string>{"powershell.exe", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                      "-File", (program / "manage_auto_update.ps1").string(), "Install", "-TaskName",
                                      "Pellaro - KivantoTokyo Update", "-ExecutablePath",
                                      (state_ / "KivantoUpdater.exe").string(), "-Arguments", "--scheduled",
                                      "-WorkingDirectory", state_.path().string()}));

  platform_.respond = [](const std::vector<std::string>&) { return ProcessResult{1, "", " \n"}; };
  try {
    updater::remove_automatic_update(services_);
    ADD_FAILURE();
  } catch (const UpdaterError& error) {
    EXPECT_STREQ(error.what(), "自動更新タスク操作に失敗しました");
  }
  EXPECT_EQ(platform_.commands.back(),
            (std::vector<std::string>{"powershell.exe", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                      "-File", (program / "manage_auto_update.ps1").string(), "Remove", "-TaskName",
                                      "Pellaro - KivantoTokyo Update"}));
  platform_.respond = [](const std::vector<std::string>&) { return ProcessResult{5, "", "Access is denied.\r\n"}; };
  try {
    updater::remove_automatic_update(services_);
    ADD_FAILURE();
  } catch (const UpdaterError& error) {
    EXPECT_STREQ(error.what(), "Access is denied.");
  }
  EXPECT_TRUE(fs::exists(state_ / "KivantoUpdater.exe"));
}

TEST_F(UpdateRun, AutomaticUpdateRefusesABrokenPackage) {
  testing::TempDir program;
  testing::write_bytes(program / "KivantoUpdater.exe", "MZ program");
  testing::write_bytes(program / "queue_hotsync.ps1", "# queue");
  testing::write_bytes(program / "manage_auto_update.ps1", "# task");
  platform_.platform_name = "win32";
  platform_.executable = program / "KivantoUpdater.exe";
  struct Case {
    std::string list;
    std::string message;
  } cases[] = {
      {"KivantoUpdater.exe\nQt6Core.dll\n", "自動更新用のファイルを配置できません: "},  // a listed file is missing
      {"../outside.dll\n", "自動更新用のファイルを配置できません: パッケージ一覧が不正です: line 1"},
  };
  for (const Case& c : cases) {
    testing::write_bytes(program / "KivantoUpdater.files", c.list);
    try {
      updater::install_automatic_update(state_.path(), services_);
      ADD_FAILURE() << c.list;
    } catch (const UpdaterError& error) {
      EXPECT_TRUE(std::string(error.what()).starts_with(c.message)) << error.what();
    }
    // Nothing taken for an installed program, and no task.
    EXPECT_FALSE(fs::exists(state_ / "KivantoUpdater.exe")) << c.list;
    EXPECT_FALSE(fs::exists(state_ / "KivantoUpdater.files")) << c.list;
    EXPECT_TRUE(platform_.commands.empty());
  }
}

TEST(PackageList, PathsAndRefusals) {
  EXPECT_EQ(updater::detail::parse_package_list(""), std::vector<std::string>{});
  EXPECT_EQ(updater::detail::parse_package_list("KivantoUpdater.exe\nplatforms/qwindows.dll\nリソース/説明.txt\n"),
            (std::vector<std::string>{"KivantoUpdater.exe", "platforms/qwindows.dll", "リソース/説明.txt"}));
  struct Case {
    std::string list;
    int line;
  } refused[] = {
      {"a.dll", 1},                   // no final line feed
      {"a.dll\n\nb.dll\n", 2},        // empty line
      {"a.dll\r\n", 1},               // carriage return
      {"/abs.dll\n", 1},              // absolute
      {"C:/x.dll\n", 1},              // drive
      {"a\\b.dll\n", 1},              // backslash
      {"ok.dll\nsub/../x.dll\n", 2},  // parent part
      {"./x.dll\n", 1},
      {"sub//x.dll\n", 1},
      {"sub/\n", 1},
      {"x.dll.\n", 1},  // Windows would drop the dot
      {"x.dll \n", 1},
      {"a|b\n", 1},
      {"a\tb\n", 1},
      {"ok\nQt6Core.dll\nqt6core.DLL\n", 3},  // the same file twice
      {"ok\n\xff.dll\n", 2},                  // not UTF-8
      {std::string(513, 'x') + "\n", 1},
  };
  for (const Case& c : refused) {
    try {
      updater::detail::parse_package_list(c.list);
      ADD_FAILURE() << c.list;
    } catch (const UpdaterError& error) {
      EXPECT_EQ(std::string(error.what()), "パッケージ一覧が不正です: line " + std::to_string(c.line)) << c.list;
    }
  }
  std::string many;
  for (std::size_t k = 0; k <= updater::MAX_PACKAGE_FILES; ++k) many += "f" + std::to_string(k) + "\n";
  EXPECT_THROW(updater::detail::parse_package_list(many), UpdaterError);
  EXPECT_EQ(updater::detail::parse_package_list(std::string(512, 'x') + "\n").size(), 1u);
}

TEST(CommandLineParser, ActionsAndRefusals) {
  using Action = updater::CommandLine::Action;
  struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::string error;
  } cases[] = {
      {{}, Action::setup_window, ""},
      {{"--update-now"}, Action::update_now, ""},
      {{"--update-now", "--remove-auto-update"}, Action::update_now, ""},
      {{"--remove-auto-update", "--scheduled", "--update-now"}, Action::scheduled, ""},
      {{"--remove-auto-update", "--remove-auto-update"}, Action::remove_auto_update, ""},
      {{"--u", "--r"}, Action::update_now, ""},  // unique prefixes
      {{"--bogus", "-h"}, Action::help, ""},     // help wins over what is unknown
      {{"--he"}, Action::help, ""},
      {{"--update-now", "--version", "--bogus"}, Action::version, ""},  // so does the version
      {{"--v"}, Action::version, ""},
      {{"--version=1"}, Action::setup_window, "argument --version: ignored explicit argument '1'"},
      {{"--bogus"}, Action::setup_window, "unrecognized arguments: --bogus"},
      {{"x", "--update-now", "-s"}, Action::setup_window, "unrecognized arguments: x -s"},
      {{"--", "--update-now"}, Action::setup_window, "unrecognized arguments: -- --update-now"},
      {{"---update-now"}, Action::setup_window, "unrecognized arguments: ---update-now"},
      {{"--update-now=yes"}, Action::setup_window, "argument --update-now: ignored explicit argument 'yes'"},
      {{"-hx"}, Action::setup_window, "argument -h/--help: ignored explicit argument 'x'"},
  };
  const updater::ArgumentParser parser = updater::build_argument_parser("KivantoUpdater.exe");
  for (const Case& c : cases) {
    const updater::CommandLine command = parser.parse(c.arguments);
    std::string shown;
    for (const std::string& argument : c.arguments) shown += argument + " ";
    EXPECT_EQ(command.error, c.error) << shown;
    if (c.error.empty()) {
      EXPECT_EQ(command.action, c.action) << shown;
    }
  }
  EXPECT_EQ(parser.usage(),
            "usage: KivantoUpdater.exe [-h] [--version] [--scheduled] [--update-now] [--remove-auto-update]\n");
}

TEST(CommandLineParser, HelpAndMalformedLinesThroughMain) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--help"}, 0, updater::build_argument_parser("prog").help(), ""},
      {{"--version"}, 0, "prog 0.1.5\n", ""},
      {{"--bogus", "--update-now"},
       2,
       "",
       "usage: prog [-h] [--version] [--scheduled] [--update-now] [--remove-auto-update]\n"
       "prog: error: unrecognized arguments: --bogus\n"},
      {{}, 1, "", std::string(updater::NO_WINDOW_MESSAGE) + "\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(updater::run_updater(c.arguments, {out, err, {}, "prog"}), c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
  }
  const std::string help = updater::build_argument_parser("prog").help();
  EXPECT_TRUE(help.starts_with("usage: prog [-h]")) << help;
  EXPECT_NE(help.find(std::string(updater::UPDATER_DESCRIPTION)), std::string::npos);
  for (const char* option : {"--scheduled", "--update-now", "--remove-auto-update", "-h, --help", "--version"})
    EXPECT_NE(help.find(std::string("\n  ") + option + " "), std::string::npos) << option;
  // Without an option the window of the build opens, and its status is the program's.
  std::ostringstream out, err;
  EXPECT_EQ(updater::run_updater({}, {out, err, [] { return 7; }, "prog"}), 7);
}

}  // namespace
}  // namespace kivanto
