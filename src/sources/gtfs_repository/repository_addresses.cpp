#include "sources/gtfs_repository/repository_addresses.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "core/address_checks.hpp"
#include "core/errors.hpp"
#include "core/strict.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "core/uuid.hpp"

namespace kivanto {
namespace {

using namespace address_checks;

}  // namespace

namespace repository {
namespace {

bool is_safe_identifier(std::string_view value) {
  if (value.empty() || value.size() > 128 || !is_ascii_alnum(value[0])) return false;
  return std::all_of(value.begin() + 1, value.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; });
}

}  // namespace

std::string repository_identifier(const Json& value, std::string_view context) {
  std::string identifier = strict::text(value, context);
  if (!is_safe_identifier(identifier)) {
    throw ProviderError(std::string(context) + " is not a safe repository identifier");
  }
  return identifier;
}

std::pair<std::string, std::string> repository_download_url(const Json& value, std::string_view organization_id,
                                                            std::string_view feed_id, std::string_view context) {
  const std::string raw = strict::text(value, context);
  std::string checked = strict::validate_https_url(raw, context);
  const std::string prefix(context);

  const auto parts = url::split_url(checked);
  if (!parts || (parts->port().present && !parts->port().valid)) {
    throw ProviderError(prefix + " is malformed");
  }
  // Strict query reading, at most two fields and each a "name=value" pair: a longer or looser
  // query is not worth interpreting.
  const std::string_view query = parts->query;
  if (!query.empty()) {
    const auto fields = 1 + std::count(query.begin(), query.end(), '&');
    if (fields > 2) throw ProviderError(prefix + " is malformed");
    std::string_view rest = query;
    while (true) {
      const std::size_t amp = rest.find('&');
      if (rest.substr(0, amp).find('=') == std::string_view::npos) {
        throw ProviderError(prefix + " is malformed");
      }
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  const auto pairs = url::parse_query(query);

  const std::string official_path =
      "/v2/organizations/" + std::string(organization_id) + "/feeds/" + std::string(feed_id) + "/files/feed.zip";
  // The host is compared as written and the authority must be the bare host: the address is
  // returned as checked, so only the one host spelling the repository publishes is let through.
  // The scheme was already judged (without regard to case) by the HTTPS rule.
  if (parts->authority != hosts::GTFS_REPOSITORY || parts->path != official_path || parts->has_fragment ||
      pairs.size() != 1 || pairs[0].first != "uid") {
    throw ProviderError(prefix + " is not an official UID resource URL");
  }
  const auto canonical = uuid::canonical(pairs[0].second);
  if (!canonical) throw ProviderError(prefix + " has an invalid resource UID");
  if (*canonical != pairs[0].second) {
    throw ProviderError(prefix + " has a non-canonical resource UID");
  }
  return {std::move(checked), *canonical};
}

}  // namespace repository

}  // namespace kivanto
