#include "core/provider.hpp"

#include "core/text.hpp"

namespace kivanto {

std::optional<Provider> parse_provider(std::string_view name) noexcept {
  for (const ProviderSpelling& row : PROVIDERS) {
    if (row.name == name) return row.provider;
  }
  return std::nullopt;
}

std::optional<Provider> provider_of_source_tag(std::string_view source) noexcept {
  for (const ProviderSpelling& row : PROVIDERS) {
    if (text::ascii_istarts_with(source, row.tag_prefix)) return row.provider;
  }
  return std::nullopt;
}

}  // namespace kivanto
