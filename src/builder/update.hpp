#pragma once
// One builder run: configuration file in, database file out. The command line and the desktop
// updater both go through update_database.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "builder/progress.hpp"
#include "core/pdb.hpp"
#include "network/transport.hpp"

namespace kivanto {

// Environment variables visible to a run (ODPT tokens); the process environment by default.
using Environment = std::map<std::string, std::string>;

// The process environment as a map (entries without a name are skipped).
Environment process_environment();

struct UpdateResult {
  std::filesystem::path output;  // as the caller named it
  int route_count = 0;
  int holiday_count = 0;
  int provider_mask = 0;
  std::vector<std::string> warnings;  // in the order collected
};

// Runs one update; every network read goes through `transport`. generated: the generation
// instant, default now; environment: nullptr means the process environment; progress:
// told of the generation's steps (see generate_database). Fails with a builder error
// (KivantoUpdateError and its kinds) or OsError.
UpdateResult update_database(const std::filesystem::path& config_path, const std::filesystem::path& output_path,
                             HttpTransport& transport, std::optional<Instant> generated = std::nullopt,
                             const Environment* environment = nullptr, const GenerationProgress* progress = nullptr);

// update_database over a new UrlTransport of the default configuration, for a caller that has no
// transport of its own to hand down.
UpdateResult update_database_with_default_transport(const std::filesystem::path& config_path,
                                                    const std::filesystem::path& output_path,
                                                    std::optional<Instant> generated = std::nullopt,
                                                    const Environment* environment = nullptr,
                                                    const GenerationProgress* progress = nullptr);

}  // namespace kivanto
