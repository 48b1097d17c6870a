/*
 * Turns catalogue addresses into canonical dataset and resource page URLs, or throws CatalogError.
 * Each validator first passes the value through catalog_url_parts, which settles characters,
 * scheme, host and port, then strips trailing slashes and reads the dataset name from the
 * remaining path. canonical_catalog_url rebuilds the result from host, path and query, so an
 * explicit port or a single trailing slash leaves no trace. The path helpers expect an already
 * stripped path and answer a mismatch with an empty view.
 */
#include "sources/odpt_catalogue/catalog_addresses.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>

#include "core/address_checks.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"

namespace kivanto {
namespace {

using namespace address_checks;
using text::starts_with;

}  // namespace

namespace catalog {
namespace {

constexpr std::string_view DATASET_PREFIX = "/dataset/";
constexpr std::string_view RESOURCE_INFIX = "/resource/";

bool is_dataset_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || !is_ascii_alnum(name[0])) return false;
  return std::all_of(name.begin() + 1, name.end(), [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; });
}

// Passes is_dataset_name, yet both page validators refuse it in any letter case, so
// "/dataset/Rate" is not a dataset page.
bool is_rate(std::string_view name) { return text::ascii_iequals(name, "rate"); }

// Hyphens at 8, 13, 18 and 23 of 36 characters leave groups of 8, 4, 4, 4 and 12.
bool is_resource_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? id[i] != '-' : !is_ascii_hex(id[i])) return false;
  }
  return true;
}

// The dataset name of "/dataset/" + name (trailing "/" already removed), or empty.
std::string_view dataset_name(std::string_view path) {
  if (!starts_with(path, DATASET_PREFIX)) return {};
  const std::string_view name = path.substr(DATASET_PREFIX.size());
  return is_dataset_name(name) ? name : std::string_view{};
}

// The dataset name of a resource page path (trailing "/" already removed), or empty.
std::string_view resource_dataset_name(std::string_view path) {
  if (!starts_with(path, DATASET_PREFIX)) return {};
  const std::string_view rest = path.substr(DATASET_PREFIX.size());
  const std::size_t infix = rest.find('/');
  if (infix == std::string_view::npos) return {};
  const std::string_view name = rest.substr(0, infix);
  // The tail keeps its slash: "bus-a/resource/ID" splits into "bus-a" and "/resource/ID". The
  // prefix test below must run before substr, which throws when the tail is shorter than the
  // infix.
  const std::string_view tail = rest.substr(infix);
  if (!starts_with(tail, RESOURCE_INFIX) || !is_resource_id(tail.substr(RESOURCE_INFIX.size())) ||
      !is_dataset_name(name)) {
    return {};
  }
  return name;
}

// A single trailing "/" is tolerated (the site links both ways); more is a different address.
bool at_most_one_trailing_slash(std::string_view path, std::string_view stripped) {
  // `stripped` must come from `path`, as the unsigned difference would wrap if it were longer.
  return path.size() - stripped.size() <= 1;
}

}  // namespace

url::SplitUrl catalog_url_parts(std::string_view value, std::string_view context) {
  for (char c : value) {
    // Where char is signed, bytes above 127 are negative and would pass as control characters
    // without the cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 32 || byte == 127) {
      throw CatalogError(std::string(context) + " contains unsafe URL characters");
    }
  }
  auto parts = url::split_url(value);
  if (!parts || (parts->port().present && !parts->port().valid)) {
    throw CatalogError(std::string(context) + " is malformed");
  }
  if (!is_https(*parts) || !host_is(*parts, hosts::ODPT_CATALOG) || !default_port(*parts) || parts->has_userinfo() ||
      parts->has_fragment) {
    throw CatalogError(std::string(context) + " is not an ODPT catalogue HTTPS URL");
  }
  return std::move(*parts);
}

std::string canonical_catalog_url(const url::SplitUrl& parts, std::string_view path) {
  std::string result = "https://" + parts.hostname();
  result += strip_trailing_slashes(path);
  if (!parts.query.empty()) {
    result += '?';
    result += parts.query;
  }
  return result;
}

std::string validated_resource_url(std::string_view value, std::string_view dataset_url) {
  const url::SplitUrl parts = catalog_url_parts(value, "resource URL");
  const std::string dataset = validate_dataset_url(dataset_url);
  // Dropping the origin from the canonical dataset page leaves, for example, "/dataset/bus-a", and
  // the infix makes it "/dataset/bus-a/resource/". The slash after the name matters: dataset "bus"
  // does not match a resource of "bus-a". A "rate" name needs no check here because
  // validate_dataset_url has already refused it.
  const std::string required_prefix =
      std::string(std::string_view(dataset).substr(CATALOG_ORIGIN.size())) + std::string(RESOURCE_INFIX);
  const std::string_view path = strip_trailing_slashes(parts.path);
  if (resource_dataset_name(path).empty() || !at_most_one_trailing_slash(parts.path, path) || !parts.query.empty() ||
      !starts_with(path, required_prefix)) {
    throw CatalogError("resource URL does not belong to the selected dataset");
  }
  return canonical_catalog_url(parts, path);
}

std::string validate_dataset_url(std::string_view value) {
  const url::SplitUrl parts = catalog_url_parts(value, "dataset URL");
  const std::string_view path = strip_trailing_slashes(parts.path);
  const std::string_view name = dataset_name(path);
  if (name.empty() || is_rate(name) || !at_most_one_trailing_slash(parts.path, path) || !parts.query.empty()) {
    throw CatalogError("dataset URL must identify one dataset page");
  }
  return canonical_catalog_url(parts, path);
}

std::string validate_resource_url(std::string_view value) {
  const url::SplitUrl parts = catalog_url_parts(value, "resource URL");
  const std::string_view path = strip_trailing_slashes(parts.path);
  const std::string_view name = resource_dataset_name(path);
  if (name.empty() || is_rate(name) || !at_most_one_trailing_slash(parts.path, path) || !parts.query.empty()) {
    throw CatalogError("resource URL must identify one dataset resource page");
  }
  return canonical_catalog_url(parts, path);
}

}  // namespace catalog

}  // namespace kivanto
