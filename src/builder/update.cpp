#include "builder/update.hpp"

#include <algorithm>
#include <memory>

#include "builder/challenge_expiry.hpp"
#include "builder/generation.hpp"
#include "core/atomic_write.hpp"
#include "providers/configuration.hpp"
#include "network/url_transport.hpp"

extern char** environ;

namespace kivanto {

Environment process_environment() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return environment;
}

UpdateResult update_database(const std::filesystem::path& config_path, const std::filesystem::path& output_path,
                             HttpTransport& transport, std::optional<Instant> generated, const Environment* environment,
                             const GenerationProgress* progress) {
  const Instant instant =
      generated.value_or(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
  const bool past_license = is_past_challenge_license(tokyo_date(instant));

  // Expired Challenge data must not stay on disk even when the configuration no longer names it.
  if (past_license && pdb_contains_challenge(output_path)) {
    remove_expired_output(output_path);
    throw challenge_expired_error();
  }

  const Config config = load_config(config_path);
  if (past_license && std::any_of(config.routes.begin(), config.routes.end(), [](const RouteConfig& route) {
        return route.license_class == LicenceClass::challenge;
      })) {
    remove_expired_output(output_path);
    throw challenge_expired_error();
  }

  Environment own_environment;
  if (environment == nullptr) {
    own_environment = process_environment();
    environment = &own_environment;
  }

  std::vector<std::string> warnings;
  const std::string file = generate_database(config, transport, instant, *environment, &warnings, progress);
  // Whatever its own reader refuses never reaches the disk.
  const DatabaseData written = parse_pdb(file);
  atomic_write(output_path, file);

  UpdateResult result;
  result.output = output_path;
  result.route_count = static_cast<int>(written.routes.size());
  result.holiday_count = static_cast<int>(written.holidays.size());
  result.provider_mask = written.provider_mask;
  result.warnings = std::move(warnings);
  return result;
}

UpdateResult update_database_with_default_transport(const std::filesystem::path& config_path,
                                                    const std::filesystem::path& output_path,
                                                    std::optional<Instant> generated, const Environment* environment,
                                                    const GenerationProgress* progress) {
  UrlTransport transport;
  return update_database(config_path, output_path, transport, generated, environment, progress);
}

}  // namespace kivanto
