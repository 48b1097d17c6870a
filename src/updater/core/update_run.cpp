#include "updater/core/update_run.hpp"

#include <optional>

#include "builder/update.hpp"
#include "core/errors.hpp"
#include "updater/core/state.hpp"
#include "updater/core/token_store.hpp"

namespace kivanto::updater {

namespace fs = std::filesystem;

Platform& UpdateServices::resolved_platform() const { return platform != nullptr ? *platform : system_platform(); }

ProcessRunner UpdateServices::resolved_runner() const {
  return runner ? runner : detail::run_process(resolved_platform());
}

UpdateLock::UpdateLock(Platform& platform, const fs::path& state_directory) {
  switch (platform.try_update_lock(state_directory, handle_)) {
    case LockOutcome::acquired:
      return;
    case LockOutcome::held:
      throw UpdaterError("別のKivanto更新が実行中です");
    case LockOutcome::not_created:
      break;
  }
  throw UpdaterError("更新lockを作成できません");
}

UpdateLock::~UpdateLock() { release(); }

void UpdateLock::release() { handle_.reset(); }

namespace detail {

fs::path resolved_directory(const fs::path& directory, Platform& platform) {
  return directory.empty() ? state_directory(platform.environment()) : directory;
}

}  // namespace detail

namespace {

using detail::resolved_directory;

// Queues the database for one user; every way the script can fail becomes that user's message.
std::optional<std::string> queue_one(const fs::path& pdb, const std::string& user, const ProcessRunner& runner,
                                     const fs::path& script, const ProcessEnvironment& environment) {
  try {
    queue_hotsync(pdb, user, runner, script, environment);
    return std::nullopt;
  } catch (const UpdaterError& error) {
    return std::string(error.what());
  } catch (const ProcessStartError& error) {
    // Off Windows there is no PowerShell: the database was still written, so this is the user's
    // queueing failure, not a failed run.
    return powershell_start_failure(error);
  } catch (const ProcessTimeoutError&) {
    return "HotSyncキュー投入が" + std::to_string(SCRIPT_TIME_LIMIT.count()) + "秒以内に終わりませんでした";
  }
}

}  // namespace

UpdateSummary perform_update(const fs::path& directory_argument, const UpdateServices& services) {
  Platform& platform = services.resolved_platform();
  const fs::path directory = resolved_directory(directory_argument, platform);
  fs::create_directories(directory);
  const Settings settings = load_settings(settings_path(directory));

  UpdateLock lock(platform, directory);
  const std::optional<std::string> token = load_odpt_token(platform);
  Environment environment = platform.environment();
  if (token) environment[std::string(TOKEN_ENVIRONMENT_NAME)] = *token;

  UpdateResult result;
  try {
    result = services.transport != nullptr
                 ? update_database(config_path(directory), output_path(directory), *services.transport,
                                   services.generated, &environment, services.progress)
                 : update_database_with_default_transport(config_path(directory), output_path(directory),
                                                          services.generated, &environment, services.progress);
  } catch (const KivantoUpdateError& error) {
    append_log("update failed: " + std::string(error.what()), directory);
    // The failing route's number travels on, so the window can point at its row.
    throw_with_context(ErrorKind::updater, "", error);
  }

  UpdateSummary summary;
  summary.pdb_path = result.output;
  summary.route_count = result.route_count;
  summary.warnings = result.warnings;
  const ProcessRunner runner = services.resolved_runner();
  const fs::path script = resource_path(HOTSYNC_SCRIPT, platform);
  const ProcessEnvironment script_environment = platform.environment();
  for (const std::string& user : settings.palm_users) {
    if (auto failure = queue_one(result.output, user, runner, script, script_environment)) {
      summary.failed_users.emplace_back(user, std::move(*failure));
    } else {
      summary.queued_users.push_back(user);
    }
  }

  append_log("updated routes=" + std::to_string(summary.route_count) +
                 " queued=" + std::to_string(summary.queued_users.size()) + " failed=" +
                 std::to_string(summary.failed_users.size()) + " warnings=" + std::to_string(summary.warnings.size()),
             directory);
  for (const std::string& warning : summary.warnings) append_log("warning: " + warning, directory);
  for (const auto& [user, message] : summary.failed_users)
    append_log("queue failed: " + user + ": " + message, directory);
  return summary;
}

}  // namespace kivanto::updater
