// Tests of the Windows platform layer, run under Wine by tools/windows-tests.sh (GoogleTest is not
// built for the Windows cross compiler, so this is one small program). It runs itself as the
// child process of the process tests. Ends with the line "N passed, N failed".
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincred.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "core/atomic_write.hpp"
#include "core/errors.hpp"
#include "updater/platform/platform.hpp"
#include "updater/platform/windows/windows_text.hpp"

namespace {

using namespace kivanto::updater;

int passed = 0;
int failed = 0;

void check(bool condition, const std::string& what) {
  if (condition) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

std::string utf16le(const std::u16string& text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

std::string self_path() { return windows::utf8_from_wide(system_platform().executable_path().native()); }

// Child modes: "child <status>": both outputs in UTF-8 (large enough to fill a pipe), each
// argument after the status echoed on its own stdout line, then exit with the status.
// "try-lock": exit 3 when the update lock is held elsewhere, 0 when it could be taken.
// "sleep": sleeps far longer than any time limit of the tests.
int child_main(const std::vector<std::string>& arguments) {
  const std::string& mode = arguments[1];
  if (mode == "child") {
    // Bytes as written: no CR added before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::string out = "出力 ok\n";
    for (std::size_t k = 2; k < arguments.size(); ++k) out += "[" + arguments[k] + "]\n";
    const std::string filler(300000, 'x');
    std::fwrite(filler.data(), 1, filler.size(), stderr);
    std::fputs("\nエラー\n", stderr);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(filler.data(), 1, filler.size(), stdout);
    std::fflush(stdout);
    std::fflush(stderr);
    return std::stoi(arguments.at(2));
  }
  if (mode == "try-lock") {
    std::unique_ptr<HeldLock> lock;
    return system_platform().try_update_lock({}, lock) == LockOutcome::held ? 3 : 0;
  }
  if (mode == "sleep") {
    Sleep(120000);
    return 0;
  }
  return 99;
}

void test_credentials() {
  Platform& platform = system_platform();
  const std::string target = "Pellaro.KivantoTokyo.ODPT";
  const CredentialStatus missing = platform.read_credential("Pellaro.KivantoTokyo.Missing").status;
  check(missing.outcome == CredentialStatus::Outcome::not_found && missing.system_code == ERROR_NOT_FOUND_CODE,
        "a missing credential reads as not found, error 1168");
  const std::string japanese = utf16le(u"東京トークン\U00020BB7abc");
  check(platform.write_credential(target, "ODPT_CONSUMER_KEY", japanese).ok(), "Japanese token written");
  CredentialRead read = platform.read_credential(target);
  check(read.status.ok() && read.blob == japanese, "Japanese token read back byte for byte");
  const std::string long_token = utf16le(std::u16string(512, u'k'));
  check(platform.write_credential(target, "ODPT_CONSUMER_KEY", long_token).ok(), "512-character token written");
  read = platform.read_credential(target);
  check(read.status.ok() && read.blob == long_token && read.blob.size() == 1024,
        "512-character token replaces the earlier one and reads back");
  // What another program may have stored is handed up as it is (the token store judges it), and
  // the record is released all the same.
  const std::string odd("a\0b", 3);
  check(platform.write_credential(target, "other", odd).ok(), "an odd-length blob written");
  read = platform.read_credential(target);
  check(read.status.ok() && read.blob == odd, "an odd-length blob reads back byte for byte");
}

void test_lock() {
  Platform& platform = system_platform();
  std::unique_ptr<HeldLock> first, second;
  check(platform.try_update_lock({}, first) == LockOutcome::acquired, "first holder acquires the lock");
  check(platform.try_update_lock({}, second) == LockOutcome::held && !second, "second holder is refused");
  ProcessResult other = platform.run_process({self_path(), "try-lock"}, std::chrono::seconds(60));
  check(other.exit_status == 3, "another process is refused while the lock is held");
  first.reset();
  check(platform.try_update_lock({}, second) == LockOutcome::acquired, "the lock is free again after release");
  second.reset();
  other = platform.run_process({self_path(), "try-lock"}, std::chrono::seconds(60));
  check(other.exit_status == 0, "another process acquires the released lock");
}

void test_processes() {
  Platform& platform = system_platform();
  const std::vector<std::string> odd = {"two words", "quote\"inside", "trailing\\", "C:\\フォルダ\\a b\\", ""};
  std::vector<std::string> command = {self_path(), "child", "7"};
  command.insert(command.end(), odd.begin(), odd.end());
  const ProcessResult result = platform.run_process(command, std::chrono::seconds(60));
  check(result.exit_status == 7, "the child's exit status");
  std::string expected_out = "出力 ok\n[7]\n";
  for (const std::string& argument : odd) expected_out += "[" + argument + "]\n";
  expected_out += std::string(300000, 'x');
  check(result.out == expected_out, "standard output in UTF-8 with every argument intact");
  check(result.err == std::string(300000, 'x') + "\nエラー\n", "standard error in UTF-8");

  try {
    platform.run_process({"C:\\no\\such\\program.exe"}, std::chrono::seconds(10));
    check(false, "a missing program fails to start");
  } catch (const ProcessStartError&) {
    check(true, "a missing program fails to start");
  }
  try {
    platform.run_process({self_path(), "sleep"}, std::chrono::seconds(2));
    check(false, "a hung child is killed at its time limit");
  } catch (const ProcessTimeoutError&) {
    check(true, "a hung child is killed at its time limit");
  }
}

void test_environment() {
  Platform& platform = system_platform();
  SetEnvironmentVariableW(L"windir", L"C:\\windows");
  SetEnvironmentVariableW(L"Kivanto_Mixed", L"東京");
  platform.set_environment("KIVANTO_SET", "値 value");
  const ProcessEnvironment environment = platform.environment();
  const auto value = [&environment](const char* name) {
    const auto it = environment.find(name);
    return it == environment.end() ? std::string("(missing)") : it->second;
  };
  check(value("WINDIR") == "C:\\windows", "a lower-case name such as windir is found in upper case");
  check(value("KIVANTO_MIXED") == "東京" && !environment.contains("Kivanto_Mixed"),
        "names are upper-cased, values kept as they are");
  check(value("KIVANTO_SET") == "値 value", "a variable set through the platform is seen in UTF-8");
  check(!value("LOCALAPPDATA").empty() && value("LOCALAPPDATA") != "(missing)", "LOCALAPPDATA is present");
}

void test_file_replacement() {
  Platform& platform = system_platform();
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::filesystem::path folder = std::filesystem::path(temp) / L"キバント テスト";
  std::filesystem::create_directories(folder);
  const std::filesystem::path target = folder / L"設定.json";
  const std::filesystem::path temporary = folder / L"設定.json.tmp";
  kivanto::FileOps& ops = platform.file_ops();
  for (const std::string& content : {std::string("old"), std::string("new 新しい")}) {
    const int handle = ops.create_exclusive(temporary);
    ops.write_all(handle, content);
    ops.sync(handle);
    ops.close(handle);
    ops.rename(temporary, target);
    ops.sync_directory(folder);
  }
  std::FILE* file = _wfopen(target.c_str(), L"rb");
  std::string read;
  if (file != nullptr) {
    char buffer[64];
    read.assign(buffer, std::fread(buffer, 1, sizeof buffer, file));
    std::fclose(file);
  }
  check(read == "new 新しい", "replacement in a Japanese folder leaves the new content");
  check(!std::filesystem::exists(temporary), "no temporary file remains");
  bool refused = false;
  const int handle = ops.create_exclusive(temporary);
  try {
    ops.create_exclusive(temporary);
  } catch (const std::exception&) {
    refused = true;
  }
  ops.close(handle);
  ops.remove_quietly(temporary);
  check(refused, "exclusive creation refuses an existing file");
  // A folder beneath a file cannot be made: the failure carries a real errno, not a Windows code
  // read as one.
  try {
    ops.create_directories(target / L"sub");
    check(false, "a folder beneath a file is refused");
  } catch (const kivanto::OsError& error) {
    check(error.error_number() != EIO && error.error_number() != 0,
          "a folder beneath a file is refused with its errno");
  }
  std::filesystem::remove_all(folder);
}

std::string version_text(const std::vector<char>& record, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring query = std::wstring(L"\\StringFileInfo\\041104B0\\") + name;
  if (!VerQueryValueW(record.data(), query.c_str(), &value, &length) || length == 0) return {};
  return windows::utf8_from_wide(std::wstring(static_cast<const wchar_t*>(value), length - 1));
}

void test_resources() {
  const std::wstring self = system_platform().executable_path().native();
  DWORD ignored = 0;
  std::vector<char> record(GetFileVersionInfoSizeW(self.c_str(), &ignored));
  check(!record.empty() && GetFileVersionInfoW(self.c_str(), 0, static_cast<DWORD>(record.size()), record.data()),
        "the program carries a version record");
  const std::string file_version = version_text(record, L"FileVersion");
  check(!file_version.empty() && file_version == version_text(record, L"ProductVersion"),
        "file and product version are the same: " + file_version);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  check(VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed != nullptr &&
            std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) +
                    "." + std::to_string(HIWORD(fixed->dwFileVersionLS)) ==
                file_version,
        "the numeric file version is the text one");
  check(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, 32, 32, 0) != nullptr,
        "the program carries its icon");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int k = 0; k < argc; ++k) arguments.push_back(windows::utf8_from_wide(argv[k]));
  if (arguments.size() > 1) return child_main(arguments);
  // On a real Windows account the user's stored token is put back at the end.
  const CredentialRead users_token = system_platform().read_credential("Pellaro.KivantoTokyo.ODPT");
  const std::vector<std::pair<const char*, std::function<void()>>> groups = {
      {"credentials", test_credentials},
      {"lock", test_lock},
      {"processes", test_processes},
      {"environment", test_environment},
      {"file replacement", test_file_replacement},
      {"resources", test_resources},
  };
  for (const auto& [name, run] : groups) {
    try {
      run();
    } catch (const std::exception& error) {
      check(false, std::string(name) + ": unexpected " + error.what());
    }
  }
  CredDeleteW(L"Pellaro.KivantoTokyo.ODPT", CRED_TYPE_GENERIC, 0);
  if (users_token.status.ok())
    system_platform().write_credential("Pellaro.KivantoTokyo.ODPT", "ODPT_CONSUMER_KEY", users_token.blob);
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
