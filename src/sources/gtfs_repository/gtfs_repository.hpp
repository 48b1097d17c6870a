#pragma once
// The GTFS Data Repository: the listing of openly licensed feeds valid on a date, and the
// refresh of saved repository routes, whose download address changes with every new resource.
// The listing is validated record by record before anything is chosen, so one malformed record
// refuses the whole answer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.hpp"
#include "core/hosts.hpp"
#include "core/strict.hpp"

namespace kivanto {

class HttpTransport;

inline constexpr std::string_view GTFS_REPOSITORY_BASE = "https://api.gtfs-data.jp/v2";
inline constexpr std::int64_t MAX_GTFS_REPOSITORY_BYTES = 4194304;
inline constexpr std::size_t MAX_GTFS_REPOSITORY_RECORDS = 5000;
inline constexpr int TOKYO_PREFECTURE = 13;
static_assert(GTFS_REPOSITORY_BASE.substr(8, hosts::GTFS_REPOSITORY.size()) == hosts::GTFS_REPOSITORY);

// One selected resource of one feed.
struct GtfsRepositoryFeed {
  std::string organization_id;
  std::string organization_name;
  std::string feed_id;
  std::string feed_name;
  std::string license_id;   // "CC BY 4.0" or "CC0 1.0"
  std::string license_url;  // as validated, without trailing "/"
  std::string file_uid;     // canonical UUID
  std::chrono::year_month_day valid_from;
  std::chrono::year_month_day valid_to;
  std::string download_url;
  std::string last_updated_at;  // as received, trimmed

  friend bool operator==(const GtfsRepositoryFeed&, const GtfsRepositoryFeed&) = default;
};

// The eligible feeds on the date (one resource each), ordered by organisation name, feed name,
// organisation id, feed id. The request is pinned to the repository host with the listing's byte
// limit.
std::vector<GtfsRepositoryFeed> discover_gtfs_repository_feeds(std::chrono::year_month_day target_date,
                                                               HttpTransport& transport, int pref = TOKYO_PREFECTURE,
                                                               int timeout = DEFAULT_TIMEOUT);

namespace repository::detail {

// The listing request: BASE/files?pref=<pref>&target_date=<YYYY-MM-DD>.
std::string listing_url(int pref, std::chrono::year_month_day target_date);

// (licence id, licence address) for CC BY 4.0 and CC0 1.0 with a matching Creative Commons
// address; nothing for any other licence. Text and HTTPS failures apply to every licence.
std::optional<std::pair<std::string, std::string>> repository_license(const Json& value, const Json& url_value);

// Reads a listing response (already decoded) and selects the eligible resources.
std::vector<GtfsRepositoryFeed> select_repository_feeds(const Json& response, std::chrono::year_month_day target_date,
                                                        int pref);

}  // namespace repository::detail

namespace repository {

// The routes with the feed_url of every repository route replaced by its feed's current download
// address; no request at all when no route follows a repository feed.
std::vector<RouteConfig> resolve_gtfs_repository_routes(const std::vector<RouteConfig>& routes,
                                                        std::chrono::year_month_day target_date,
                                                        HttpTransport& transport, int timeout);

}  // namespace repository
}  // namespace kivanto
