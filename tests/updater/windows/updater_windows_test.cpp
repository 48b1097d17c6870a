// The updater's core (token store, state files, log, HotSync delivery, update run, automatic
// update) built for Windows and run under Wine on the real platform layer, by
// tools/windows-tests.sh. Only the builder is replaced (the two update_database entries below,
// linked in place of the real ones, which need curl, ICU and poppler); PowerShell is powershell_standin.cpp, placed
// where the updater looks for it under a WINDIR of our own. The program runs itself as the other
// process of the lock tests. Ends with the line "N passed, N failed".
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincred.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "builder/update.hpp"
#include "core/atomic_write.hpp"
#include "core/errors.hpp"
#include "updater/core/hotsync.hpp"
#include "updater/core/state.hpp"
#include "updater/core/token_store.hpp"
#include "updater/core/automatic_update.hpp"
#include "updater/core/update_run.hpp"
#include "updater/platform/platform.hpp"
#include "updater/platform/windows/windows_text.hpp"

namespace fs = std::filesystem;

// The builder of this program: writes a small database file the way the real one does (atomic
// replacement) and remembers what it was given.
namespace {
// The two paths one build was asked for. perform_update's choice of files shows here, since the
// replacement builder never opens the configuration itself.
struct BuilderCall {
  fs::path config;
  fs::path output;
};
// Grows for the life of the process. A test that counts builds clears it first, and builds made in
// a child process are not seen here.
std::vector<BuilderCall> builder_calls;
std::string builder_failure;  // not empty: the build fails with this message
}  // namespace

namespace kivanto {
// The call is recorded before the failure is decided, so a failed build counts as a call but
// writes no output. The fixed result reaches the log: two routes and two warnings are what the
// test later finds as "routes=2" and "warnings=2".
UpdateResult update_database_with_default_transport(const fs::path& config_path, const fs::path& output_path,
                                                    std::optional<Instant>, const Environment*,
                                                    const GenerationProgress*) {
  builder_calls.push_back({config_path, output_path});
  if (!builder_failure.empty()) throw ValidationError(builder_failure);
  atomic_write(output_path, "database");
  UpdateResult result;
  result.output = output_path;
  result.route_count = 2;
  // One warning holds Japanese text and a colon of its own, so the log check also covers UTF-8 and
  // a message that looks like a label.
  result.warnings = {"注意: 一つ目", "second warning"};
  return result;
}
// The transport is ignored. Both entry points end in the same recorder, so a test need not know
// which of them the updater calls.
UpdateResult update_database(const fs::path& config_path, const fs::path& output_path, HttpTransport&,
                             std::optional<Instant> generated, const Environment* environment,
                             const GenerationProgress* progress) {
  return update_database_with_default_transport(config_path, output_path, generated, environment, progress);
}
}  // namespace kivanto

namespace {

using namespace kivanto;
using namespace kivanto::updater;

// Shared by all groups. The main program compares `failed` before and after a group to print that
// group's result.
int passed = 0;
int failed = 0;

// Counts and goes on: a failed check does not stop the group. Code after a check must therefore
// still cope with the failed state, for instance by testing a size again before it indexes.
void check(bool condition, const std::string& what) {
  if (condition) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

// Turns the outcome of an action into text, so that one comparison covers both the throw and its
// message. Exceptions other than UpdaterError pass through; in a test group the main program then
// counts them as an unexpected failure. "(no error)" is the mark for success that callers compare
// with.
template <typename Action>
std::string updater_error_of(Action action) {
  try {
    action();
  } catch (const UpdaterError& error) {
    return error.what();
  }
  return "(no error)";
}

// Builds the expected blob without the updater's own converters. The low byte goes first: U+6771
// becomes 71 67. Units are not checked, so a lone surrogate can be written on purpose.
std::string utf16le(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// Binary mode keeps carriage returns visible to the checks that forbid them. A file that cannot be
// opened reads as empty, the same as an empty file, so a comparison of two files must also ask
// that one is not empty.
std::string read_all(const fs::path& path) {
  std::string bytes;
  if (std::FILE* file = _wfopen(path.c_str(), L"rb")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
    std::fclose(file);
  }
  return bytes;
}

// Replaces the whole content, without translating line feeds. A file that cannot be opened is
// passed over silently; the checks that read it afterwards are what notice.
void write_all(const fs::path& path, const std::string& bytes) {
  if (std::FILE* file = _wfopen(path.c_str(), L"wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
}

fs::path self_path() { return system_platform().executable_path(); }

// A fresh folder below the temporary folder, with a space and Japanese in its name.
fs::path fresh_folder(const std::wstring& name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const fs::path folder = fs::path(temp) / (L"キバント " + name);
  // A run that was broken off may have left files here, and the same name gives the same path
  // every time. Without the removal, old logs or settings would enter the new checks.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to unsigned matters for UTF-8: a byte above 7F in a signed char would be extended
    // with ones and spoil the other groups.
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(alphabet[(value >> 18) & 63]);
    out.push_back(alphabet[(value >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? alphabet[(value >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? alphabet[value & 63] : '=');
  }
  return out;
}

// Child modes: "update-lock": exit 3 with the refusal on stdout when the update lock is held,
// 0 when it was taken. "perform-update <dir>": one update run there, its outcome on stdout.
// "packaged": exit 1 when this copy counts as the packaged program, else 0.
int child_main(const std::vector<std::string>& arguments) {
  // In text mode the C runtime would write a line feed as CR LF, while the parent compares this
  // output exactly.
  _setmode(_fileno(stdout), _O_BINARY);
  const std::string& mode = arguments[1];
  if (mode == "update-lock") {
    // The lock is a local of the lambda, so a lock that was taken lives only until the lambda
    // returns. The empty folder is deliberate: the parent locks with a real folder, and the
    // refusal must come all the same.
    const std::string error = updater_error_of([] { UpdateLock lock(system_platform(), {}); });
    std::fputs(error.c_str(), stdout);
    return error == "(no error)" ? 0 : 3;
  }
  if (mode == "perform-update" && arguments.size() == 3) {
    // The exit status is 0 for a refused run as well; the parent judges by the text alone.
    const std::string error = updater_error_of([&] { perform_update(path_from_utf8(arguments[2])); });
    std::fputs(error.c_str(), stdout);
    return 0;
  }
  if (mode == "packaged") return is_packaged_executable(system_platform()) ? 1 : 0;
  // An unknown mode or a wrong argument count. 99 differs from the statuses 0, 1 and 3 that the
  // tests expect.
  return 99;
}

// --- the token store on the Credential Manager --------------------------------------------------

void test_token_store() {
  Platform& platform = system_platform();
  const auto wide_target = windows::wide_from_utf8(CREDENTIAL_TARGET);
  // Starts from an empty target. The result is ignored, because there may be nothing to delete.
  CredDeleteW(wide_target.c_str(), CRED_TYPE_GENERIC, 0);
  check(!load_odpt_token(platform), "no stored token reads as none");

  // 1024 characters is the longest token accepted; 1025 is refused below. The Japanese one takes
  // 3072 bytes in UTF-8 but 2048 in UTF-16, so a limit counted in UTF-8 bytes would show up here.
  const std::string ascii_1024(1024, 'k');
  std::string japanese_1024;
  for (int k = 0; k < 1024; ++k) japanese_1024 += "東";  // 2 KiB as UTF-16
  // One accepted token: what is handed in, what loading must return, and the exact bytes in
  // between. `given` and `kept` differ only in the trimmed row, where an ASCII space, an
  // ideographic space and a tab fall away. The astral row has four characters but six UTF-16
  // units, hence 12 bytes.
  struct Stored {
    const char* what;
    std::string given;
    std::string kept;
    std::string blob;
  } stored[] = {
      {"ASCII", "abcDEF-123_xyz", "abcDEF-123_xyz", utf16le(u"abcDEF-123_xyz")},
      {"Japanese", "東京トークン", "東京トークン", utf16le(u"東京トークン")},
      {"astral", "𠮷野家𝟘", "𠮷野家𝟘", utf16le(u"𠮷野家𝟘")},
      {"trimmed", " \u3000tok\t", "tok", utf16le(u"tok")},
      {"1024 ASCII (2 KiB)", ascii_1024, ascii_1024, utf16le(std::u16string(1024, u'k'))},
      {"1024 Japanese (2 KiB)", japanese_1024, japanese_1024, utf16le(std::u16string(1024, u'東'))},
  };
  // Each round overwrites the token of the round before, so the last row, the 1024 Japanese
  // characters, is what stays stored for the check after the refusals.
  for (const Stored& s : stored) {
    const std::string error = updater_error_of([&] { save_odpt_token(s.given, platform); });
    check(error == "(no error)", std::string(s.what) + " token saved: " + error);
    // Read through the platform, past the token store's decoding. If saving and loading were wrong
    // in the same way, the round trip alone would still succeed.
    const CredentialRead raw = platform.read_credential(CREDENTIAL_TARGET);
    check(raw.status.ok() && raw.blob == s.blob, std::string(s.what) + " token stored as UTF-16LE");
    const auto loaded = load_odpt_token(platform);
    check(loaded && *loaded == s.kept, std::string(s.what) + " token read back");
  }

  const std::string refused = "ODPT tokenが空か、不正な空白を含みます";
  // In order: empty, empty once trimmed, an ASCII space inside, an ideographic space inside, one
  // character too long, and a byte that cannot occur in UTF-8. All six give the same message.
  for (const std::string& bad : {std::string(), std::string(" \u3000 "), std::string("a b"), std::string("a\u3000b"),
                                 std::string(1025, 'k'), std::string("bad\xff")}) {
    // Only the first eight bytes go into the label, which keeps the 1025-character case readable.
    check(updater_error_of([&] { save_odpt_token(bad, platform); }) == refused, "refused: '" + bad.substr(0, 8) + "'");
  }
  const auto kept = load_odpt_token(platform);
  check(kept && *kept == japanese_1024, "a refused token leaves the stored one");

  // What another program left under the target is judged before use.
  for (const std::string& blob :
       {std::string("a\0b", 3), utf16le(u"two words"), utf16le(std::u16string(1, u'\xD800')), std::string()}) {
    // Written straight through the platform, because save_odpt_token would turn such values away.
    // The four cases are an odd byte count, a space inside, a high surrogate without its partner,
    // and an empty blob. The last shows that an empty record is an error and not the same as no
    // record.
    platform.write_credential(CREDENTIAL_TARGET, "other", blob);
    check(updater_error_of([&] { load_odpt_token(platform); }) == "保存されたODPT tokenが不正です",
          "a foreign blob of " + std::to_string(blob.size()) + " bytes is refused");
  }
  CredDeleteW(wide_target.c_str(), CRED_TYPE_GENERIC, 0);
  check(!load_odpt_token(platform), "a deleted credential reads as none again");
}

// --- the state folder and its files -------------------------------------------------------------

void test_state_folder() {
  Platform& platform = system_platform();
  // A copy taken before any change. `value` reads from it, so it keeps returning the starting
  // values while the variables below are altered.
  const ProcessEnvironment original = platform.environment();
  const auto value = [&original](const char* name) {
    const auto it = original.find(name);
    return it == original.end() ? std::string() : it->second;
  };
  check(
      !value("LOCALAPPDATA").empty() && utf8_of(state_directory()) == value("LOCALAPPDATA") + "\\Pellaro\\KivantoTokyo",
      "the state folder lies in LOCALAPPDATA: " + utf8_of(state_directory()));
  platform.set_environment("LOCALAPPDATA", "C:\\users\\山田 太郎\\AppData\\Local");
  check(utf8_of(state_directory()) == "C:\\users\\山田 太郎\\AppData\\Local\\Pellaro\\KivantoTokyo",
        "a Japanese LOCALAPPDATA with a space: " + utf8_of(state_directory()));
  // Each step blanks the variable that decided the step before, which walks down the fallback
  // order: LOCALAPPDATA, USERPROFILE, then HOMEDRIVE and HOMEPATH joined.
  platform.set_environment("LOCALAPPDATA", "");
  platform.set_environment("USERPROFILE", "C:\\users\\花子");
  check(utf8_of(state_directory()) == "C:\\users\\花子\\AppData\\Local\\Pellaro\\KivantoTokyo",
        "an empty LOCALAPPDATA falls back to USERPROFILE: " + utf8_of(state_directory()));
  platform.set_environment("USERPROFILE", "");
  platform.set_environment("HOMEDRIVE", "D:");
  platform.set_environment("HOMEPATH", "\\ホーム");
  check(utf8_of(state_directory()) == "D:\\ホーム\\AppData\\Local\\Pellaro\\KivantoTokyo",
        "then HOMEDRIVE with HOMEPATH: " + utf8_of(state_directory()));
  // Later groups and their child processes need the real folders again. `value` gives an empty
  // string both for a missing and for an empty variable, so `contains` decides: a variable that
  // was missing is deleted, which a null value does in SetEnvironmentVariableW.
  for (const char* name : {"LOCALAPPDATA", "USERPROFILE", "HOMEDRIVE", "HOMEPATH"}) {
    const std::wstring wide = windows::wide_from_utf8(name);
    if (original.contains(name)) {
      platform.set_environment(name, value(name));
    } else {
      SetEnvironmentVariableW(wide.c_str(), nullptr);
    }
  }

  const fs::path folder = fresh_folder(L"状態");
  // The settings and the configuration through the Windows replacement, byte for byte.
  const Settings settings{{"山田 太郎", "O'Brien", "𠮷田"}};
  const fs::path settings_file = save_settings(settings, settings_path(folder));
  // The search for a carriage return is not covered by the comparison: if the serialiser itself
  // produced one, both sides would still be equal.
  check(read_all(settings_file) == serialize_settings(settings) &&
            read_all(settings_file).find('\r') == std::string::npos,
        "settings written as serialised, without carriage returns");
  check(load_settings(settings_path(folder)) == settings, "settings read back");
  ConfigDocument document = default_config_document(folder);
  check(document["holiday_cache"] == utf8_of(folder) + "\\holidays.csv", "the holiday cache is a Windows path");
  const fs::path config_file = save_config_document(document, config_path(folder));
  check(read_all(config_file) == serialize_document(document), "configuration written as serialised");
  check(load_config_document(config_path(folder)) == document, "configuration read back");

  // A message must stay on one log line. CR and LF each become a space, which is why two spaces
  // are expected between "first" and "line".
  append_log("first\r\nline 東京", folder);
  // The explicit length 7 keeps the zero byte, which would otherwise end the literal. It must come
  // out as '?'.
  append_log(std::string("second\0", 7), folder);
  const std::string log = read_all(log_path(folder));
  const auto first_end = log.find('\n');
  check(first_end != std::string::npos && log.find('\r') == std::string::npos &&
            log.substr(0, first_end).ends_with(" first  line 東京") && log.ends_with(" second?\n") &&
            std::count(log.begin(), log.end(), '\n') == 2,
        "log lines appended whole, cleaned, with line feeds only: " + log);
  // Positions in "YYYY-MM-DDTHH:MM:SS+HH:MM ": the first dash is at 4, the T at 10, the sign of
  // the offset at 19 and the space at 25, so the message begins at 26. The size is tested first
  // because the indexing depends on it.
  check(log.size() > 26 && log[4] == '-' && log[10] == 'T' && (log[19] == '+' || log[19] == '-') && log[25] == ' ',
        "log timestamp with its offset: " + log.substr(0, 26));
  fs::remove_all(folder);
}

// --- the update lock between processes -----------------------------------------------------------

void test_update_lock() {
  Platform& platform = system_platform();
  const fs::path folder = fresh_folder(L"ロック");
  const std::string self = utf8_of(self_path());
  {
    // Held until the end of the inner block. Both child processes must run inside it, and the
    // check for the released lock must come after it.
    UpdateLock lock(platform, folder);
    check(lock.held(), "the first run takes the lock");
    // The time limit also turns a child that waits for the lock, instead of being refused, into a
    // failure.
    const ProcessResult other = platform.run_process({self, "update-lock"}, std::chrono::seconds(60));
    check(other.exit_status == 3 && other.out == "別のKivanto更新が実行中です",
          "another process is refused at once: " + other.out);
    // The builder's record of this child lives in the child's own memory and cannot be read here.
    // The missing database file shows instead that the build was not reached.
    const ProcessResult run = platform.run_process({self, "perform-update", utf8_of(folder)}, std::chrono::seconds(60));
    check(run.out == "別のKivanto更新が実行中です" && !fs::exists(output_path(folder)),
          "another process's update run fails without building: " + run.out);
  }
  const ProcessResult after = platform.run_process({self, "update-lock"}, std::chrono::seconds(60));
  check(after.exit_status == 0, "the released lock is taken by another process");
  fs::remove_all(folder);
}

// --- PowerShell command lines through the process layer -----------------------------------------

struct StandIn {
  fs::path windir;
  fs::path record;

  // Reads the file afresh each time, so calls made since the last look are included. Only lines
  // closed by a line feed are parsed. A line that is not JSON throws, which ends the group as a
  // failure.
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> lines;
    const std::string bytes = read_all(record);
    std::size_t start = 0;
    // With "{}\n{}\n" the line feeds are found at 2 and 5, so `start` moves from 0 to 3 to 6,
    // where the search finds nothing and the loop ends.
    for (std::size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(nlohmann::json::parse(bytes.substr(start, end - start)));
    return lines;
  }
  // The arguments of the newest call, with the program's own path at index 0. Empty when nothing
  // was recorded, so a comparison fails instead of reading past the end.
  std::vector<std::string> last_argv() const {
    const auto lines = calls();
    return lines.empty() ? std::vector<std::string>() : lines.back()["argv"].get<std::vector<std::string>>();
  }
};

// Kept beside this program, one line per call of the whole run: tools/windows-tests.sh hands the
// calls to the script checks.
fs::path record_path() { return self_path().parent_path() / L"powershell-calls.jsonl"; }

// Lays out the WINDIR folder and points this process's environment at it. The three switches for
// output, error text and failing user are blanked, so that one group does not inherit them from
// another. The record is not emptied here: calls of all groups collect in one file.
StandIn install_standin() {
  Platform& platform = system_platform();
  StandIn standin;
  standin.windir = fresh_folder(L"Windows フォルダ");
  const fs::path shell = standin.windir / L"System32" / L"WindowsPowerShell" / L"v1.0";
  fs::create_directories(shell);
  // copy_file throws when the target exists. The second group to call this gets through because
  // fresh_folder has just removed the earlier copy.
  fs::copy_file(self_path().parent_path() / L"powershell_standin.exe", shell / L"powershell.exe");
  standin.record = record_path();
  platform.set_environment("WINDIR", utf8_of(standin.windir));
  platform.set_environment("KIVANTO_STANDIN_RECORD", utf8_of(standin.record));
  platform.set_environment("KIVANTO_STANDIN_STDOUT", "");
  platform.set_environment("KIVANTO_STANDIN_STDERR", "");
  platform.set_environment("KIVANTO_STANDIN_FAIL_USER", "");
  return standin;
}

void test_hotsync_command_lines() {
  Platform& platform = system_platform();
  const StandIn standin = install_standin();
  const std::string powershell = utf8_of(standin.windir) + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
  const std::string script = utf8_of(self_path().parent_path()) + "\\queue_hotsync.ps1";
  // The seven arguments shared by every HotSync call, at indices 0 to 6. In a queueing call
  // "-PdbPath" is therefore at 7, the database path at 8, "-PalmUser" at 9 and the user at 10.
  const std::vector<std::string> front = {powershell, "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                          "-File",    script};
  check(powershell_command(resource_path(HOTSYNC_SCRIPT), platform.environment()) == front,
        "the script call begins with the system's PowerShell and the script beside the program");

  // Two encoded names with a foreign line between them and CR LF endings. The listing has to skip
  // the noise, drop the carriage return and decode the rest.
  platform.set_environment("KIVANTO_STANDIN_STDOUT", "PalmUserBase64=" + base64("山田 太郎") + "\r\nnoise\r\n" +
                                                         "PalmUserBase64=" + base64("-O\"Brien\\") + "\r\n");
  const std::vector<std::string> users = list_palm_users(platform);
  check(users == std::vector<std::string>{"山田 太郎", "-O\"Brien\\"}, "users listed through PowerShell's output");
  std::vector<std::string> expected = front;
  expected.push_back("-ListUsers");
  check(standin.last_argv() == expected, "the listing's command line arrives argument for argument");
  platform.set_environment("KIVANTO_STANDIN_STDOUT", "");

  const fs::path folder = fresh_folder(L"データ");
  // No file is made at this path; it only travels as an argument.
  const fs::path pdb = folder / L"KivantoData.pdb";
  // Names that are hard to quote. On a Windows command line backslashes are special only before a
  // quote: in the third name the two after "a" stand for themselves, while the one at the end
  // would swallow a closing quote unless doubled. The leading dash of the second looks like an
  // option.
  for (const std::string& user : {std::string("山田 太郎"), std::string("-O\"Brien\\"), std::string("a\\\\ \"b\"\\")}) {
    queue_hotsync(pdb, user, platform);
    expected = front;
    expected.insert(expected.end(), {"-PdbPath", utf8_of(pdb), "-PalmUser", user});
    check(standin.last_argv() == expected, "queueing for '" + user + "' arrives argument for argument");
  }
  platform.set_environment("KIVANTO_STANDIN_FAIL_USER", "山田 太郎");
  platform.set_environment("KIVANTO_STANDIN_STDERR", "  インストールフォルダがありません\r\n");
  check(updater_error_of([&] { queue_hotsync(pdb, "山田 太郎", platform); }) == "インストールフォルダがありません",
        "a failed queueing carries the script's trimmed error output");
  platform.set_environment("KIVANTO_STANDIN_STDERR", "");

  // One update run: the builder, then each user through PowerShell, then the log.
  save_settings(Settings{{"山田 太郎", "花子"}}, settings_path(folder));
  // Makes the count of one below hold whatever ran earlier in this process.
  builder_calls.clear();
  const UpdateSummary summary = perform_update(folder);
  check(builder_calls.size() == 1 && builder_calls[0].config == config_path(folder) &&
            builder_calls[0].output == output_path(folder),
        "the run builds from the state folder's configuration into its database");
  // The failing user is still set from above, but the error text was blanked. With nothing from
  // the script to quote, the general message is expected.
  check(summary.queued_users == std::vector<std::string>{"花子"} && summary.failed_users.size() == 1 &&
            summary.failed_users[0].first == "山田 太郎" &&
            summary.failed_users[0].second == "HotSyncキュー投入に失敗しました",
        "the first user fails, the second is queued");
  const auto calls = standin.calls();
  // The record also holds the earlier calls, so the two of this run are counted from the end.
  // Index 8 is the database path.
  check(calls.size() >= 2 && calls[calls.size() - 2]["argv"].back() == "山田 太郎" &&
            calls.back()["argv"].back() == "花子" && calls.back()["argv"][8] == utf8_of(output_path(folder)),
        "both users' command lines name the written database");
  const std::string log = read_all(log_path(folder));
  check(log.find(" updated routes=2 queued=1 failed=1 warnings=2\n") != std::string::npos &&
            log.find(" warning: 注意: 一つ目\n") != std::string::npos &&
            log.find(" queue failed: 山田 太郎: HotSyncキュー投入に失敗しました\n") != std::string::npos,
        "the run's log entries: " + log);
  platform.set_environment("KIVANTO_STANDIN_FAIL_USER", "");

  // Without PowerShell the database is still written and each user's queueing fails.
  platform.set_environment("WINDIR", utf8_of(folder));
  // WINDIR now names the data folder, which has no System32 below it, so starting PowerShell fails
  // for each user.
  const UpdateSummary without = perform_update(folder);
  // Only the beginning of the message is fixed here; what follows the colon is left open. The
  // label tests for an empty list again, because it is built even when the check fails.
  check(without.queued_users.empty() && without.failed_users.size() == 2 &&
            without.failed_users[0].second.starts_with("PowerShellを起動できません: "),
        "a missing PowerShell fails each user's queueing: " +
            (without.failed_users.empty() ? std::string() : without.failed_users[0].second));
  platform.set_environment("WINDIR", utf8_of(standin.windir));

  // Makes the next build throw. It is cleared right after the run, since it applies to every build
  // in this process.
  builder_failure = "routes[0] is broken";
  const int status = run_scheduled(folder);
  builder_failure.clear();
  const std::string failed_log = read_all(log_path(folder));
  // The second entry must be the very last line, which also fixes the order of the two.
  check(status == 1 && failed_log.find(" update failed: routes[0] is broken\n") != std::string::npos &&
            failed_log.ends_with(" scheduled failure: routes[0] is broken\n"),
        "a failed scheduled build is logged twice and ends with status 1");
  fs::remove_all(folder);
}

void test_automatic_update() {
  Platform& platform = system_platform();
  const StandIn standin = install_standin();
  const fs::path package = self_path().parent_path();
  const fs::path list = package / std::string(PACKAGE_LIST);
  // A list left by a broken-off run would make this program count as packaged, and the refusal
  // below would not happen.
  fs::remove(list);
  const fs::path folder = fresh_folder(L"自動 更新");
  // The record already holds the calls of the group before. An unchanged count shows that the
  // refusal comes before PowerShell is started.
  const std::size_t calls_before = standin.calls().size();
  check(updater_error_of([&] { install_automatic_update(folder); }) == "自動更新は配布EXEで設定してください" &&
            standin.calls().size() == calls_before,
        "a build without the package list may not install the task");

  // The package: this program stands in for KivantoUpdater.exe, the stand-in for a DLL.
  write_all(list,
            "KivantoUpdater.exe\nqueue_hotsync.ps1\nmanage_auto_update.ps1\npowershell_standin.exe\n"
            "KivantoUpdater.files\n");
  const fs::path installed = install_automatic_update(folder);
  check(installed == folder / L"KivantoUpdater.exe" && read_all(installed) == read_all(self_path()),
        "the running program is installed as KivantoUpdater.exe");
  // Folds all files into one check. The test for content is needed because read_all returns the
  // same empty string for two missing files.
  bool complete = true;
  for (const wchar_t* name :
       {L"queue_hotsync.ps1", L"manage_auto_update.ps1", L"powershell_standin.exe", L"KivantoUpdater.files"})
    complete = complete && read_all(folder / name) == read_all(package / name) && !read_all(package / name).empty();
  check(complete, "every file of the package list is copied beside it");
  // The task script is expected from the package folder, not from the copy just installed.
  const std::string task_script = utf8_of(package) + "\\manage_auto_update.ps1";
  const std::vector<std::string> install = {
      utf8_of(standin.windir) + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
      "-NoProfile",
      "-NonInteractive",
      "-ExecutionPolicy",
      "Bypass",
      "-File",
      task_script,
      "Install",
      "-TaskName",
      "Pellaro - KivantoTokyo Update",
      "-ExecutablePath",
      utf8_of(folder) + "\\KivantoUpdater.exe",
      "-Arguments",
      "--scheduled",
      "-WorkingDirectory",
      utf8_of(folder)};
  check(standin.last_argv() == install, "the task's command line arrives argument for argument");
  // Runs the copy itself, because the question is judged from the executable's own path: the list
  // now lies beside it in the new folder. Exit status 1 means yes.
  const ProcessResult copy = platform.run_process({utf8_of(installed), "packaged"}, std::chrono::seconds(60));
  check(copy.exit_status == 1, "the installed copy counts as the packaged program");

  remove_automatic_update();
  // The first ten arguments, up to the task's name, are the same for both calls; index 7 holds the
  // verb. The executable, its arguments and the working folder are not passed for a removal.
  std::vector<std::string> remove(install.begin(), install.begin() + 10);
  remove[7] = "Remove";
  check(standin.last_argv() == remove, "the removal's command line arrives argument for argument");
  // Leaves the program's folder as an unpackaged build again.
  fs::remove(list);
  fs::remove_all(folder);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int k = 0; k < argc; ++k) arguments.push_back(windows::utf8_from_wide(argv[k]));
  // Must come before everything below: a child that went on would empty the record and delete the
  // credential while its parent is still using them.
  if (arguments.size() > 1) return child_main(arguments);
  write_all(record_path(), "");
  // On a real Windows account the tests run without the user's stored token, which is put back at
  // the end.
  const CredentialRead users_token = system_platform().read_credential(CREDENTIAL_TARGET);
  // Comes after the read above; the other way round the user's token would be lost.
  CredDeleteW(windows::wide_from_utf8(CREDENTIAL_TARGET).c_str(), CRED_TYPE_GENERIC, 0);
  const std::vector<std::pair<const char*, std::function<void()>>> groups = {
      {"token store", test_token_store},           {"state folder", test_state_folder},
      {"update lock", test_update_lock},           {"HotSync command lines", test_hotsync_command_lines},
      {"automatic update", test_automatic_update},
  };
  for (const auto& [name, run] : groups) {
    // An unexpected exception counts as one failed check and the next group still runs, so the
    // totals are printed either way.
    const int failed_before = failed;
    try {
      run();
    } catch (const std::exception& error) {
      check(false, std::string(name) + ": unexpected " + error.what());
    }
    std::printf("%s: %s\n", name, failed == failed_before ? "ok" : "FAILED");
  }
  CredDeleteW(windows::wide_from_utf8(CREDENTIAL_TARGET).c_str(), CRED_TYPE_GENERIC, 0);
  // When nothing was stored at the start, the target simply stays empty.
  if (users_token.status.ok())
    system_platform().write_credential(CREDENTIAL_TARGET, TOKEN_ENVIRONMENT_NAME, users_token.blob);
  std::printf("%d passed, %d failed\n", passed, failed);
  // The exit status carries the result too, so a calling script need not read the text.
  return failed == 0 ? 0 : 1;
}
