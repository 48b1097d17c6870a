#pragma once
// The configuration's values: a few global settings and up to 15 route entries, an immutable
// value that later steps share. The strict reading of the document (providers/configuration.hpp)
// sits above the sources, whose address rules it applies; what is here every layer may use.

#include <compare>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/closed_sets.hpp"
#include "core/provider.hpp"
#include "core/strict.hpp"
#include "core/timeouts.hpp"

namespace kivanto {

inline constexpr std::string_view DEFAULT_TIMEZONE = "Asia/Tokyo";
inline constexpr std::string_view DEFAULT_HOLIDAY_CACHE = ".tmp/holidays.csv";
inline constexpr std::string_view DEFAULT_ODPT_TOKEN_ENV = "ODPT_CONSUMER_KEY";
// The largest configuration document read. Fifteen routes of about twenty short keys each come to a
// few KiB; a MiB leaves room for any hand-written layout and long notes.
inline constexpr std::size_t MAX_CONFIG_BYTES = std::size_t{1} << 20;

// One route entry. A value type: compared, ordered and hashed over every field, so the
// generation step can use it as a cache key (two identical entries are fetched once).
struct RouteConfig {
  Provider provider = Provider::csv;
  Mode mode = Mode::rail;
  std::string operator_name;  // the "operator" key; "operator" is a C++ keyword
  std::string line;
  std::string station;
  std::string direction;
  PublicationPolicy publication_policy = PublicationPolicy::personal_only;
  std::string source;
  // Absolute whenever the configuration file's directory is.
  std::optional<std::filesystem::path> path;
  std::optional<std::string> feed_url;
  std::optional<std::string> api_base;  // odpt routes only
  std::optional<std::string> token_env;
  std::optional<std::string> operator_id;
  std::optional<std::string> line_id;
  std::optional<std::string> station_id;
  std::optional<std::string> direction_id;
  LicenceClass license_class = LicenceClass::open;
  std::optional<std::string> repository_org_id;
  std::optional<std::string> repository_feed_id;
  std::optional<std::string> station_page_url;
  std::optional<std::string> odpt_dataset_url;

  friend bool operator==(const RouteConfig&, const RouteConfig&) = default;
  friend std::strong_ordering operator<=>(const RouteConfig&, const RouteConfig&) = default;
};

struct Config {
  std::string timezone{DEFAULT_TIMEZONE};
  int timeout = DEFAULT_TIMEOUT;
  Profile profile = Profile::personal;
  std::string holiday_url;
  std::filesystem::path holiday_cache;
  std::string odpt_token_env{DEFAULT_ODPT_TOKEN_ENV};
  bool challenge_opt_in = false;
  std::vector<RouteConfig> routes;

  friend bool operator==(const Config&, const Config&) = default;
};

// Reads a whole file and decodes it as JSON with the path as context. A file that cannot be read
// fails with ValidationError "cannot read <path>: <system description>".
Json read_json(const std::filesystem::path& path);

// The folder that relative paths of the configuration file at `path` are taken from: the folder
// the file really sits in (absolute, symbolic links resolved, a link to the file as well as a
// linked folder on its way), wherever the program was started.
std::filesystem::path config_base_directory(const std::filesystem::path& path);

namespace config::detail {

// [A-Za-z_][A-Za-z0-9_]{0,127}
bool is_environment_name(std::string_view name) noexcept;

}  // namespace config::detail
}  // namespace kivanto

template <>
struct std::hash<kivanto::RouteConfig> {
  std::size_t operator()(const kivanto::RouteConfig& route) const noexcept;
};
