#include "updater/core/state.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>

#if !defined(_WIN32)
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/atomic_write.hpp"
#include "providers/configuration.hpp"
#include "core/errors.hpp"
#include "core/file_io.hpp"
#include "core/hosts.hpp"
#include "core/pdb.hpp"
#include "core/strict.hpp"
#include "core/text.hpp"

namespace kivanto::updater {

using namespace kivanto::text;  // NOLINT: UTF-8 helpers

namespace fs = std::filesystem;

namespace {

// The updater's own settings are a handful of short values; the bound of the configuration
// document is ample for them.
constexpr std::size_t MAX_SETTINGS_BYTES = MAX_CONFIG_BYTES;

fs::path or_state_directory(const fs::path& directory) { return directory.empty() ? state_directory() : directory; }

FileOps& chosen_ops(FileOps* ops) { return ops != nullptr ? *ops : system_platform().file_ops(); }

// nlohmann's messages start with "[json.exception.parse_error.101] "; the rest is the reader's
// own description.
std::string reader_description(const std::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace

std::vector<std::string> normalize_user_names(const std::vector<std::string>& names) {
  std::vector<std::string> result;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (!is_valid_utf8(name)) continue;  // never a name: nothing could show or queue it
    const std::string trimmed(trim(name));
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    result.push_back(trimmed);
  }
  return result;
}

fs::path path_from_utf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string utf8_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// With none of the variables set and no account entry, the current folder stands in, as an
// absolute path: a relative state directory would change meaning whenever the folder changed.
fs::path home_directory(const ProcessEnvironment& environment) {
  const auto value = [&environment](const char* name) -> std::string {
    const auto it = environment.find(name);
    return it == environment.end() ? std::string() : it->second;
  };
#if defined(_WIN32)
  if (const std::string profile = value("USERPROFILE"); !profile.empty()) return path_from_utf8(profile);
  if (const std::string drive = value("HOMEDRIVE"), rest = value("HOMEPATH"); !rest.empty())
    return path_from_utf8(drive + rest);
#else
  if (const std::string home = value("HOME"); !home.empty()) return path_from_utf8(home);
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0')
    return fs::path(found->pw_dir);
#endif
  return fs::current_path();
}

fs::path state_directory(const ProcessEnvironment& environment) {
  fs::path base;
  if (auto it = environment.find("LOCALAPPDATA"); it != environment.end() && !it->second.empty()) {
    base = path_from_utf8(it->second);
  } else {
    base = home_directory(environment) / "AppData" / "Local";
  }
  for (std::string_view part : STATE_DIRECTORY_PARTS) base /= fs::path(part);
  return base;
}

fs::path state_directory() { return state_directory(system_platform().environment()); }

fs::path config_path(const fs::path& directory) { return or_state_directory(directory) / CONFIG_FILENAME; }
fs::path settings_path(const fs::path& directory) { return or_state_directory(directory) / SETTINGS_FILENAME; }
fs::path output_path(const fs::path& directory) { return or_state_directory(directory) / PDB_FILENAME; }
fs::path log_path(const fs::path& directory) { return or_state_directory(directory) / LOG_FILENAME; }

fs::path resource_path(std::string_view name, const Platform& platform) {
  return platform.executable_path().parent_path() / fs::path(name);
}

fs::path resource_path(std::string_view name) { return resource_path(name, system_platform()); }

ConfigDocument default_config_document(const fs::path& directory) {
  ConfigDocument document = ConfigDocument::object();
  document["version"] = 1;
  document["timezone"] = DEFAULT_TIMEZONE;
  document["timeout"] = DEFAULT_TIMEOUT;
  document["profile"] = "personal";
  document["holiday_url"] = DEFAULT_HOLIDAY_URL;
  document["holiday_cache"] = utf8_of(or_state_directory(directory) / HOLIDAY_CACHE_FILENAME);
  document["odpt_token_env"] = DEFAULT_ODPT_TOKEN_ENV;
  document["challenge_opt_in"] = false;
  document["routes"] = ConfigDocument::array();
  return document;
}

ConfigDocument load_config_document(const fs::path& path_argument) {
  const fs::path path = path_argument.empty() ? config_path() : path_argument;
  std::error_code missing;
  if (!fs::exists(path, missing)) {
    const fs::path folder = path.parent_path();
    ConfigDocument document = default_config_document(folder.empty() ? fs::path(".") : folder);
    if (folder.empty()) document["holiday_cache"] = std::string(HOLIDAY_CACHE_FILENAME);
    return document;
  }
  std::string bytes;
  Json strict_document;
  try {
    bytes = read_file(path, MAX_CONFIG_BYTES);
    strict_document = decode_json(bytes, utf8_of(path));
  } catch (const OsError& error) {
    throw_with_context(ErrorKind::updater, "設定を読み込めません: ", error);
  } catch (const KivantoUpdateError& error) {
    throw_with_context(ErrorKind::updater, "設定を読み込めません: ", error);
  }
  if (!strict_document.is_object()) throw UpdaterError("設定の形式が不正です");
  try {
    parse_config(strict_document, config_base_directory(path));
  } catch (const KivantoUpdateError& error) {
    throw_with_context(ErrorKind::updater, "設定が不正です: ", error);
  }
  // The strict reader accepted the bytes, so the ordinary one reads the same values; it keeps
  // the members in file order.
  return ConfigDocument::parse(bytes);
}

std::string serialize_document(const ConfigDocument& document) {
  return document.dump(2, ' ', false, nlohmann::detail::error_handler_t::strict) + "\n";
}

fs::path save_config_document(const ConfigDocument& document, const fs::path& path_argument, FileOps* ops) {
  const fs::path path = path_argument.empty() ? config_path() : path_argument;
  std::string bytes;
  try {
    bytes = serialize_document(document);
    parse_config(Json(document), config_base_directory(path));
  } catch (const KivantoUpdateError& error) {
    throw_with_context(ErrorKind::updater, "設定を保存できません: ", error);
  } catch (const nlohmann::json::exception& error) {
    throw UpdaterError("設定を保存できません: " + reader_description(error));
  }
  try {
    atomic_write(path, bytes, chosen_ops(ops));
  } catch (const KivantoUpdateError& error) {
    throw_with_context(ErrorKind::updater, "設定を保存できません: ", error);
  } catch (const OsError& error) {
    throw_with_context(ErrorKind::updater, "設定を保存できません: ", error);
  }
  return path;
}

Settings load_settings(const fs::path& path_argument) {
  const fs::path path = path_argument.empty() ? settings_path() : path_argument;
  std::error_code missing;
  if (!fs::exists(path, missing)) return {};
  static const std::string kPrefix = "Updater設定を読み込めません: ";
  std::string bytes;
  try {
    bytes = read_file(path, MAX_SETTINGS_BYTES);
  } catch (const OsError& error) {
    throw_with_context(ErrorKind::updater, kPrefix, error);
  }
  if (!is_valid_utf8(bytes)) throw UpdaterError(kPrefix + utf8_of(path) + " is not UTF-8");
  // The JSON reader would skip a byte-order mark by itself; the file format has none.
  if (bytes.starts_with("\xEF\xBB\xBF")) throw UpdaterError(kPrefix + "unexpected UTF-8 byte-order mark at the start");
  // The JSON library takes a NUL byte for the end of its input, so a valid document followed by a
  // NUL and anything at all would pass; nothing but white space may follow the value.
  if (const auto nul = bytes.find('\0'); nul != std::string::npos) {
    throw UpdaterError(kPrefix + "unexpected NUL byte at " + text::line_and_column(bytes, nul + 1));
  }
  Json value;
  try {
    value = Json::parse(bytes);
  } catch (const nlohmann::json::exception& error) {
    throw UpdaterError(kPrefix + reader_description(error));
  }
  const Json* version = value.is_object() ? strict::find(value, "version") : nullptr;
  const bool version_ok = version != nullptr && version->is_number() &&
                          ((version->is_number_integer() && *version == SETTINGS_VERSION) ||
                           (version->is_number_float() && version->get<double>() == SETTINGS_VERSION));
  if (!version_ok) throw UpdaterError("Updater設定の版が不正です");
  const Json* users = strict::find(value, "palm_users");
  if (users == nullptr || !users->is_array()) throw UpdaterError("Palmユーザー設定が不正です");
  std::vector<std::string> names;
  for (const Json& user : *users) {
    if (!user.is_string()) throw UpdaterError("Palmユーザー設定が不正です");
    names.push_back(user.get<std::string>());
  }
  return Settings{normalize_user_names(names)};
}

std::string serialize_settings(const Settings& settings) {
  ConfigDocument document = ConfigDocument::object();
  document["version"] = SETTINGS_VERSION;
  document["palm_users"] = normalize_user_names(settings.palm_users);
  return document.dump(2, ' ', false) + "\n";
}

fs::path save_settings(const Settings& settings, const fs::path& path_argument, FileOps* ops) {
  const fs::path path = path_argument.empty() ? settings_path() : path_argument;
  const std::string bytes = serialize_settings(settings);
  try {
    atomic_write(path, bytes, chosen_ops(ops));
  } catch (const KivantoUpdateError& error) {
    throw_with_context(ErrorKind::updater, "Updater設定を保存できません: ", error);
  } catch (const OsError& error) {
    throw_with_context(ErrorKind::updater, "Updater設定を保存できません: ", error);
  }
  return path;
}

namespace detail {

std::string clean_log_message(std::string_view message) {
  std::string cleaned(message);
  for (char& c : cleaned) {
    if (c == '\0')
      c = '?';
    else if (c == '\r' || c == '\n')
      c = ' ';
  }
  return cleaned;
}

std::string log_timestamp(std::time_t now, const std::tm& local) {
  using namespace std::chrono;
  // The offset is what the local wall clock reads minus UTC, worked out from the two readings
  // rather than taken from strftime's "%z", which some C runtimes fill with a zone name.
  const sys_days day = year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                       static_cast<unsigned>(local.tm_mday);
  const auto wall = day + hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};
  const long long offset = (wall - sys_seconds{seconds{now}}).count();
  const long long magnitude = offset < 0 ? -offset : offset;
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld", local.tm_year + 1900,
                             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                             offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
  // An offset of whole minutes is the rule; a historic one with seconds keeps them.
  if (magnitude % 60 != 0 && length > 0)
    length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), ":%02lld", magnitude % 60);
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::string log_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return log_timestamp(now, local);
}

}  // namespace detail

void append_log(std::string_view message, const fs::path& directory_argument) {
  const fs::path directory = or_state_directory(directory_argument);
  fs::create_directories(directory);  // deliberately unguarded: the caller sees this failure
  const std::string line = detail::log_timestamp() + " " + detail::clean_log_message(message) + "\n";
#if defined(_WIN32)
  std::FILE* file = _wfopen(log_path(directory).c_str(), L"ab");
  if (file == nullptr) return;
  // Unbuffered, so that the whole line goes out in one write and concurrent appends never mix.
  std::setvbuf(file, nullptr, _IONBF, 0);
  (void)std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
#else
  // Opened without waiting (a FIFO put in its place would otherwise hold the run, and the update
  // lock, until something read it); anything but a regular file loses the entry, as a failing
  // append does.
  const int fd =
      ::open(log_path(directory).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // One write for the whole line, so that concurrent appends never mix.
    (void)!::write(fd, line.data(), line.size());
  }
  ::close(fd);
#endif
}

}  // namespace kivanto::updater
