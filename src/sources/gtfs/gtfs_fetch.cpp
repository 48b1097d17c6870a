// Obtaining a feed archive (local file, bytes or HTTPS download) and the route fetch built on it.
#include <cstdlib>
#include <optional>
#include <set>
#include <system_error>

#include "core/errors.hpp"
#include "core/file_io.hpp"
#include "core/hosts.hpp"
#include "core/strict.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "network/url_transport.hpp"
#include "sources/gtfs/gtfs_archive.hpp"
#include "sources/gtfs/gtfs_catalog.hpp"
#include "sources/gtfs/gtfs_feed.hpp"
#include "sources/gtfs/gtfs_route.hpp"

namespace kivanto {
namespace {

bool has_whitespace(std::string_view value) {
  if (const std::optional<std::u32string> decoded = text::decode_utf8(value)) {
    for (const char32_t c : *decoded) {
      if (text::is_unicode_whitespace(c)) return true;
    }
    return false;
  }
  // Bytes that are not UTF-8 can still hold ASCII blanks.
  for (const char c : value) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  }
  return false;
}

bool is_download(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view scheme = text.substr(0, colon);
  return text::ascii_iequals(scheme, "http") || text::ascii_iequals(scheme, "https");
}

std::string read_local_zip(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) {
    throw ProviderError("cannot read GTFS ZIP " + path.string() + ": " + error.message());
  }
  // The size is judged before reading, so an oversized file never reaches memory.
  if (size > static_cast<std::uintmax_t>(MAX_GTFS_ZIP_BYTES)) throw ValidationError("GTFS ZIP is too large");
  try {
    return read_file(path);
  } catch (const OsError& failure) {
    throw ProviderError("cannot read GTFS ZIP " + path.string() + ": " + failure.description());
  }
}

bool is_odpt_file_redirect(std::string_view from, std::string_view to, const std::string& host,
                           const std::optional<std::string>& token) {
  const std::optional<url::SplitUrl> source = url::split_url(from);
  if (!source || source->hostname() != host || !source->path.starts_with("/api/v4/files/")) return false;
  const std::string target = text::ascii_lower(to);
  if (target.find("consumerkey") != std::string::npos) return false;
  if (token && !token->empty()) {
    if (to.find(*token) != std::string_view::npos || to.find(url::form_encode(*token)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::string download_zip(std::string_view address, HttpTransport* transport, int timeout,
                         const std::optional<std::string>& token) {
  std::string url = strict::validate_https_url(address, "GTFS feed URL");
  const std::optional<url::SplitUrl> split = url::split_url(url);
  const std::string host = split ? split->hostname() : std::string();
  if (host == hosts::ODPT_AUTH_API) {
    if (!token || token->empty() || has_whitespace(*token)) {
      throw ProviderError("authenticated ODPT GTFS requires a token");
    }
    if (!split->query.empty()) {
      url += '&';
    } else if (!split->has_query) {
      url += '?';
    }
    url += url::form_encode("acl:consumerKey");
    url += '=';
    url += url::form_encode(*token);
  }

  std::optional<UrlTransport> own;
  HttpTransport* use = transport;
  const UrlTransport* standard = dynamic_cast<const UrlTransport*>(transport);
  if (use == nullptr) {
    UrlTransportConfig config;
    config.maximum_bytes = MAX_GTFS_ZIP_BYTES;
    own.emplace(std::move(config));
    use = &*own;
    standard = &*own;
  }
  // A standard transport is pinned to the three official hosts, so that a redirect elsewhere
  // fails inside the transport; an injected transport of another kind is trusted as given.
  std::optional<UrlTransport> pinned;
  if (standard != nullptr &&
      (host == hosts::ODPT_AUTH_API || host == hosts::ODPT_PUBLIC_API || host == hosts::GTFS_REPOSITORY)) {
    pinned.emplace(standard->with_limits(MAX_GTFS_ZIP_BYTES, std::set<std::string>{host}));
    if (host == hosts::ODPT_AUTH_API || host == hosts::ODPT_PUBLIC_API) {
      // The ODPT file API answers a download with a redirect to the file's short-lived storage
      // address on another host. Exactly that hop is followed: from the file path of the ODPT host,
      // to a target that carries neither the token nor a key parameter.
      pinned.emplace(pinned->with_permitted_redirect([host, token](std::string_view from, std::string_view to) {
        return is_odpt_file_redirect(from, to, host, token);
      }));
    }
    use = &*pinned;
  }
  return use->get_bytes(url, timeout);
}

}  // namespace

namespace gtfs::detail {

std::string read_gtfs_zip_bytes(const GtfsSource& source, HttpTransport* transport, int timeout,
                                const std::optional<std::string>& token) {
  std::string bytes;
  if (const auto* given = std::get_if<ZipBytes>(&source)) {
    bytes = given->bytes;
  } else if (const auto* text = std::get_if<std::string>(&source)) {
    bytes = is_download(*text) ? download_zip(*text, transport, timeout, token)
                               : read_local_zip(std::filesystem::path(*text));
  } else {
    bytes = read_local_zip(std::get<std::filesystem::path>(source));
  }
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(MAX_GTFS_ZIP_BYTES)) {
    throw ValidationError("GTFS ZIP is empty or too large");
  }
  return bytes;
}

}  // namespace gtfs::detail

RouteData fetch_gtfs_route(const RouteConfig& route, const Config& config, HttpTransport* transport,
                           DateValue coverage_start, DateValue coverage_end,
                           const std::vector<DateValue>& holidays,
                           const std::map<std::string, std::string>* environment) {
  gtfs::GtfsSource source;
  if (route.path) {
    source = *route.path;
  } else if (route.feed_url) {
    source = *route.feed_url;
  } else {
    throw ValidationError("GTFS route has no feed source");
  }
  std::optional<std::string> token;
  if (!route.path && route.feed_url) {
    const std::optional<url::SplitUrl> split = url::split_url(*route.feed_url);
    if (split && split->hostname() == hosts::ODPT_AUTH_API) {
      const std::string name = route.token_env.value_or(config.odpt_token_env);
      std::optional<std::string> value;
      if (environment != nullptr) {
        const auto at = environment->find(name);
        if (at != environment->end()) value = at->second;
      } else if (const char* found = std::getenv(name.c_str())) {
        value = found;
      }
      // Only the variable's name is ever shown, never its value.
      if (!value || value->empty() || has_whitespace(*value)) {
        throw ProviderError("ODPT token environment variable is missing: " + name);
      }
      token = std::move(value);
    }
  }
  gtfs::GtfsFeed feed;
  {
    // The archive is dropped as soon as its tables are out, before the extraction works.
    const std::string archive = gtfs::detail::read_gtfs_zip_bytes(source, transport, config.timeout, token);
    feed = gtfs::detail::parse_gtfs_feed(archive);
  }
  return gtfs::detail::route_data_from_gtfs(feed, route, coverage_start, coverage_end, holidays);
}

GtfsCatalogIndex discover_gtfs_catalog(const gtfs::GtfsSource& source, HttpTransport* transport, int timeout,
                                       const std::optional<std::string>& token) {
  gtfs::GtfsFeed feed;
  {
    const std::string archive = gtfs::detail::read_gtfs_zip_bytes(source, transport, timeout, token);
    feed = gtfs::detail::parse_gtfs_feed(archive);
  }
  return gtfs::detail::catalog_index_from_feed(feed);
}

std::vector<CatalogEntry> fetch_gtfs_catalog_entries(const gtfs::GtfsSource& source, HttpTransport* transport,
                                                     int timeout, const std::optional<std::string>& token) {
  return gtfs::detail::catalog_entries_from_index(discover_gtfs_catalog(source, transport, timeout, token));
}

}  // namespace kivanto
