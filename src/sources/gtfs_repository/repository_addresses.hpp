#pragma once
// The GTFS Data Repository's address rules: organisation and feed identifiers and the official
// download address of a feed, accepted only in the exact shape this source fetches. Nothing here
// touches the network.

#include <string>
#include <string_view>
#include <utility>

#include "core/hosts.hpp"
#include "core/strict.hpp"

namespace kivanto {

namespace repository {

// A safe organisation or feed identifier, trimmed: 1..128 of [A-Za-z0-9._-], starting with a
// letter or digit. Failure: "<context> is not a safe repository identifier".
std::string repository_identifier(const Json& value, std::string_view context);

// The official download address of one resource of this organisation and feed:
// https://<repository host>/v2/organizations/<org>/feeds/<feed>/files/feed.zip?uid=<uuid>.
// Returns (the checked address, the canonical UUID).
std::pair<std::string, std::string> repository_download_url(const Json& value, std::string_view organization_id,
                                                            std::string_view feed_id, std::string_view context);

}  // namespace repository

}  // namespace kivanto
