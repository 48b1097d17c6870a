#include "core/route_token.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "core/errors.hpp"
#include "core/strict.hpp"
#include "core/text.hpp"

namespace kivanto {

bool is_usable_token(std::string_view value) {
  if (value.empty()) return false;
  if (const std::optional<std::u32string> decoded = text::decode_utf8(value)) {
    return std::none_of(decoded->begin(), decoded->end(), [](char32_t c) { return text::is_unicode_whitespace(c); });
  }
  // Bytes that are not UTF-8 can still hold ASCII blanks.
  return std::none_of(value.begin(), value.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::string read_route_token(const RouteConfig& route, const Config& config,
                             const std::map<std::string, std::string>* environment) {
  const std::string name = route.token_env.value_or(config.odpt_token_env);
  std::optional<std::string> value;
  if (environment != nullptr) {
    if (const auto found = environment->find(name); found != environment->end()) value = found->second;
  } else if (const char* found = std::getenv(name.c_str())) {
    value = found;
  }
  if (!value || !is_usable_token(*value)) throw ProviderError("ODPT token environment variable is missing: " + name);
  strict::register_secret(*value);
  return std::move(*value);
}

}  // namespace kivanto
