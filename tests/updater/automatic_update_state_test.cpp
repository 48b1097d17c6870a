// Whether the nightly task is installed, as the task script's "Status" answers it: installed,
// absent, or not known when PowerShell is missing, the script fails or answers something else.

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "support/test_support.hpp"
#include "updater/core/automatic_update.hpp"
#include "updater_test_support.hpp"

namespace kivanto {
namespace {

using updater::ProcessResult;

TEST(AutomaticUpdateState, TheTaskScriptsAnswerDecides) {
  testing::FakePlatform platform;
  testing::TempDir program;
  platform.executable = program / "KivantoUpdater.exe";
  updater::UpdateServices services;
  services.platform = &platform;
  struct Case {
    ProcessResult result;
    std::optional<bool> installed;
  };
  const Case cases[] = {
      {{0, "installed\r\n", ""}, true},
      {{0, "absent\n", ""}, false},
      {{0, "", ""}, std::nullopt},
      {{0, "maybe\n", ""}, std::nullopt},
      {{1, "installed\n", "Access is denied."}, std::nullopt},
  };
  for (const Case& item : cases) {
    platform.respond = [&item](const std::vector<std::string>&) { return item.result; };
    EXPECT_EQ(updater::automatic_update_installed(services), item.installed) << item.result.out;
  }
  const std::vector<std::string>& command = platform.commands.back();
  ASSERT_GE(command.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(command.end() - 3, command.end())),
            (std::vector<std::string>{"Status", "-TaskName", "Pellaro - KivantoTokyo Update"}));

  // Without PowerShell (any system but Windows) the state is not known, and nothing fails.
  services.runner = [](const std::vector<std::string>& arguments) -> ProcessResult {
    throw updater::ProcessStartError(arguments[0] + ": No such file or directory");
  };
  EXPECT_EQ(updater::automatic_update_installed(services), std::nullopt);
  services.runner = [](const std::vector<std::string>&) -> ProcessResult { throw updater::ProcessTimeoutError("x"); };
  EXPECT_EQ(updater::automatic_update_installed(services), std::nullopt);
}

}  // namespace
}  // namespace kivanto
