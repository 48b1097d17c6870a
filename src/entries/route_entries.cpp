#include "entries/route_entries.hpp"

#include "sources/odpt_catalogue/catalog_addresses.hpp"
#include "core/errors.hpp"
#include "core/hosts.hpp"
#include "core/provider.hpp"
#include "core/url.hpp"

namespace kivanto::updater {

namespace {

bool is_authenticated_class(const std::optional<std::string>& license_class) {
  return license_class && (*license_class == "odpt_basic" || *license_class == "challenge");
}

std::string url_hostname(std::string_view url) {
  const auto split = url::split_url(url);
  return split ? split->hostname() : std::string();
}

// The members every route entry begins with, in the order they are saved; each source appends its
// own identifiers after them.
struct EntryHead {
  Provider provider;
  std::string mode;
  std::string operator_name;
  std::string line;
  std::string station;
  std::string direction;
  std::string_view publication_policy;
  std::string license_class;
  std::string_view source;
};

RouteEntry entry_head(EntryHead head) {
  RouteEntry route = RouteEntry::object();
  route["provider"] = provider_name(head.provider);
  route["mode"] = std::move(head.mode);
  route["operator"] = std::move(head.operator_name);
  route["line"] = std::move(head.line);
  route["station"] = std::move(head.station);
  route["direction"] = std::move(head.direction);
  route["publication_policy"] = head.publication_policy;
  route["license_class"] = std::move(head.license_class);
  route["source"] = head.source;
  return route;
}

}  // namespace

void sync_challenge_opt_in(EntriesDocument& document) {
  bool challenge = false;
  const auto routes = document.find("routes");
  if (routes != document.end() && routes->is_array()) {
    for (const auto& route : *routes) {
      if (!route.is_object()) continue;
      const auto license = route.find("license_class");
      if (license != route.end() && license->is_string() && *license == "challenge") {
        challenge = true;
        break;
      }
    }
  }
  document["challenge_opt_in"] = challenge;  // an existing member keeps its place
}

RouteEntry route_from_catalog(const CatalogEntry& entry, std::string_view api_base,
                              const std::optional<std::string>& license_class) {
  if (entry.mode == "bus" && entry.line_id.starts_with("odpt.Busroute:") &&
      !entry.direction_id.starts_with("odpt.BusDirection:"))
    throw UpdaterError("都営バスの方面IDが未解決です。候補を選び直してください");
  std::string_view base = api_base;
  while (base.ends_with('/')) base.remove_suffix(1);
  const bool is_public = base == ODPT_PUBLIC_BASE;
  std::string chosen_class;
  if (is_public) {
    if (license_class && *license_class != "open") throw UpdaterError("公開ODPT APIのlicense_classはopenです");
    chosen_class = "open";
  } else {
    if (!is_authenticated_class(license_class))
      throw UpdaterError("認証ODPTカタログはodpt_basicまたはchallengeを明示してください");
    chosen_class = *license_class;
  }
  RouteEntry route =
      entry_head({Provider::odpt, entry.mode, entry.operator_name, entry.line, entry.station, entry.direction,
                  is_public ? "public_allowed" : "personal_only", chosen_class, "ODPT"});
  route["api_base"] = std::string(api_base);
  route["operator_id"] = entry.operator_id;
  route["line_id"] = entry.line_id;
  route["station_id"] = entry.station_id;
  route["direction_id"] = entry.direction_id;
  return route;
}

RouteEntry route_from_gtfs_catalog(const CatalogEntry& entry, std::string_view source, bool is_url,
                                   const std::optional<std::string>& license_class,
                                   const std::optional<RepositoryFeedRef>& repository_feed,
                                   const std::optional<std::string>& odpt_dataset_url) {
  if (repository_feed && odpt_dataset_url) throw UpdaterError("GTFS登録元を複数指定できません");
  std::optional<std::string> given = license_class;
  if (repository_feed) {
    if (!is_url || source != repository_feed->download_url) throw UpdaterError("GTFSリポジトリfeedとURLが一致しません");
    if (given && *given != "open") throw UpdaterError("GTFSリポジトリfeedのlicense_classはopenです");
    given = "open";
  }
  std::string chosen_class;
  if (!is_url) {
    chosen_class = "local";
  } else {
    const std::string host = url_hostname(source);
    if (host == hosts::ODPT_PUBLIC_API) {
      chosen_class = "open";
    } else if (host == hosts::ODPT_AUTH_API) {
      if (!is_authenticated_class(given))
        throw UpdaterError("認証ODPT GTFSはodpt_basicまたはchallengeを明示してください");
      chosen_class = *given;
    } else {
      chosen_class = given && !given->empty() ? *given : "local";
    }
  }
  std::optional<std::string> dataset;
  if (odpt_dataset_url) {
    try {
      dataset = catalog::validate_dataset_url(*odpt_dataset_url);
    } catch (const CatalogError& error) {
      throw_with_context(ErrorKind::updater, "ODPT dataset URLが不正です: ", error);
    }
  }
  RouteEntry route =
      entry_head({Provider::gtfs, entry.mode, entry.operator_name, entry.line, entry.station, entry.direction,
                  dataset && chosen_class == "open" ? "public_allowed" : "personal_only", chosen_class, "GTFS"});
  route["line_id"] = entry.line_id;
  route["station_id"] = entry.station_id;
  if (!entry.direction_id.empty()) route["direction_id"] = entry.direction_id;
  route[is_url ? "feed_url" : "path"] = std::string(source);
  if (repository_feed) {
    route["repository_org_id"] = repository_feed->organization_id;
    route["repository_feed_id"] = repository_feed->feed_id;
  }
  if (dataset) route["odpt_dataset_url"] = *dataset;
  return route;
}

RouteEntry route_from_jreast(const JrEastChoice& entry) {
  RouteEntry route = entry_head({Provider::jreast, "rail", "JR東日本", entry.line, entry.station, entry.direction,
                                 "personal_only", "local", "JREastWeb"});
  route["station_page_url"] = entry.station_page_url;
  return route;
}

RouteEntry route_from_tokyometro(const TokyoMetroChoice& choice) {
  RouteEntry route = entry_head({Provider::tokyometro, "rail", "東京メトロ", choice.line, choice.station, choice.label,
                                 "personal_only", "local", "TokyoMetroPDF"});
  route["feed_url"] = choice.source_url;
  route["station_id"] = choice.numbering;
  route["direction_id"] = choice.direction;
  return route;
}

}  // namespace kivanto::updater
