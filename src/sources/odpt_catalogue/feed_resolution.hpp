#pragma once
// From a catalogue dataset to the download address of its current GTFS feed: the cleaning rule
// that accepts only official ODPT download addresses (credentials stripped), resource pages,
// dataset resolution, the builder's six-hour page cache with its crawl pacing, the build-time
// refresh of catalogue routes and the two entry points of the setup window.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "network/page_cache.hpp"
#include "network/transport.hpp"
#include "sources/odpt_catalogue/catalog_pages.hpp"
#include "sources/odpt_catalogue/dataset_page.hpp"

namespace kivanto::catalog {

inline constexpr int ODPT_CATALOG_CACHE_MAX_AGE_SECONDS = 21600;
inline constexpr std::string_view ODPT_CATALOG_CACHE_DIRECTORY = "odpt_catalog_html";

struct ResolvedFeed {
  DatasetPage dataset;
  ResourceEntry resource;
  std::string feed_url;  // never carries credentials

  friend bool operator==(const ResolvedFeed&, const ResolvedFeed&) = default;
};

using PageFetch = std::function<std::string(const std::string& url)>;
using BetweenRequests = std::function<void()>;

// The official download address without credentials, or a CatalogError.
std::string clean_odpt_feed_url(std::string_view value);

// The one official download address on a resource page.
std::string parse_resource_feed_url(std::string_view bytes, std::string_view resource_url);

// Sleeps CATALOG_CRAWL_DELAY_SECONDS on the calling thread.
void wait_for_catalog_crawl_delay();

// Dataset page, current GTFS resource, resource page, download address. `between` runs between the
// two page fetches; without one the crawl delay is waited out.
ResolvedFeed resolve_dataset_feed(std::string_view dataset_url, std::chrono::year_month_day target_date,
                                  const PageFetch& fetch, const BetweenRequests& between = nullptr);

// Setup-window entry points; every failure is an UpdaterError.
std::vector<DatasetEntry> fetch_odpt_bus_datasets(std::string_view query, int page, HttpTransport& transport,
                                                  int timeout = DEFAULT_TIMEOUT);
ResolvedFeed resolve_odpt_bus_dataset(std::string_view dataset_url, std::chrono::year_month_day target_date,
                                      HttpTransport& transport, int timeout = DEFAULT_TIMEOUT,
                                      const BetweenRequests& between = nullptr);

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
using SleepSeconds = std::function<void(double seconds)>;

// What a run's catalogue traffic is timed and stored with; tests inject all three.
struct CatalogPacing {
  MonotonicClock monotonic;  // empty: steady_clock
  SleepSeconds sleep;        // empty: sleep the calling thread
  WallClock wall_clock;      // empty: the system clock (cache ages)
};

namespace detail {

// A catalogue page request: pinned to the catalogue host with the page limit and a single attempt.
HttpRequest catalog_page_request(std::string url, int timeout);

// The builder's fetcher: six-hour page cache below the holiday cache's folder, at least the crawl
// delay between two network requests of one run (cache hits neither wait nor count).
class OdptCatalogCachedFetcher {
 public:
  OdptCatalogCachedFetcher(const Config& config, HttpTransport& transport, CatalogPacing pacing = {});

  void begin_attempt() { used_.clear(); }
  // Deletes the cache files consulted since begin_attempt (undeletable ones are left) and forgets them.
  void invalidate_used();
  std::string operator()(const std::string& url);

  const PageCache& cache() const { return cache_; }
  int network_requests() const { return network_requests_; }

 private:
  int timeout_;
  HttpTransport& transport_;
  CatalogPacing pacing_;
  PageCache cache_;
  std::optional<std::chrono::steady_clock::time_point> last_request_;
  std::set<std::string> used_;
  int network_requests_ = 0;
};

// The folder of the builder's catalogue page cache.
std::filesystem::path catalog_cache_directory(const Config& config);

}  // namespace detail

// The routes with every catalogue route's feed_url replaced by its dataset's current download
// address; nothing is fetched when no route follows a dataset.
std::vector<RouteConfig> resolve_odpt_catalog_routes(const std::vector<RouteConfig>& routes,
                                                     std::chrono::year_month_day target_date, const Config& config,
                                                     HttpTransport& transport, CatalogPacing pacing = {});

}  // namespace kivanto::catalog
