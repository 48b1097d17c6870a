// HotSync delivery from the caller's side: the PowerShell command lines, the listing protocol
// (Base64 of UTF-8 names), exit statuses and error text, and the user selection.

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "support/failure.hpp"
#include "updater/core/hotsync.hpp"
#include "updater/core/token_store.hpp"

namespace kivanto {
namespace {

namespace fs = std::filesystem;
using updater::ProcessResult;

struct Recorder {
  std::vector<std::vector<std::string>> commands;
  ProcessResult answer;
  updater::ProcessRunner runner() {
    return [this](const std::vector<std::string>& command) {
      commands.push_back(command);
      return answer;
    };
  }
};

std::string failure(const std::function<void()>& action) { return testing::failure_of<UpdaterError>(action); }

const updater::ProcessEnvironment kWindows{{"WINDIR", "C:\\Windows"}};
const std::string kPowerShell = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";

TEST(HotSync, PowerShellExecutable) {
  EXPECT_EQ(updater::detail::powershell_executable(kWindows), kPowerShell);
  EXPECT_EQ(updater::detail::powershell_executable({{"WINDIR", ""}}), "powershell.exe");
  EXPECT_EQ(updater::detail::powershell_executable({}), "powershell.exe");
}

TEST(HotSync, ListingCommandLineAndProtocol) {
  Recorder recorder;
  // "山田" and "Bob" in Base64 of their UTF-8 bytes; noise lines are ignored.
  recorder.answer = {0,
                     "Searching...\r\nPalmUserBase64=5bGx55Sw\r\npalmuserbase64=Qm9i\n PalmUserBase64=Qm9i\n"
                     "PalmUserBase64=Qm9i\nPalmUserBase64=5bGx55Sw\nPalmUserBase64=\n",
                     ""};
  const auto users = updater::list_palm_users(recorder.runner(), "C:\\P\\queue_hotsync.ps1", kWindows);
  EXPECT_EQ(users, (std::vector<std::string>{"山田", "Bob"}));
  ASSERT_EQ(recorder.commands.size(), 1u);
  EXPECT_EQ(recorder.commands[0],
            (std::vector<std::string>{kPowerShell, "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                      "-File", "C:\\P\\queue_hotsync.ps1", "-ListUsers"}));
  recorder.answer = {0, "nothing here\n", ""};
  EXPECT_TRUE(updater::list_palm_users(recorder.runner(), "q.ps1", {}).empty());
}

TEST(HotSync, ListingFailures) {
  Recorder recorder;
  struct Case {
    ProcessResult answer;
    std::string message;
  } cases[] = {
      {{1, "PalmUserBase64=Qm9i\n", ""}, "Palmユーザーを取得できません"},
      // UTF-16LE output would read as no users, a byte-order mark would hide the first one.
      {{0, updater::detail::utf16le_bytes("PalmUserBase64=Qm9i\nPalmUserBase64=5bGx55Sw\n"), ""},
       "Palmユーザー応答が不正です"},
      {{0, "\xEF\xBB\xBFPalmUserBase64=Qm9i\nPalmUserBase64=5bGx55Sw\n", ""}, "Palmユーザー応答が不正です"},
      {{0, "\xEF\xBF\xBD\xEF\xBF\xBDP\0a\0", ""}, "Palmユーザー応答が不正です"},
      // A reason with a NUL is shown whole; UTF-16LE is decoded.
      {{2, "", std::string("\0Palm Desktop\0missing", 21)}, "Palmユーザーを取得できません: ?Palm Desktop?missing"},
      {{2, "", std::string("\xFF\xFE\xD5\x30\xA1\x30\xA4\x30\xEB\x30", 10)}, "Palmユーザーを取得できません: ファイル"},
      {{3, "", "  Palm Desktop is not installed\r\n"}, "Palmユーザーを取得できません: Palm Desktop is not installed"},
      {{0, "PalmUserBase64=Qm9i\nPalmUserBase64=Qm9i \n", ""}, "Palmユーザー応答が不正です"},
      {{0, "PalmUserBase64=Qm9\n", ""}, "Palmユーザー応答が不正です"},
      {{0, "PalmUserBase64=QQ\n", ""}, "Palmユーザー応答が不正です"},
      {{0, "PalmUserBase64=Q=Q=\n", ""}, "Palmユーザー応答が不正です"},
      {{0, "PalmUserBase64=/w==\n", ""}, "Palmユーザー応答が不正です"},  // 0xFF: not UTF-8
      {{0, "PalmUserBase64=Qm9i\nPalmUserBase64=Q*9i\n", ""}, "Palmユーザー応答が不正です"},
  };
  for (const Case& c : cases) {
    recorder.answer = c.answer;
    EXPECT_EQ(failure([&] { updater::list_palm_users(recorder.runner(), "q.ps1", {}); }), c.message) << c.answer.out;
  }
}

TEST(HotSync, Base64Strictness) {
  EXPECT_EQ(updater::detail::decode_base64_strict(""), "");
  EXPECT_EQ(updater::detail::decode_base64_strict("QQ=="), "A");
  EXPECT_EQ(updater::detail::decode_base64_strict("QUI="), "AB");
  EXPECT_EQ(updater::detail::decode_base64_strict("QUJD"), "ABC");
  for (const char* bad : {"QQ", "QQ=", "Q===", "====", "QQ==QUJD", "QU=D", "QUJD\n", "-_=="})
    EXPECT_EQ(updater::detail::decode_base64_strict(bad), std::nullopt) << bad;
}

TEST(HotSync, QueueingCommandLineAndFailures) {
  Recorder recorder;
  recorder.answer = {0, "ignored", "ignored"};
  updater::queue_hotsync("/s/KivantoData.pdb", " 山田 ", recorder.runner(), "/r/queue_hotsync.ps1", {});
  EXPECT_EQ(recorder.commands.at(0),
            (std::vector<std::string>{"powershell.exe", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                      "-File", "/r/queue_hotsync.ps1", "-PdbPath", "/s/KivantoData.pdb", "-PalmUser",
                                      " 山田 "}));
  recorder.answer = {1, "", " \r\n"};
  EXPECT_EQ(failure([&] { updater::queue_hotsync("/s/a.pdb", "u", recorder.runner(), "q.ps1", {}); }),
            "HotSyncキュー投入に失敗しました");
  // A NUL no longer cuts the reason; UTF-16LE output is read as such.
  recorder.answer = {1, "", std::string("\0Install folder missing", 23)};
  EXPECT_EQ(failure([&] { updater::queue_hotsync("/s/a.pdb", "u", recorder.runner(), "q.ps1", {}); }),
            "?Install folder missing");
  recorder.answer = {1, "", updater::detail::utf16le_bytes("Access denied: 山田\r\n")};
  EXPECT_EQ(failure([&] { updater::queue_hotsync("/s/a.pdb", "u", recorder.runner(), "q.ps1", {}); }),
            "Access denied: 山田");
  recorder.answer = {2, "", "\nInstall folder missing for u\n"};
  EXPECT_EQ(failure([&] { updater::queue_hotsync("/s/a.pdb", "u", recorder.runner(), "q.ps1", {}); }),
            "Install folder missing for u");
  // A NUL in an error text that is not UTF-16 must not cut the reason short: it reads as the log
  // shows it.
  recorder.answer = {2, "", std::string("\0\0denied\0", 9)};
  EXPECT_EQ(failure([&] { updater::queue_hotsync("/s/a.pdb", "u", recorder.runner(), "q.ps1", {}); }), "??denied?");
  recorder.answer = {1, "", std::string("\0D\0", 3)};
  EXPECT_EQ(failure([&] { updater::list_palm_users(recorder.runner(), "q.ps1", {}); }),
            "Palmユーザーを取得できません: ?D?");
}

TEST(HotSync, SelectionNormalisation) {
  const auto selection =
      updater::normalize_palm_user_selection({" Alice ", "Bob", "", "Alice", "Carol"}, {"Carol", " Alice", "Gone", ""});
  EXPECT_EQ(selection.choices, (std::vector<std::string>{"Alice", "Bob", "Carol"}));
  EXPECT_EQ(selection.ticked, (std::vector<std::string>{"Alice", "Carol"}));
  EXPECT_TRUE(updater::normalize_palm_user_selection({}, {"Alice"}).choices.empty());
}

}  // namespace
}  // namespace kivanto
