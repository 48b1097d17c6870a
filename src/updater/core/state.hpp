#pragma once
// The updater's per-user state directory and what lives in it: the configuration document (the
// route list), the updater's own settings (the chosen Palm Desktop users), the generated database,
// the append-only log and the builder's caches. Every failure is an UpdaterError whose message is
// safe to show (Japanese prefix, then the underlying description).
//
// Defaults: an empty `directory` or `path` argument means the running user's state directory.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/version.hpp"
#include "updater/platform/platform.hpp"

namespace kivanto::updater {

// The configuration document as the user and the setup window edit it: members stay in the order
// they were read or added, so that a load and an unchanged save differ only in formatting.
using ConfigDocument = nlohmann::ordered_json;

inline constexpr std::string_view UPDATER_VERSION = VERSION;
inline constexpr std::string_view STATE_DIRECTORY_PARTS[] = {"Pellaro", "KivantoTokyo"};
inline constexpr std::string_view INSTALLED_EXE_NAME = "KivantoUpdater.exe";
inline constexpr std::string_view TASK_NAME = "Pellaro - KivantoTokyo Update";
inline constexpr int SETTINGS_VERSION = 1;
inline constexpr std::string_view CREDENTIAL_TARGET = "Pellaro.KivantoTokyo.ODPT";
inline constexpr std::size_t CATALOG_DISPLAY_LIMIT = 1000;

inline constexpr std::string_view CONFIG_FILENAME = "kivanto.json";
inline constexpr std::string_view SETTINGS_FILENAME = "updater.json";
inline constexpr std::string_view LOG_FILENAME = "update.log";
inline constexpr std::string_view HOLIDAY_CACHE_FILENAME = "holidays.csv";
inline constexpr std::string_view HOTSYNC_SCRIPT = "queue_hotsync.ps1";
inline constexpr std::string_view TASK_SCRIPT = "manage_auto_update.ps1";

// The updater settings: the chosen Palm Desktop users, trimmed, without empty names and
// duplicates, in first-seen order.
struct Settings {
  std::vector<std::string> palm_users;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// Trims every name, drops empty ones and later duplicates, keeping the first-seen order.
std::vector<std::string> normalize_user_names(const std::vector<std::string>& names);

// "LOCALAPPDATA" when present and not empty, else the user's home folder followed by
// "AppData/Local"; then "Pellaro/KivantoTokyo". Not created here.
std::filesystem::path state_directory(const ProcessEnvironment& environment);
std::filesystem::path state_directory();  // the process environment

// The user's home folder: on Windows USERPROFILE (else HOMEDRIVE with HOMEPATH), elsewhere HOME
// (else the user database's entry for this account); empty values count as missing.
std::filesystem::path home_directory(const ProcessEnvironment& environment);

std::filesystem::path config_path(const std::filesystem::path& directory = {});
std::filesystem::path settings_path(const std::filesystem::path& directory = {});
std::filesystem::path output_path(const std::filesystem::path& directory = {});
std::filesystem::path log_path(const std::filesystem::path& directory = {});

// Where a file that travels with the program (the two PowerShell scripts) is found: the running
// executable's own folder joined with the name, unchecked. The build copies the scripts beside the
// built updater, installation puts them beside the installed program, and automatic update copies
// them beside the installed copy in the state directory.
std::filesystem::path resource_path(std::string_view name, const Platform& platform);
std::filesystem::path resource_path(std::string_view name);  // the running system

// A new document: version, timezone, timeout, profile, holiday_url, holiday_cache (the path text
// of "holidays.csv" in `directory`), odpt_token_env, challenge_opt_in, routes (empty).
ConfigDocument default_config_document(const std::filesystem::path& directory = {});

// The stored document with its members in file order, checked strictly (UTF-8, no duplicate
// members, the configuration rules against the file's resolved directory); the default document
// for the path's directory when no file exists. Messages: "設定を読み込めません: ...",
// "設定の形式が不正です", "設定が不正です: ...".
ConfigDocument load_config_document(const std::filesystem::path& path = {});

// Checks the document with the configuration rules, writes it pretty (two spaces, non-ASCII as
// itself, one final line feed) by atomic replacement and returns the path. A refused document is
// never written. Message: "設定を保存できません: ...".
// `ops`: the file operations of the atomic write; nullptr means the platform's own (tests pass
// failing ones).
std::filesystem::path save_config_document(const ConfigDocument& document, const std::filesystem::path& path = {},
                                           FileOps* ops = nullptr);

// The exact bytes save_config_document writes for a document (no checks).
std::string serialize_document(const ConfigDocument& document);

// Messages: "Updater設定を読み込めません: ...", "Updater設定の版が不正です",
// "Palmユーザー設定が不正です". No file: empty settings.
Settings load_settings(const std::filesystem::path& path = {});

// Writes {"version": 1, "palm_users": [...]} (normalised names) atomically; returns the path.
// Message: "Updater設定を保存できません: ...".
std::filesystem::path save_settings(const Settings& settings, const std::filesystem::path& path = {},
                                    FileOps* ops = nullptr);

// The exact bytes save_settings writes.
std::string serialize_settings(const Settings& settings);

// Appends "<local time with UTC offset> <message>\n" to the log of `directory` (NUL becomes "?",
// CR and LF become a space). Creates the directory; a failure to open or write the log loses the
// entry silently.
void append_log(std::string_view message, const std::filesystem::path& directory = {});

// Paths and UTF-8 text: the system's texts (environment, configuration, messages) are UTF-8 on
// every platform, while a Windows path is UTF-16; these never go through the ANSI code page.
std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_of(const std::filesystem::path& path);

namespace detail {

// The log line without its timestamp and line feed.
std::string clean_log_message(std::string_view message);

// ISO 8601 local time to whole seconds with a "+09:00"-style offset: of `now`, whose local
// reading is `local`; and of the present moment.
std::string log_timestamp(std::time_t now, const std::tm& local);
std::string log_timestamp();

}  // namespace detail
}  // namespace kivanto::updater
