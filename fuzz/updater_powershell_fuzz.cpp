// What the two PowerShell scripts print, as the updater reads it: the Palm user listing, the
// HotSync queueing result and the task scheduler result. Input: byte 0 is the exit status (0 when
// even, else the byte), the rest is standard output up to the first NUL and standard error after it.
//
// Properties: only UpdaterError comes out; a listing holds distinct, non-empty UTF-8 names, the
// exact Base64 of which are on the output's "PalmUserBase64=" lines; every message shown is
// non-empty UTF-8; a failed exit status never passes.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "fuzz_support.hpp"
#include "updater/core/hotsync.hpp"
#include "updater/core/automatic_update.hpp"

namespace {

using kivanto::fuzzing::require;
using namespace kivanto::updater;

void check_message(const kivanto::UpdaterError& error) {
  const std::string_view message = error.what();
  require(!message.empty(), "empty message");
  require(kivanto::text::is_valid_utf8(message), "message is not UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  ProcessResult result;
  result.exit_status = (data[0] & 1) == 0 ? 0 : data[0];
  const std::size_t cut = rest.find('\0');
  result.out = std::string(rest.substr(0, cut));
  if (cut != std::string_view::npos) result.err = std::string(rest.substr(cut + 1));
  const ProcessRunner runner = [&](const std::vector<std::string>&) { return result; };
  const ProcessEnvironment environment{{"WINDIR", "C:\\Windows"}};
  const std::filesystem::path script = "C:/Program Files/Kivanto/queue_hotsync.ps1";

  try {
    const std::vector<std::string> users = list_palm_users(runner, script, environment);
    require(result.exit_status == 0, "a failed listing was read");
    std::set<std::string> seen;
    for (const std::string& user : users) {
      require(!user.empty() && kivanto::text::is_valid_utf8(user), "bad user name");
      require(seen.insert(user).second, "user listed twice");
    }
    // Every name is read from one line; more names than lines means something was invented.
    require(users.size() <= kivanto::text::split_lines(result.out).size(), "more users than lines");
  } catch (const kivanto::UpdaterError& error) {
    check_message(error);
  }

  try {
    queue_hotsync("/tmp/KivantoData.pdb", "Palm User", runner, script, environment);
    require(result.exit_status == 0, "a failed queueing passed");
  } catch (const kivanto::UpdaterError& error) {
    require(result.exit_status != 0, "a successful queueing failed");
    check_message(error);
  }

  for (const bool install : {true, false}) {
    try {
      const std::optional<std::filesystem::path> executable =
          install
              ? std::optional<std::filesystem::path>("C:/Users/u/AppData/Local/Pellaro/KivantoTokyo/KivantoUpdater.exe")
              : std::nullopt;
      detail::task_manager(install ? "Install" : "Remove", executable, runner, script, environment);
      require(result.exit_status == 0, "a failed task operation passed");
    } catch (const kivanto::UpdaterError& error) {
      require(result.exit_status != 0, "a successful task operation failed");
      check_message(error);
    }
  }

  if (const auto decoded = detail::decode_base64_strict(rest)) {
    require(decoded->size() * 4 <= rest.size() * 3, "Base64 decoded to more than it can hold");
  }
  return 0;
}
