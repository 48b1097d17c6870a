#pragma once
// The ODPT data catalogue's address rules: dataset, resource and search pages, each accepted only
// in the exact shape this source fetches and returned in one canonical form. Nothing here touches
// the network.

#include <optional>
#include <string>
#include <string_view>

#include "core/hosts.hpp"
#include "core/url.hpp"

namespace kivanto {

namespace catalog {

inline constexpr std::string_view CATALOG_ORIGIN = "https://ckan.odpt.org";
static_assert(CATALOG_ORIGIN.substr(8) == hosts::ODPT_CATALOG);

// The canonical dataset page: CATALOG_ORIGIN + "/dataset/" + name.
std::string validate_dataset_url(std::string_view value);

// The canonical resource page: a dataset page + "/resource/" + an 8-4-4-4-12 hex identifier.
std::string validate_resource_url(std::string_view value);

// The catalogue rule shared by every catalogue address ("dataset URL", "resource URL",
// "search URL"): safe characters, splittable with a valid port, https, the catalogue host, port
// absent or 443, no user information, no fragment.
url::SplitUrl catalog_url_parts(std::string_view value, std::string_view context);

// "https://" + lower-case host + path without trailing "/" + ("?" + query when not empty).
std::string canonical_catalog_url(const url::SplitUrl& parts, std::string_view path);

// The canonical resource page, which must belong to the given dataset page (validated too; its
// failures pass through).
std::string validated_resource_url(std::string_view value, std::string_view dataset_url);

}  // namespace catalog

}  // namespace kivanto
