#pragma once
// A picker choice becomes a route entry of the configuration document: the provider, the label
// shown on the Palm, the licence class and the publication policy are decided here for every kind
// of source. Entries are ordered maps whose member order is the order they are saved in. Callers
// check each entry together with the whole document (parse_config) before appending it.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/catalog_entry.hpp"

namespace kivanto::updater {

using RouteEntry = nlohmann::ordered_json;
// The whole configuration document, as the updater keeps it (the same type as its ConfigDocument).
using EntriesDocument = nlohmann::ordered_json;

// The three fields of a GTFS Data Repository feed that a route entry keeps.
struct RepositoryFeedRef {
  std::string organization_id;
  std::string feed_id;
  std::string download_url;
};

// A JR East line and direction of a station (the fields of the JR East station page's entry).
struct JrEastChoice {
  std::string station;
  std::string line;
  std::string direction;
  std::string station_page_url;
};

// A Tokyo Metro station timetable PDF and one of its two directions.
struct TokyoMetroChoice {
  std::string line;
  std::string station;
  std::string numbering;   // station numbering such as "Y21"
  std::string source_url;  // the PDF address
  std::string direction;   // "A" or "B"
  std::string label;       // the direction's label, e.g. "新木場方面"
};

// Keeps "challenge_opt_in" true exactly when "routes" is an array holding an object whose
// "license_class" is "challenge". An existing member keeps its place; a missing one is appended.
void sync_challenge_opt_in(EntriesDocument& document);

// ODPT catalogue row. Messages: "都営バスの方面IDが未解決です。候補を選び直してください",
// "公開ODPT APIのlicense_classはopenです",
// "認証ODPTカタログはodpt_basicまたはchallengeを明示してください".
RouteEntry route_from_catalog(const CatalogEntry& entry, std::string_view api_base,
                              const std::optional<std::string>& license_class = std::nullopt);

// GTFS catalogue row of a feed at `source` (an HTTPS address when `is_url`, else a local ZIP).
// Messages: "GTFS登録元を複数指定できません", "GTFSリポジトリfeedとURLが一致しません",
// "GTFSリポジトリfeedのlicense_classはopenです",
// "認証ODPT GTFSはodpt_basicまたはchallengeを明示してください",
// "ODPT dataset URLが不正です: <rule message>".
RouteEntry route_from_gtfs_catalog(const CatalogEntry& entry, std::string_view source, bool is_url,
                                   const std::optional<std::string>& license_class = std::nullopt,
                                   const std::optional<RepositoryFeedRef>& repository_feed = std::nullopt,
                                   const std::optional<std::string>& odpt_dataset_url = std::nullopt);

RouteEntry route_from_jreast(const JrEastChoice& entry);
RouteEntry route_from_tokyometro(const TokyoMetroChoice& choice);

}  // namespace kivanto::updater
