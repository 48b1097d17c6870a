#include "core/config.hpp"

#include <system_error>

#include "core/errors.hpp"
#include "core/file_io.hpp"

namespace kivanto {

namespace {

// Mixes one field into the running hash (the boost-style combine; order matters).
void mix(std::size_t& seed, std::size_t value) noexcept {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

void mix_text(std::size_t& seed, const std::string& value) noexcept { mix(seed, std::hash<std::string>{}(value)); }

void mix_optional(std::size_t& seed, const std::optional<std::string>& value) noexcept {
  // Absent and empty must differ, so absence mixes a marker of its own.
  mix(seed, value ? std::hash<std::string>{}(*value) : 0x51ed2701u);
  mix(seed, value.has_value());
}

}  // namespace

namespace config::detail {

bool is_environment_name(std::string_view name) noexcept {
  if (name.empty() || name.size() > 128) return false;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name.front())) return false;
  for (const char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

}  // namespace config::detail

Json read_json(const std::filesystem::path& path) {
  std::string bytes;
  try {
    bytes = read_file(path, MAX_CONFIG_BYTES);
  } catch (const OsError& error) {
    throw ValidationError("cannot read " + path.string() + ": " + error.description());
  }
  return decode_json(bytes, path.string());
}

std::filesystem::path config_base_directory(const std::filesystem::path& path) {
  // The file's own path is resolved first, and only then is its folder taken: the folder of a
  // link is not the folder of what it names.
  std::error_code error;
  std::filesystem::path file = std::filesystem::absolute(path, error);
  if (error) file = path;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(file, error);
  if (!error) file = std::move(resolved);
  return file.parent_path();
}

}  // namespace kivanto

std::size_t std::hash<kivanto::RouteConfig>::operator()(const kivanto::RouteConfig& route) const noexcept {
  using kivanto::mix;
  std::size_t seed = 0;
  mix(seed, static_cast<std::size_t>(route.provider));
  mix(seed, static_cast<std::size_t>(route.mode));
  mix(seed, static_cast<std::size_t>(route.publication_policy));
  for (const std::string* text : {&route.operator_name, &route.line, &route.station, &route.direction, &route.source}) {
    kivanto::mix_text(seed, *text);
  }
  // hash_value agrees with path equality, which compares element by element.
  mix(seed, route.path ? std::filesystem::hash_value(*route.path) : 0x51ed2701u);
  mix(seed, route.path.has_value());
  for (const std::optional<std::string>* text : {&route.feed_url, &route.api_base, &route.token_env, &route.operator_id,
                                                 &route.line_id, &route.station_id, &route.direction_id}) {
    kivanto::mix_optional(seed, *text);
  }
  mix(seed, static_cast<std::size_t>(route.license_class));
  for (const std::optional<std::string>* text :
       {&route.repository_org_id, &route.repository_feed_id, &route.station_page_url, &route.odpt_dataset_url}) {
    kivanto::mix_optional(seed, *text);
  }
  return seed;
}
