#include "updater/core/hotsync.hpp"

#include <set>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "updater/core/state.hpp"
#include "core/utf8_replace.hpp"
#include "updater/core/token_store.hpp"

namespace kivanto::updater {

using namespace kivanto::text;  // NOLINT: UTF-8 helpers

namespace fs = std::filesystem;

namespace detail {

std::string powershell_executable(const ProcessEnvironment& environment) {
  const auto it = environment.find("WINDIR");
  if (it == environment.end() || it->second.empty()) return "powershell.exe";
  // Always with backslashes: the path is for Windows whatever platform builds the command line.
  std::string path = it->second;
  if (!path.ends_with('\\') && !path.ends_with('/')) path += '\\';
  return path + "System32\\WindowsPowerShell\\v1.0\\powershell.exe";
}

ProcessRunner run_process(Platform& platform) {
  return
      [&platform](const std::vector<std::string>& command) { return platform.run_process(command, SCRIPT_TIME_LIMIT); };
}

namespace {

// The byte-order mark of UTF-16LE, raw or as the platform's UTF-8 decoding leaves it.
std::optional<std::string_view> after_utf16le_mark(std::string_view text) {
  for (std::string_view mark : {std::string_view("\xFF\xFE"), std::string_view("\xEF\xBF\xBD\xEF\xBF\xBD")}) {
    if (text.starts_with(mark)) return text.substr(mark.size());
  }
  return std::nullopt;
}

// Windows PowerShell writes UTF-16LE when its output is redirected in some set-ups: text that
// starts with its mark, or whose NUL bytes all sit in the high halves of mostly ASCII units.
std::optional<std::string> as_utf16le(std::string_view text) {
  std::string_view units = text;
  if (const auto rest = after_utf16le_mark(text)) {
    units = *rest;
  } else {
    if (text.size() % 2 != 0) return std::nullopt;
    std::size_t high_nuls = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\0') continue;
      if (i % 2 == 0) return std::nullopt;
      ++high_nuls;
    }
    if (high_nuls == 0 || high_nuls * 2 < text.size() / 2) return std::nullopt;
  }
  return utf8_from_utf16le(units);
}

}  // namespace

std::string trimmed_output(std::string_view text) {
  std::string valid;
  if (auto wide = as_utf16le(text))
    valid = std::move(*wide);
  else
    valid = text::utf8_with_replacement(text);
  // A NUL would cut the message wherever it is shown; it reads as the log shows it ("?"). Line
  // breaks stay for the window; the log makes them spaces itself.
  std::string cleaned(trim(valid));
  for (char& c : cleaned) {
    if (c == '\0') c = '?';
  }
  return cleaned;
}

std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int quad[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      if (c == '=') {
        // Padding only at the end of the last group, and at most two.
        if (!last || k < 2) return std::nullopt;
        ++padding;
        quad[k] = 0;
        continue;
      }
      if (padding > 0) return std::nullopt;
      quad[k] = value(c);
      if (quad[k] < 0) return std::nullopt;
    }
    const unsigned bits = (static_cast<unsigned>(quad[0]) << 18) | (static_cast<unsigned>(quad[1]) << 12) |
                          (static_cast<unsigned>(quad[2]) << 6) | static_cast<unsigned>(quad[3]);
    out.push_back(static_cast<char>((bits >> 16) & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

}  // namespace detail

std::vector<std::string> powershell_command(const fs::path& script, const ProcessEnvironment& environment) {
  return {detail::powershell_executable(environment),
          "-NoProfile",
          "-NonInteractive",
          "-ExecutionPolicy",
          "Bypass",
          "-File",
          utf8_of(script)};
}

std::vector<std::string> list_palm_users(const ProcessRunner& runner, const fs::path& script,
                                         const ProcessEnvironment& environment) {
  std::vector<std::string> command = powershell_command(script, environment);
  command.push_back("-ListUsers");
  const ProcessResult result = runner(command);
  if (result.exit_status != 0) {
    const std::string reason = detail::trimmed_output(result.err);
    throw UpdaterError(reason.empty() ? std::string("Palmユーザーを取得できません")
                                      : "Palmユーザーを取得できません: " + reason);
  }
  static const char* kMalformed = "Palmユーザー応答が不正です";
  // The listing is UTF-8 without a byte-order mark. UTF-16 (its NUL bytes) or a mark in front of
  // the first line would otherwise read as no users, or lose the first one, without a word.
  if (result.out.find('\0') != std::string::npos || result.out.starts_with("\xEF\xBB\xBF") ||
      detail::after_utf16le_mark(result.out))
    throw UpdaterError(kMalformed);
  std::vector<std::string> users;
  std::set<std::string> seen;
  const std::string out = text::utf8_with_replacement(result.out);
  for (std::string_view line : split_lines(out)) {
    if (!line.starts_with(LISTING_PREFIX)) continue;
    const auto bytes = detail::decode_base64_strict(line.substr(line.find('=') + 1));
    if (!bytes || !is_valid_utf8(*bytes)) throw UpdaterError(kMalformed);
    if (bytes->empty() || !seen.insert(*bytes).second) continue;
    users.push_back(*bytes);
  }
  return users;
}

std::vector<std::string> list_palm_users(Platform& platform) {
  return list_palm_users(detail::run_process(platform), resource_path(HOTSYNC_SCRIPT, platform),
                         platform.environment());
}

PalmUserSelection normalize_palm_user_selection(const std::vector<std::string>& available_users,
                                                const std::vector<std::string>& selected_users) {
  PalmUserSelection selection;
  selection.choices = normalize_user_names(available_users);
  std::set<std::string> selected;
  for (const std::string& name : normalize_user_names(selected_users)) selected.insert(name);
  for (const std::string& choice : selection.choices)
    if (selected.contains(choice)) selection.ticked.push_back(choice);
  return selection;
}

void queue_hotsync(const fs::path& pdb_path, const std::string& palm_user, const ProcessRunner& runner,
                   const fs::path& script, const ProcessEnvironment& environment) {
  std::vector<std::string> command = powershell_command(script, environment);
  command.insert(command.end(), {"-PdbPath", utf8_of(fs::absolute(pdb_path)), "-PalmUser", palm_user});
  const ProcessResult result = runner(command);
  if (result.exit_status == 0) return;
  const std::string reason = detail::trimmed_output(result.err);
  throw UpdaterError(reason.empty() ? "HotSyncキュー投入に失敗しました" : reason);
}

void queue_hotsync(const fs::path& pdb_path, const std::string& palm_user, Platform& platform) {
  queue_hotsync(pdb_path, palm_user, detail::run_process(platform), resource_path(HOTSYNC_SCRIPT, platform),
                platform.environment());
}

std::string powershell_start_failure(const ProcessStartError& error) {
  return "PowerShellを起動できません: " + std::string(error.what());
}

}  // namespace kivanto::updater
