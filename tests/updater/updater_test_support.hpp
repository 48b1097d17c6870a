#pragma once
// A scriptable Platform for the updater's tests: an own environment map, an in-memory credential
// store with injectable error codes, a lock flag, and a process runner that records every command
// line and answers from a callback.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/atomic_write.hpp"
#include "updater/platform/platform.hpp"

namespace kivanto::testing {

class FakePlatform : public updater::Platform {
 public:
  struct Credential {
    std::string user_name;
    std::string blob;
  };

  std::string platform_name = "linux";
  updater::ProcessEnvironment variables;
  std::map<std::string, Credential> credentials;
  unsigned long write_error = 0;
  unsigned long read_error = 0;  // 0: answer from `credentials`
  int credential_reads = 0;
  bool lock_taken = false;   // another run holds the lock
  bool lock_broken = false;  // the lock object cannot be created
  int locks_held = 0;
  std::vector<std::vector<std::string>> commands;
  std::function<updater::ProcessResult(const std::vector<std::string>&)> respond = [](const std::vector<std::string>&) {
    return updater::ProcessResult{0, "", ""};
  };
  std::filesystem::path executable = "/opt/kivanto/bin/kivanto-updater";

  std::string name() const override { return platform_name; }
  updater::ProcessEnvironment environment() const override { return variables; }
  void set_environment(const std::string& key, const std::string& value) override { variables[key] = value; }

  updater::CredentialStatus write_credential(std::string_view target, std::string_view user_name,
                                             std::string_view blob) override {
    if (write_error != 0) return updater::CredentialStatus::of_system_code(write_error);
    credentials[std::string(target)] = {std::string(user_name), std::string(blob)};
    return {};
  }

  // Off Windows: the Secret Service, by (schema, account); a failure message makes it unusable.
  std::map<std::pair<std::string, std::string>, std::string> secrets;
  std::optional<std::string> secret_service_failure;
  void store_secret(std::string_view schema, std::string_view account, std::string_view secret) override {
    if (secret_service_failure) throw updater::SecretStoreUnavailable(*secret_service_failure);
    secrets[{std::string(schema), std::string(account)}] = std::string(secret);
  }
  std::optional<std::string> lookup_secret(std::string_view schema, std::string_view account) override {
    if (secret_service_failure) throw updater::SecretStoreUnavailable(*secret_service_failure);
    const auto found = secrets.find({std::string(schema), std::string(account)});
    if (found == secrets.end()) return std::nullopt;
    return found->second;
  }

  updater::CredentialRead read_credential(std::string_view target) override {
    ++credential_reads;
    if (read_error != 0) return {updater::CredentialStatus::of_system_code(read_error), {}};
    const auto it = credentials.find(std::string(target));
    if (it == credentials.end()) return {updater::CredentialStatus::of_system_code(updater::ERROR_NOT_FOUND_CODE), {}};
    return {{}, it->second.blob};
  }

  class Held : public updater::HeldLock {
   public:
    explicit Held(FakePlatform& owner) : owner_(owner) { ++owner_.locks_held; }
    ~Held() override { --owner_.locks_held; }

   private:
    FakePlatform& owner_;
  };

  updater::LockOutcome try_update_lock(const std::filesystem::path&,
                                       std::unique_ptr<updater::HeldLock>& lock) override {
    if (lock_broken) return updater::LockOutcome::not_created;
    if (lock_taken || locks_held > 0) return updater::LockOutcome::held;
    lock = std::make_unique<Held>(*this);
    return updater::LockOutcome::acquired;
  }

  updater::ProcessResult run_process(const std::vector<std::string>& command, std::chrono::seconds) override {
    commands.push_back(command);
    return respond(command);
  }

  std::filesystem::path executable_path() const override { return executable; }

  FileOps& file_ops() override { return system_file_ops(); }
};

}  // namespace kivanto::testing
