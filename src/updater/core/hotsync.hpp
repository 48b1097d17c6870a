#pragma once
// Handing the database to Palm Desktop. The updater never talks to Palm Desktop itself: the script
// "queue_hotsync.ps1", run by Windows PowerShell, lists the Palm Desktop users ("-ListUsers", one
// "PalmUserBase64=<Base64 of the UTF-8 name>" line each) and puts a file into one user's HotSync
// install queue ("-PdbPath <file> -PalmUser <name>"). Exit status 0 is success; otherwise the
// trimmed standard error is the reason shown to the user.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updater/platform/platform.hpp"

namespace kivanto::updater {

// Runs a command line and returns its result; the contract of Platform::run_process (it may throw
// ProcessStartError or ProcessTimeoutError). Tests pass fakes.
using ProcessRunner = std::function<ProcessResult(const std::vector<std::string>& command)>;

// A script that has not finished after this long is killed, so that a hung PowerShell never holds
// the update lock for ever.
inline constexpr std::chrono::seconds SCRIPT_TIME_LIMIT{600};

inline constexpr std::string_view LISTING_PREFIX = "PalmUserBase64=";

// The names in listing order, without empty names and duplicates. Messages:
// "Palmユーザーを取得できません: <trimmed standard error>" ("Palmユーザーを取得できません" when it is
// empty), "Palmユーザー応答が不正です" (also for a listing in UTF-16 or behind a byte-order mark).
std::vector<std::string> list_palm_users(const ProcessRunner& runner, const std::filesystem::path& script,
                                         const ProcessEnvironment& environment);
std::vector<std::string> list_palm_users(Platform& platform);  // the real script and runner

struct PalmUserSelection {
  std::vector<std::string> choices;  // trimmed, non-empty, first occurrence, in available order
  std::vector<std::string> ticked;   // the choices that were selected, in choice order
  friend bool operator==(const PalmUserSelection&, const PalmUserSelection&) = default;
};

PalmUserSelection normalize_palm_user_selection(const std::vector<std::string>& available_users,
                                                const std::vector<std::string>& selected_users);

// Queues the database for one user. Message: the trimmed standard error, or
// "HotSyncキュー投入に失敗しました" when it is empty.
void queue_hotsync(const std::filesystem::path& pdb_path, const std::string& palm_user, const ProcessRunner& runner,
                   const std::filesystem::path& script, const ProcessEnvironment& environment);
void queue_hotsync(const std::filesystem::path& pdb_path, const std::string& palm_user, Platform& platform);

// PowerShell that could not be started at all (the normal case off Windows), in the words shown to
// the user and written to the log: "PowerShellを起動できません: <the system's reason>".
std::string powershell_start_failure(const ProcessStartError& error);

// The PowerShell command line in front of every script call, ending with "-File <script>".
std::vector<std::string> powershell_command(const std::filesystem::path& script, const ProcessEnvironment& environment);

namespace detail {

// "%WINDIR%\System32\WindowsPowerShell\v1.0\powershell.exe" when WINDIR is set and not empty,
// else the bare "powershell.exe" (found through the search path).
std::string powershell_executable(const ProcessEnvironment& environment);

// The platform's runner with SCRIPT_TIME_LIMIT.
ProcessRunner run_process(Platform& platform);

// A script's output as shown to the user: valid UTF-8 (UTF-16LE output, with its mark or told by
// its NUL bytes, decoded as such), surrounding white space removed, any other NUL shown as "?".
std::string trimmed_output(std::string_view text);

// Strict standard Base64 (RFC 4648 alphabet, "=" padding required, nothing else allowed).
std::optional<std::string> decode_base64_strict(std::string_view text);

}  // namespace detail
}  // namespace kivanto::updater
