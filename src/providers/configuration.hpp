#pragma once
// Reading the configuration document: strict (unknown keys refused, exact kinds), with the licence
// and policy rules of each provider and the address rules of its source applied before any
// network access. It sits above the sources because those rules are theirs; the values it
// produces (core/config.hpp) are what every layer shares.

#include <filesystem>

#include "core/config.hpp"

namespace kivanto {

// Checks a decoded document; relative paths are taken from `base_dir`. ValidationError, or
// ProviderError for the repository identifier and download address rules.
Config parse_config(const Json& document, const std::filesystem::path& base_dir = ".");

// read_json, then parse_config against config_base_directory of the file.
Config load_config(const std::filesystem::path& path);

}  // namespace kivanto
