#include "sources/gtfs_repository/gtfs_repository.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "sources/gtfs_repository/repository_addresses.hpp"
#include "core/uuid.hpp"
#include "core/json_date.hpp"
#include "core/errors.hpp"
#include "core/iso8601.hpp"
#include "core/query_url.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "network/transport.hpp"

namespace kivanto {
namespace {

using std::chrono::year_month_day;

std::string iso_date(year_month_day date) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

const Json& member(const Json& object, std::string_view key) {
  static const Json missing;
  const Json* found = strict::find(object, key);
  return found != nullptr ? *found : missing;
}

// Whether the licence path lies at or below the licence's own path (compared case-folded).
bool license_path_matches(std::string_view path, std::string_view license_path) {
  const std::string folded = text::case_fold(path);
  const std::string_view base = license_path.substr(0, license_path.size() - 1);  // without final "/"
  return folded == base ||
         (folded.size() > base.size() && folded.compare(0, base.size(), base) == 0 && folded[base.size()] == '/');
}

struct Candidate {
  GtfsRepositoryFeed feed;
  std::int64_t updated_utc = 0;
};

// Whether `a` wins over `b` for the same feed.
bool wins_over(const Candidate& a, const Candidate& b) {
  const auto from_a = std::chrono::sys_days(a.feed.valid_from);
  const auto from_b = std::chrono::sys_days(b.feed.valid_from);
  if (from_a != from_b) return from_a > from_b;
  if (a.updated_utc != b.updated_utc) return a.updated_utc > b.updated_utc;
  return a.feed.file_uid > b.feed.file_uid;
}

}  // namespace

namespace repository::detail {

std::string listing_url(int pref, year_month_day target_date) {
  return query_url(GTFS_REPOSITORY_BASE, "files",
                   {{"pref", std::to_string(pref)}, {"target_date", iso_date(target_date)}});
}

std::optional<std::pair<std::string, std::string>> repository_license(const Json& value, const Json& url_value) {
  const std::string id = strict::text(value, "repository feed_license_id");
  const std::string address =
      strict::validate_https_url(strict::text(url_value, "repository feed_license_url"), "repository feed_license_url");
  std::string_view license_path;
  if (id == "CC BY 4.0") {
    license_path = "/licenses/by/4.0/";
  } else if (id == "CC0 1.0") {
    license_path = "/publicdomain/zero/1.0/";
  } else {
    return std::nullopt;
  }
  const std::optional<url::SplitUrl> parts = url::split_url(address);
  if (!parts || parts->hostname() != hosts::CREATIVE_COMMONS || !license_path_matches(parts->path, license_path)) {
    throw ProviderError("repository license URL does not match " + id);
  }
  return std::pair{id, address};
}

std::vector<GtfsRepositoryFeed> select_repository_feeds(const Json& response, year_month_day target_date, int pref) {
  const Json& root = strict::mapping(response, "GTFS repository response");
  const Json* code = strict::find(root, "code");
  const Json* message = strict::find(root, "message");
  const bool code_ok = code != nullptr && code->is_number_integer() && *code == 200;
  const bool message_ok = message != nullptr && message->is_string() && message->get<std::string>() == "ok";
  if (!code_ok || !message_ok) throw ProviderError("GTFS repository returned an unsuccessful response");
  const Json* body = strict::find(root, "body");
  if (body == nullptr || !body->is_array() || body->size() > MAX_GTFS_REPOSITORY_RECORDS) {
    throw ProviderError("GTFS repository body is not a bounded array");
  }

  const auto target = std::chrono::sys_days(target_date);
  std::set<std::string> seen_uids;
  std::map<std::pair<std::string, std::string>, Candidate> winners;
  for (std::size_t index = 0; index < body->size(); ++index) {
    const std::string context = "GTFS repository body[" + std::to_string(index) + "]";
    const Json& record = strict::mapping((*body)[index], context);

    Candidate candidate;
    GtfsRepositoryFeed& feed = candidate.feed;
    feed.organization_id = repository_identifier(member(record, "organization_id"), context + ".organization_id");
    feed.feed_id = repository_identifier(member(record, "feed_id"), context + ".feed_id");
    feed.organization_name = strict::text(member(record, "organization_name"), context + ".organization_name");
    feed.feed_name = strict::text(member(record, "feed_name"), context + ".feed_name");
    const Json& pref_value = member(record, "feed_pref_id");
    if (!pref_value.is_number_integer()) throw ProviderError(context + ".feed_pref_id must be an integer");
    feed.valid_from = repository_date(member(record, "file_from_date"), context + ".file_from_date");
    feed.valid_to = repository_date(member(record, "file_to_date"), context + ".file_to_date");
    if (std::chrono::sys_days(feed.valid_from) > std::chrono::sys_days(feed.valid_to)) {
      throw ProviderError(context + " has reversed validity dates");
    }
    const std::optional<std::string> uid =
        uuid::canonical(strict::text(member(record, "file_uid"), context + ".file_uid"));
    if (!uid) throw ProviderError(context + ".file_uid is not a UUID");
    if (!seen_uids.insert(*uid).second) throw ProviderError("GTFS repository repeats file_uid " + *uid);
    feed.file_uid = *uid;
    const auto license = repository_license(member(record, "feed_license_id"), member(record, "feed_license_url"));
    auto [download, url_uid] =
        repository_download_url(member(record, "file_url"), feed.organization_id, feed.feed_id, context + ".file_url");
    if (url_uid != feed.file_uid) throw ProviderError(context + ".file_url does not match its resource UID");
    feed.download_url = std::move(download);
    feed.last_updated_at = strict::text(member(record, "file_last_updated_at"), context + ".file_last_updated_at");
    const std::optional<IsoInstant> updated = parse_iso_datetime(feed.last_updated_at);
    if (!updated) throw ProviderError(context + ".file_last_updated_at is invalid");
    if (!updated->has_offset) throw ProviderError(context + ".file_last_updated_at needs a timezone");
    candidate.updated_utc = updated->utc_microseconds;

    const bool same_pref = pref_value.is_number_unsigned()
                               ? pref_value.get<std::uint64_t>() == static_cast<std::uint64_t>(pref)
                               : pref_value.get<std::int64_t>() == pref;
    const bool valid_today =
        std::chrono::sys_days(feed.valid_from) <= target && target <= std::chrono::sys_days(feed.valid_to);
    if (!same_pref || !valid_today || !license) continue;
    feed.license_id = license->first;
    feed.license_url = license->second;
    const auto key = std::pair{feed.organization_id, feed.feed_id};
    auto found = winners.find(key);
    if (found == winners.end()) {
      winners.emplace(key, std::move(candidate));
    } else if (wins_over(candidate, found->second)) {
      found->second = std::move(candidate);
    }
  }

  std::vector<GtfsRepositoryFeed> result;
  result.reserve(winners.size());
  for (auto& [key, candidate] : winners) result.push_back(std::move(candidate.feed));
  std::sort(result.begin(), result.end(), [](const GtfsRepositoryFeed& a, const GtfsRepositoryFeed& b) {
    return std::tie(a.organization_name, a.feed_name, a.organization_id, a.feed_id) <
           std::tie(b.organization_name, b.feed_name, b.organization_id, b.feed_id);
  });
  return result;
}

}  // namespace repository::detail

namespace repository {

std::vector<RouteConfig> resolve_gtfs_repository_routes(const std::vector<RouteConfig>& routes,
                                                        year_month_day target_date, HttpTransport& transport,
                                                        int timeout) {
  std::set<std::pair<std::string, std::string>> wanted;
  for (const RouteConfig& route : routes) {
    if (route.repository_org_id && route.repository_feed_id) {
      wanted.emplace(*route.repository_org_id, *route.repository_feed_id);
    }
  }
  if (wanted.empty()) return routes;

  const std::vector<GtfsRepositoryFeed> feeds =
      discover_gtfs_repository_feeds(target_date, transport, TOKYO_PREFECTURE, timeout);
  std::map<std::pair<std::string, std::string>, std::string> addresses;
  for (const GtfsRepositoryFeed& feed : feeds)
    addresses.emplace(std::pair{feed.organization_id, feed.feed_id}, feed.download_url);
  std::string missing;
  for (const auto& pair : wanted) {
    if (addresses.count(pair) != 0) continue;
    if (!missing.empty()) missing += ", ";
    missing += pair.first + "/" + pair.second;
  }
  if (!missing.empty()) {
    throw ProviderError("GTFS repository has no open Tokyo resource valid on " + iso_date(target_date) + " for " +
                        missing);
  }
  std::vector<RouteConfig> result = routes;
  for (RouteConfig& route : result) {
    if (route.repository_org_id && route.repository_feed_id) {
      route.feed_url = addresses.at({*route.repository_org_id, *route.repository_feed_id});
    }
  }
  return result;
}

}  // namespace repository

std::vector<GtfsRepositoryFeed> discover_gtfs_repository_feeds(year_month_day target_date, HttpTransport& transport,
                                                               int pref, int timeout) {
  if (!target_date.ok()) throw ValidationError("repository target_date must be a date");
  if (pref < 1 || pref > 47) throw ValidationError("repository pref must be 1 through 47");
  const std::string address = repository::detail::listing_url(pref, target_date);

  HttpRequest request(address, timeout);
  request.maximum_bytes = MAX_GTFS_REPOSITORY_BYTES;
  request.permitted_hosts = std::set<std::string>{std::string(hosts::GTFS_REPOSITORY)};
  return repository::detail::select_repository_feeds(transport.get_json(request), target_date, pref);
}

}  // namespace kivanto
