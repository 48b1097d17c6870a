#pragma once
// The few operating-system services the updater needs that differ between Windows and the other
// platforms: the credential store, the update lock, child processes, the environment and file
// replacement. Everything above this interface is plain C++ and is tested on Linux with a fake.
//
// This header depends on the standard library and core/errors.hpp only, so that the Windows
// implementation and its test program build with the cross compiler without the rest of the system.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"

namespace kivanto {
class FileOps;
}

namespace kivanto::updater {

// Environment variables by name; the same shape as the builder's Environment.
using ProcessEnvironment = std::map<std::string, std::string>;

// What a finished child process left: its exit status and both outputs, decoded as UTF-8 with
// every undecodable byte replaced by U+FFFD.
struct ProcessResult {
  int exit_status = -1;
  std::string out;
  std::string err;
};

// The program could not be started at all (no such file, not executable). Deliberately not an
// UpdaterError: callers decide what a missing program means.
class ProcessStartError : public Error {
 public:
  explicit ProcessStartError(const std::string& message) : Error(ErrorKind::process_start, message) {}
};

// The child did not end within its time limit; it has been killed and waited for.
class ProcessTimeoutError : public Error {
 public:
  explicit ProcessTimeoutError(const std::string& message) : Error(ErrorKind::process_timeout, message) {}
};

inline constexpr unsigned long ERROR_NOT_FOUND_CODE = 1168;    // Windows ERROR_NOT_FOUND
inline constexpr unsigned long ERROR_NOT_SUPPORTED_CODE = 50;  // Windows ERROR_NOT_SUPPORTED

// What a credential call came to. The system's own code travels along because the token store's
// messages quote it for the user to report.
struct CredentialStatus {
  enum class Outcome {
    ok,             // done; a read holds the stored bytes
    not_found,      // nothing is stored under the target
    not_supported,  // this platform has no credential store
    failed,         // any other refusal of the system
  };
  Outcome outcome = Outcome::ok;
  unsigned long system_code = 0;  // 0 when ok

  bool ok() const noexcept { return outcome == Outcome::ok; }
  // The status of a Windows error code as GetLastError() gives it; 0 is success.
  static constexpr CredentialStatus of_system_code(unsigned long code) noexcept {
    if (code == 0) return {Outcome::ok, 0};
    if (code == ERROR_NOT_FOUND_CODE) return {Outcome::not_found, code};
    if (code == ERROR_NOT_SUPPORTED_CODE) return {Outcome::not_supported, code};
    return {Outcome::failed, code};
  }
};

// A credential read: on success `blob` holds the stored bytes.
struct CredentialRead {
  CredentialStatus status;
  std::string blob;
};

// Off Windows: the desktop's Secret Service cannot be reached or refused (no session bus, no
// keyring daemon, a locked keyring, no answer in time). The message is the system's reason.
class SecretStoreUnavailable : public Error {
 public:
  explicit SecretStoreUnavailable(const std::string& message) : Error(ErrorKind::secret_store, message) {}
};

// A held update lock; destroying it releases the lock.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

enum class LockOutcome {
  acquired,     // the caller now holds the lock
  held,         // another run holds it
  not_created,  // the lock object could not be created at all
};

class Platform {
 public:
  virtual ~Platform() = default;

  // "win32" on Windows, "linux" or the like elsewhere: the token store's Windows behaviour applies
  // exactly when this is "win32".
  virtual std::string name() const = 0;

  // A copy of the process environment, and a change of it for the rest of this process's life.
  // On Windows, where names are case-insensitive, every name in the copy is in upper case
  // ("windir" is found as "WINDIR").
  virtual ProcessEnvironment environment() const = 0;
  virtual void set_environment(const std::string& name, const std::string& value) = 0;

  // Generic credential of `target` (Windows Credential Manager): the blob as stored (UTF-16LE
  // bytes), the user name field as given. A read of a target without one is not_found.
  // Platforms without a credential store answer not_supported (code 50, ERROR_NOT_SUPPORTED).
  virtual CredentialStatus write_credential(std::string_view target, std::string_view user_name,
                                            std::string_view blob) = 0;
  virtual CredentialRead read_credential(std::string_view target) = 0;

  // Off Windows: one secret of the desktop's Secret Service, in the attribute schema `schema`
  // with the attribute "account" = `account`, stored as UTF-8 text. Lookup gives none when
  // nothing is stored. Both throw SecretStoreUnavailable when there is no usable Secret Service;
  // that is all a platform without one does.
  virtual void store_secret(std::string_view schema, std::string_view account, std::string_view secret) {
    (void)schema, (void)account, (void)secret;
    throw SecretStoreUnavailable("no Secret Service on this platform");
  }
  virtual std::optional<std::string> lookup_secret(std::string_view schema, std::string_view account) {
    (void)schema, (void)account;
    throw SecretStoreUnavailable("no Secret Service on this platform");
  }

  // Tries to take the update lock for the state directory without waiting. On `acquired`, `lock`
  // holds it; otherwise `lock` is left empty.
  virtual LockOutcome try_update_lock(const std::filesystem::path& state_directory,
                                      std::unique_ptr<HeldLock>& lock) = 0;

  // Runs `command` (command[0] is the program; every element is one argument, no shell), without
  // a console window and without input, capturing both outputs. `time_limit` zero means none;
  // past it the child is killed and ProcessTimeoutError is thrown. ProcessStartError when the
  // program cannot be started. A non-zero exit status is a result, not a failure.
  virtual ProcessResult run_process(const std::vector<std::string>& command, std::chrono::seconds time_limit) = 0;

  // The resolved path of the running executable.
  virtual std::filesystem::path executable_path() const = 0;

  // The file operations that the atomic write uses on this platform; a file written by other means
  // is put in place with its rename and sync_directory.
  virtual FileOps& file_ops() = 0;
};

// The running system: Windows or POSIX, whichever this program was built for.
Platform& system_platform();

}  // namespace kivanto::updater
