// The updater's services on Windows: the Credential Manager (advapi32), the named update mutex
// and child processes (kernel32); file replacement is core's, durable the Windows way. Every
// text crosses the API as UTF-16, so Japanese user names, folders and tokens work whatever the
// system's ANSI code page is. The platform library of a Windows build, and
// cross-compiled by tools/windows-tests.sh; the rest of the updater sees it through Platform.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincred.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "core/atomic_write.hpp"
#include "core/errors.hpp"
#include "updater/platform/platform.hpp"
#include "core/utf8_replace.hpp"
#include "updater/platform/windows/windows_text.hpp"

namespace kivanto::updater {
namespace {

constexpr wchar_t kMutexName[] = L"Local\\Pellaro.KivantoTokyo.Update";

int errno_of(DWORD error) { return errno_of_windows_error(error); }

[[noreturn]] void fail(DWORD error, const std::filesystem::path& path) {
  throw OsError(errno_of(error), windows::utf8_from_wide(path.native()));
}

class MutexLock final : public HeldLock {
 public:
  explicit MutexLock(HANDLE handle) : handle_(handle) {}
  ~MutexLock() override { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

// Handles closed on every exit path.
struct OwnedHandle {
  HANDLE value = nullptr;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : value(h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }
  void reset() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) CloseHandle(value);
    value = nullptr;
  }
};

// One pipe drained by its own thread, so that a child that fills one pipe while we wait on the
// other never blocks.
struct PipeReader {
  HANDLE pipe = nullptr;
  std::string data;

  static DWORD WINAPI run(LPVOID self) {
    auto* reader = static_cast<PipeReader*>(self);
    char buffer[16384];
    DWORD got = 0;
    while (ReadFile(reader->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) reader->data.append(buffer, got);
    return 0;
  }
};

// Quotes one argument so that the C runtime's and PowerShell's command-line splitting give it
// back unchanged.
std::wstring quote_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == argument.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(argument[i]);
  }
  out.push_back(L'"');
  return out;
}

class WindowsPlatform final : public Platform {
 public:
  std::string name() const override { return "win32"; }

  ProcessEnvironment environment() const override {
    ProcessEnvironment variables;
    wchar_t* block = GetEnvironmentStringsW();
    if (block == nullptr) return variables;
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      const std::wstring text(entry);
      const auto equals = text.find(L'=', 1);  // "=C:=C:\..." entries begin with "="
      if (text[0] == L'=' || equals == std::wstring::npos) continue;
      // Windows compares variable names without regard to case and spells some in lower case
      // ("windir"); the map is looked up by exact name, so every name is kept in upper case.
      std::wstring name = text.substr(0, equals);
      for (wchar_t& c : name)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
      variables.emplace(windows::utf8_from_wide(name), windows::utf8_from_wide(text.substr(equals + 1)));
    }
    FreeEnvironmentStringsW(block);
    return variables;
  }

  void set_environment(const std::string& variable, const std::string& value) override {
    if (!SetEnvironmentVariableW(windows::wide_from_utf8(variable).c_str(), windows::wide_from_utf8(value).c_str()))
      fail(GetLastError(), windows::wide_from_utf8(variable));
  }

  CredentialStatus write_credential(std::string_view target, std::string_view user_name,
                                    std::string_view blob) override {
    std::wstring wide_target = windows::wide_from_utf8(target);
    std::wstring wide_user = windows::wide_from_utf8(user_name);
    std::vector<BYTE> bytes(blob.begin(), blob.end());
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = wide_target.data();
    credential.Comment = nullptr;
    credential.LastWritten = FILETIME{0, 0};
    credential.CredentialBlobSize = static_cast<DWORD>(bytes.size());
    credential.CredentialBlob = bytes.empty() ? nullptr : bytes.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = nullptr;
    credential.UserName = wide_user.data();
    if (CredWriteW(&credential, 0)) return {};
    return CredentialStatus::of_system_code(GetLastError());
  }

  CredentialRead read_credential(std::string_view target) override {
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(windows::wide_from_utf8(target).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
      return {CredentialStatus::of_system_code(GetLastError()), {}};
    }
    CredentialRead read;
    if (credential->CredentialBlobSize > 0 && credential->CredentialBlob != nullptr) {
      read.blob.assign(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    }
    CredFree(credential);  // exactly once after every successful read
    return read;
  }

  LockOutcome try_update_lock(const std::filesystem::path&, std::unique_ptr<HeldLock>& lock) override {
    // The mutex is never owned or waited for: its existence in this logon session is the lock.
    HANDLE handle = CreateMutexW(nullptr, FALSE, kMutexName);
    if (handle == nullptr) return LockOutcome::not_created;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(handle);
      return LockOutcome::held;
    }
    lock = std::make_unique<MutexLock>(handle);
    return LockOutcome::acquired;
  }

  ProcessResult run_process(const std::vector<std::string>& command, std::chrono::seconds time_limit) override {
    if (command.empty()) throw ProcessStartError("empty command line");
    std::wstring line;
    for (const std::string& argument : command) {
      if (!line.empty()) line.push_back(L' ');
      line += quote_argument(windows::wide_from_utf8(argument));
    }

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    OwnedHandle out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read.value, &out_write.value, &inheritable, 0) ||
        !CreatePipe(&err_read.value, &err_write.value, &inheritable, 0)) {
      throw ProcessStartError("CreatePipe failed: " + std::to_string(GetLastError()));
    }
    SetHandleInformation(out_read.value, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.value, HANDLE_FLAG_INHERIT, 0);
    OwnedHandle input(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));

    // Only these three handles go to the child, so concurrent runs never keep each other's pipes
    // open.
    HANDLE inherited[3] = {input.value, out_write.value, err_write.value};
    SIZE_T attribute_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
    std::vector<char> attribute_storage(attribute_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    const bool have_list = InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) &&
                           UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                     sizeof inherited, nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.value;
    startup.StartupInfo.hStdOutput = out_write.value;
    startup.StartupInfo.hStdError = err_write.value;
    startup.lpAttributeList = have_list ? attributes : nullptr;
    PROCESS_INFORMATION info{};
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                        &startup.StartupInfo, &info);
    const DWORD start_error = GetLastError();
    if (have_list) DeleteProcThreadAttributeList(attributes);
    if (!started) throw ProcessStartError(command[0] + ": " + windows::error_text(start_error));
    OwnedHandle process(info.hProcess);
    OwnedHandle thread(info.hThread);
    out_write.reset();
    err_write.reset();

    PipeReader readers[2];
    readers[0].pipe = out_read.value;
    readers[1].pipe = err_read.value;
    OwnedHandle reader_threads[2];
    for (int k = 0; k < 2; ++k)
      reader_threads[k].value = CreateThread(nullptr, 0, &PipeReader::run, &readers[k], 0, nullptr);

    const DWORD limit = time_limit.count() > 0 ? static_cast<DWORD>(time_limit.count() * 1000) : INFINITE;
    const bool timed_out = WaitForSingleObject(process.value, limit) == WAIT_TIMEOUT;
    if (timed_out) {
      TerminateProcess(process.value, 1);
      WaitForSingleObject(process.value, INFINITE);
    }
    for (OwnedHandle& reader : reader_threads) {
      if (reader.value == nullptr) continue;
      // A grandchild may still hold a pipe open: after a time-out, stop reading it.
      if (WaitForSingleObject(reader.value, timed_out ? 5000 : INFINITE) == WAIT_TIMEOUT) {
        CancelSynchronousIo(reader.value);
        WaitForSingleObject(reader.value, INFINITE);
      }
    }
    if (timed_out) {
      throw ProcessTimeoutError(command[0] + " did not finish within " + std::to_string(time_limit.count()) + " s");
    }
    DWORD exit_code = 0;
    GetExitCodeProcess(process.value, &exit_code);
    ProcessResult result;
    result.exit_status = static_cast<int>(exit_code);
    result.out = text::utf8_with_replacement(readers[0].data);
    result.err = text::utf8_with_replacement(readers[1].data);
    return result;
  }

  std::filesystem::path executable_path() const override {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (length == 0) return {};
      if (length < buffer.size()) {
        buffer.resize(length);
        return std::filesystem::path(buffer);
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  // Core's replacement is the Windows one in a Windows build (UTF-16 paths, write-through).
  FileOps& file_ops() override { return system_file_ops(); }
};

}  // namespace

Platform& system_platform() {
  static WindowsPlatform platform;
  return platform;
}

}  // namespace kivanto::updater
