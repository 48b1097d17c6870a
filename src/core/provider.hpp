#pragma once
// The timetable providers a route may name, and their one table of spellings: the name the
// configuration writes, the source-tag prefix a route's source must start with (and a stored
// route's provider is judged by), and the bit of the database's provider mask. A provider is
// read from text once, where a document enters (the configuration, a stored payload); past that
// edge it is this enum, so a sixth provider is one row here and the places that switch on it.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kivanto {

inline constexpr int PROVIDER_ODPT = 1;
inline constexpr int PROVIDER_CSV = 2;
inline constexpr int PROVIDER_GTFS = 4;
inline constexpr int PROVIDER_JREAST = 8;
inline constexpr int PROVIDER_TOKYOMETRO = 16;
inline constexpr int PROVIDER_MASK = 31;

enum class Provider { odpt, csv, gtfs, jreast, tokyometro };

struct ProviderSpelling {
  Provider provider;
  std::string_view name;        // as the configuration writes it
  std::string_view tag_prefix;  // a route's source starts with this (ASCII, any case)
  int bit;                      // in the database's provider mask
};

// In provider-mask bit order, which is also the order kivanto-show lists them in.
inline constexpr std::array<ProviderSpelling, 5> PROVIDERS{{
    {Provider::odpt, "odpt", "ODPT", PROVIDER_ODPT},
    {Provider::csv, "csv", "CSV", PROVIDER_CSV},
    {Provider::gtfs, "gtfs", "GTFS", PROVIDER_GTFS},
    {Provider::jreast, "jreast", "JREAST", PROVIDER_JREAST},
    {Provider::tokyometro, "tokyometro", "TOKYOMETRO", PROVIDER_TOKYOMETRO},
}};

// The rows follow the enumerators, so a provider's row is found by its value.
constexpr bool rows_follow_enumerators() {
  for (std::size_t i = 0; i < PROVIDERS.size(); ++i) {
    if (static_cast<std::size_t>(PROVIDERS[i].provider) != i) return false;
  }
  return true;
}
static_assert(rows_follow_enumerators());

inline const ProviderSpelling& spelling_of(Provider provider) noexcept {
  return PROVIDERS[static_cast<std::size_t>(provider)];
}

// The provider a configuration name spells (exact, case-sensitive), or none.
std::optional<Provider> parse_provider(std::string_view name) noexcept;

inline std::string_view provider_name(Provider provider) noexcept { return spelling_of(provider).name; }
inline std::string_view source_tag_prefix(Provider provider) noexcept { return spelling_of(provider).tag_prefix; }
inline int provider_bit(Provider provider) noexcept { return spelling_of(provider).bit; }

// The provider whose tag prefix a source tag starts with (ASCII case-insensitive), or none.
std::optional<Provider> provider_of_source_tag(std::string_view source) noexcept;

}  // namespace kivanto
