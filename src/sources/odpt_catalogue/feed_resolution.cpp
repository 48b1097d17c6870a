#include "sources/odpt_catalogue/feed_resolution.hpp"

#include <algorithm>
#include <map>
#include <thread>

#include "sources/odpt_catalogue/catalog_addresses.hpp"
#include "core/errors.hpp"
#include "core/query_url.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "network/http_exchange.hpp"

namespace kivanto::catalog {

// The transport spaces every request to the catalogue host, redirect hops included, by the same delay.
static_assert(CATALOG_HOST_REQUEST_SPACING_SECONDS == CATALOG_CRAWL_DELAY_SECONDS);

namespace {

constexpr std::size_t MAX_FEED_QUERY_FIELDS = 8;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_control_or_space(unsigned char c) { return c <= 32 || c == 127; }

std::string compact_name(std::string_view name) {
  std::string result;
  for (const char c : text::is_valid_utf8(name) ? text::case_fold(name) : text::ascii_lower(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) result.push_back(c);
  }
  return result;
}

// Every catalogue page of a resolution runs through `fetch`, which may also be a cache.
class ResourcePageReader : public html::Handler {
 public:
  void start_tag(std::string_view name, std::span<const html::Attribute> attributes, bool) override {
    if (name != "a" || !detail::has_class(attributes, "resource-url-analytics")) return;
    const auto href = detail::attribute(attributes, "href");
    if (!href || href->empty()) return;
    try {
      std::string cleaned = clean_odpt_feed_url(*href);
      if (std::find(addresses.begin(), addresses.end(), cleaned) == addresses.end())
        addresses.push_back(std::move(cleaned));
    } catch (const CatalogError&) {
      // Not an official download address: the page's other links may still be one.
    }
  }
  void end_tag(std::string_view) override {}
  void text(std::string_view) override {}

  std::vector<std::string> addresses;
};

}  // namespace

std::string clean_odpt_feed_url(std::string_view value) {
  if (std::any_of(value.begin(), value.end(),
                  [](char c) { return is_control_or_space(static_cast<unsigned char>(c)); })) {
    throw CatalogError("catalogue resource contains unsafe URL characters");
  }
  const std::optional<url::SplitUrl> parts = url::split_url(value);
  if (!parts || (parts->port().present && !parts->port().valid))
    throw CatalogError("catalogue resource URL is malformed");
  const std::string host = parts->hostname();
  const url::Port port = parts->port();
  if (!text::ascii_iequals(parts->scheme, "https") || !parts->has_authority ||
      (host != hosts::ODPT_AUTH_API && host != hosts::ODPT_PUBLIC_API) || (port.present && port.value != 443) ||
      parts->has_userinfo() || parts->has_fragment) {
    throw CatalogError("catalogue resource is not an official ODPT GTFS URL");
  }
  const std::string_view raw_path = parts->path;
  for (std::size_t at = raw_path.find('%'); at != std::string_view::npos; at = raw_path.find('%', at + 1)) {
    if (at + 2 >= raw_path.size() || !is_hex(raw_path[at + 1]) || !is_hex(raw_path[at + 2])) {
      throw CatalogError("catalogue resource has an unsafe encoded path");
    }
    const std::string escape = text::ascii_lower(raw_path.substr(at, 3));
    if (escape == "%2f" || escape == "%5c") throw CatalogError("catalogue resource has an unsafe encoded path");
  }
  const std::optional<std::string> decoded = url::percent_decode(raw_path);
  if (!decoded || !text::is_valid_utf8(*decoded)) throw CatalogError("catalogue resource path is not UTF-8");
  constexpr std::string_view prefix = "/api/v4/files/";
  const auto not_official = [] { return CatalogError("catalogue resource is not an official ODPT GTFS URL"); };
  if (decoded->compare(0, prefix.size(), prefix) != 0) throw not_official();
  const std::string_view file_path = std::string_view(*decoded).substr(prefix.size());
  if (file_path.size() < 4 || !text::ascii_iequals(file_path.substr(file_path.size() - 4), ".zip"))
    throw not_official();
  if (decoded->find_first_of("\\?#") != std::string::npos || std::any_of(decoded->begin(), decoded->end(), [](char c) {
        return is_control_or_space(static_cast<unsigned char>(c));
      })) {
    throw not_official();
  }
  std::string_view rest = file_path;
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment.empty() || segment == "." || segment == "..") throw not_official();
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }

  std::optional<std::string> date;
  if (parts->has_query) {
    const auto parameters = detail::strict_query(parts->query, MAX_FEED_QUERY_FIELDS);
    if (!parameters) throw CatalogError("catalogue resource has an invalid query");
    for (const auto& [name, parameter_value] : *parameters) {
      const std::string compact = compact_name(name);
      if (compact == "aclconsumerkey" || compact == "token" || compact == "apikey" || compact == "accesskey") continue;
      const bool eight_digits = parameter_value.size() == 8 && text::is_ascii_digits(parameter_value);
      if (compact != "date" || date || !eight_digits) {
        throw CatalogError("catalogue resource has an unsupported query parameter");
      }
      date = parameter_value;
    }
    if (date) {
      const int year = std::stoi(date->substr(0, 4));
      const std::chrono::year_month_day day{std::chrono::year(year),
                                            std::chrono::month(static_cast<unsigned>(std::stoi(date->substr(4, 2)))),
                                            std::chrono::day(static_cast<unsigned>(std::stoi(date->substr(6, 2))))};
      if (year < 1 || !day.ok()) throw CatalogError("catalogue resource has an invalid version date");
    }
  }
  std::string result = "https://" + host + std::string(raw_path);
  if (date) result += "?" + form_encode_parameters({{"date", *date}});
  return result;
}

std::string parse_resource_feed_url(std::string_view bytes, std::string_view resource_url) {
  validate_resource_url(resource_url);
  const std::string_view page = decode_catalog_html(bytes, "ODPT resource page");
  ResourcePageReader reader;
  html::tokenize(page, reader);
  if (reader.addresses.size() != 1) throw CatalogError("resource page must contain exactly one official GTFS URL");
  return reader.addresses.front();
}

void wait_for_catalog_crawl_delay() { std::this_thread::sleep_for(std::chrono::seconds(CATALOG_CRAWL_DELAY_SECONDS)); }

ResolvedFeed resolve_dataset_feed(std::string_view dataset_url, std::chrono::year_month_day target_date,
                                  const PageFetch& fetch, const BetweenRequests& between) {
  const std::string canonical = validate_dataset_url(dataset_url);
  DatasetPage dataset = parse_dataset_html(fetch(canonical), canonical);
  if (!is_personal_use_dataset(dataset)) {
    throw CatalogError("Challenge datasets are not available through personal-use resolution");
  }
  ResourceEntry resource = select_gtfs_resource(dataset.resources, target_date);
  if (between) {
    between();
  } else {
    wait_for_catalog_crawl_delay();
  }
  std::string feed_url = parse_resource_feed_url(fetch(resource.page_url), resource.page_url);
  const std::string host = url::split_url(feed_url)->hostname();
  const std::string_view expected = dataset.license_class == "open" ? hosts::ODPT_PUBLIC_API : hosts::ODPT_AUTH_API;
  if (host != expected) throw CatalogError("dataset licence and ODPT feed host disagree");
  return ResolvedFeed{std::move(dataset), std::move(resource), std::move(feed_url)};
}

namespace detail {
namespace {

CatalogPacing with_defaults(CatalogPacing pacing) {
  if (!pacing.monotonic) pacing.monotonic = [] { return std::chrono::steady_clock::now(); };
  if (!pacing.sleep) {
    pacing.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
  }
  if (!pacing.wall_clock) pacing.wall_clock = system_wall_clock();
  return pacing;
}

}  // namespace

HttpRequest catalog_page_request(std::string url, int timeout) {
  HttpRequest request(std::move(url), timeout);
  request.maximum_bytes = static_cast<std::int64_t>(MAX_CATALOG_HTML_BYTES);
  request.permitted_hosts = std::set<std::string>{std::string(hosts::ODPT_CATALOG)};
  request.max_attempts = 1;
  return request;
}

std::filesystem::path catalog_cache_directory(const Config& config) {
  std::filesystem::path folder = config.holiday_cache.parent_path();
  if (folder.empty()) folder = ".";
  return folder / ODPT_CATALOG_CACHE_DIRECTORY;
}

OdptCatalogCachedFetcher::OdptCatalogCachedFetcher(const Config& config, HttpTransport& transport, CatalogPacing pacing)
    : timeout_(config.timeout),
      transport_(transport),
      pacing_(with_defaults(std::move(pacing))),
      cache_(catalog_cache_directory(config), std::chrono::seconds(ODPT_CATALOG_CACHE_MAX_AGE_SECONDS), ".html",
             pacing_.wall_clock) {}

void OdptCatalogCachedFetcher::invalidate_used() {
  for (const std::string& url : used_) cache_.remove(url);
  used_.clear();
}

std::string OdptCatalogCachedFetcher::operator()(const std::string& url) {
  used_.insert(url);
  if (std::optional<std::string> cached = cache_.read_fresh(url, MAX_CATALOG_HTML_BYTES)) {
    try {
      decode_catalog_html(*cached, "cached ODPT catalogue page");
      return std::move(*cached);
    } catch (const CatalogError&) {
      // A damaged cache file is fetched again.
    }
  }
  if (last_request_) {
    const std::chrono::duration<double> since = pacing_.monotonic() - *last_request_;
    const double remaining = CATALOG_CRAWL_DELAY_SECONDS - since.count();
    if (remaining > 0) pacing_.sleep(remaining);
  }
  // The delay runs from the end of the previous request, so the gap between two requests is never
  // shorter than the delay, however long the previous one took to reach the catalogue.
  ++network_requests_;
  std::string bytes;
  try {
    bytes = transport_.get_bytes(catalog_page_request(url, timeout_));
  } catch (...) {
    last_request_ = pacing_.monotonic();
    throw;
  }
  last_request_ = pacing_.monotonic();
  try {
    decode_catalog_html(bytes, "ODPT catalogue page");
  } catch (const CatalogError& failure) {
    throw_with_context(ErrorKind::provider, "ODPT catalogue response is invalid: ", failure);
  }
  cache_.store(url, bytes);
  return bytes;
}

}  // namespace detail

std::vector<RouteConfig> resolve_odpt_catalog_routes(const std::vector<RouteConfig>& routes,
                                                     std::chrono::year_month_day target_date, const Config& config,
                                                     HttpTransport& transport, CatalogPacing pacing) {
  std::set<std::string> datasets;
  for (const RouteConfig& route : routes) {
    if (route.odpt_dataset_url) datasets.insert(*route.odpt_dataset_url);
  }
  if (datasets.empty()) return routes;

  detail::OdptCatalogCachedFetcher fetcher(config, transport, std::move(pacing));
  const PageFetch fetch = [&fetcher](const std::string& url) { return fetcher(url); };
  const BetweenRequests paced_by_fetcher = [] {};
  std::map<std::string, ResolvedFeed> resolved;
  for (const std::string& dataset : datasets) {
    fetcher.begin_attempt();
    try {
      resolved.emplace(dataset, resolve_dataset_feed(dataset, target_date, fetch, paced_by_fetcher));
    } catch (const CatalogError& failure) {
      fetcher.invalidate_used();
      throw_with_context(ErrorKind::provider, "ODPT catalogue could not refresh " + dataset + ": ", failure);
    }
  }
  for (const RouteConfig& route : routes) {
    if (route.odpt_dataset_url &&
        resolved.at(*route.odpt_dataset_url).dataset.license_class != licence_class_name(route.license_class)) {
      throw ProviderError("ODPT catalogue licence changed for " + *route.odpt_dataset_url);
    }
  }
  std::vector<RouteConfig> result = routes;
  for (RouteConfig& route : result) {
    if (route.odpt_dataset_url) route.feed_url = resolved.at(*route.odpt_dataset_url).feed_url;
  }
  return result;
}

std::vector<DatasetEntry> fetch_odpt_bus_datasets(std::string_view query, int page, HttpTransport& transport,
                                                  int timeout) {
  try {
    const std::string address = build_bus_search_url(query, page);
    return parse_search_html(transport.get_bytes(detail::catalog_page_request(address, timeout)), address);
  } catch (const CatalogError& failure) {
    throw_with_context(ErrorKind::updater, "ODPT配布GTFSの検索に失敗しました: ", failure);
  } catch (const KivantoUpdateError& failure) {
    throw_with_context(ErrorKind::updater, "ODPT配布GTFSの検索に失敗しました: ", failure);
  }
}

ResolvedFeed resolve_odpt_bus_dataset(std::string_view dataset_url, std::chrono::year_month_day target_date,
                                      HttpTransport& transport, int timeout, const BetweenRequests& between) {
  try {
    const PageFetch fetch = [&transport, timeout](const std::string& url) {
      return transport.get_bytes(detail::catalog_page_request(url, timeout));
    };
    return resolve_dataset_feed(dataset_url, target_date, fetch, between);
  } catch (const CatalogError& failure) {
    throw_with_context(ErrorKind::updater, "ODPT配布GTFSを解決できません: ", failure);
  } catch (const KivantoUpdateError& failure) {
    throw_with_context(ErrorKind::updater, "ODPT配布GTFSを解決できません: ", failure);
  }
}

}  // namespace kivanto::catalog
