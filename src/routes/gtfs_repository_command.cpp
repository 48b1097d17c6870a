// kivanto-routes repository: the openly licensed Tokyo feeds of the GTFS Data Repository valid on a
// date, or the route rows of one feed's current resource, as the repository picker lists them.
#include <chrono>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "core/addresses.hpp"
#include "core/pdb.hpp"
#include "routes/routes_command.hpp"
#include "sources/gtfs/gtfs_catalog.hpp"
#include "sources/gtfs_repository/gtfs_repository.hpp"
#include "sources/odpt/odpt_catalog.hpp"

namespace kivanto::routes {
namespace {

struct RepositoryOptions {
  std::optional<std::string> date;
  std::vector<std::string> feed;  // ORG_ID FEED_ID, or nothing
  std::optional<std::string> query;
};

std::string iso(std::chrono::year_month_day date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return text;
}

Json entry_record(const CatalogEntry& entry) {
  return Json{{"mode", entry.mode},
              {"operator", entry.operator_name},
              {"line", entry.line},
              {"station", entry.station},
              {"direction", entry.direction},
              {"operator_id", entry.operator_id},
              {"line_id", entry.line_id},
              {"station_id", entry.station_id},
              {"direction_id", entry.direction_id},
              {"variant_count", entry.variant_count},
              {"catalog_note", entry.catalog_note}};
}

Listing feed_listing(const std::vector<GtfsRepositoryFeed>& feeds) {
  Listing listing;
  listing.headers = {"organization", "feed", "organization_id", "feed_id", "license", "valid"};
  for (const GtfsRepositoryFeed& feed : feeds) {
    listing.cells.push_back({feed.organization_name, feed.feed_name, feed.organization_id, feed.feed_id, feed.license_id,
                             iso(feed.valid_from) + ".." + iso(feed.valid_to)});
    listing.records.push_back(Json{{"organization_id", feed.organization_id},
                                   {"organization_name", feed.organization_name},
                                   {"feed_id", feed.feed_id},
                                   {"feed_name", feed.feed_name},
                                   {"license_id", feed.license_id},
                                   {"license_url", feed.license_url},
                                   {"file_uid", feed.file_uid},
                                   {"valid_from", iso(feed.valid_from)},
                                   {"valid_to", iso(feed.valid_to)},
                                   {"download_url", feed.download_url},
                                   {"last_updated_at", feed.last_updated_at}});
  }
  return listing;
}

}  // namespace

// The route rows of a feed, every match of the words when a query is given.
Listing gtfs_route_listing(const std::vector<CatalogEntry>& entries, const std::optional<std::string>& query) {
  std::vector<const CatalogEntry*> shown;
  if (query) {
    const int maximum = entries.empty() ? 1 : static_cast<int>(entries.size());
    for (const auto& match : filter_catalog_entries(entries, *query, maximum).rows) shown.push_back(&entries[match.first]);
  } else {
    for (const CatalogEntry& entry : entries) shown.push_back(&entry);
  }
  Listing listing;
  listing.headers = {"operator", "line", "station", "direction"};
  for (const CatalogEntry* entry : shown) {
    listing.cells.push_back({entry->operator_name, entry->line, entry->station, entry->direction});
    listing.records.push_back(entry_record(*entry));
  }
  return listing;
}

namespace {

Listing list_repository(const RepositoryOptions& options) {
  std::chrono::year_month_day date = tokyo_date(std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now()));
  if (options.date) date = repository::detail::repository_date(Json(*options.date), "--date");
  const std::vector<GtfsRepositoryFeed> feeds = discover_gtfs_repository_feeds(date);
  if (options.feed.empty()) return feed_listing(feeds);

  for (const GtfsRepositoryFeed& feed : feeds) {
    if (feed.organization_id == options.feed[0] && feed.feed_id == options.feed[1]) {
      return gtfs_route_listing(fetch_gtfs_catalog_entries(feed.download_url), options.query);
    }
  }
  throw ProviderError("GTFS repository has no open Tokyo resource valid on " + iso(date) + " for " + options.feed[0] +
                      "/" + options.feed[1]);
}

}  // namespace

void add_repository_command(CommandSet& commands) {
  auto options = std::make_shared<RepositoryOptions>();
  CLI::App* command = commands.app.add_subcommand(
      "repository", "list the open Tokyo feeds of the GTFS Data Repository, or the routes of one feed");
  CLI::Option* feed = command->add_option("feed", options->feed, "ORG_ID FEED_ID: list the route rows of this feed's current resource")
      ->expected(2)
      ->type_name("ORG_ID FEED_ID");
  command->add_option("--date", options->date, "the day the feeds must be valid on (default: today in Tokyo)")
      ->type_name("YYYY-MM-DD");
  command->add_option("--query", options->query, "only route rows holding every one of these words")
      ->type_name("WORDS")
      ->needs(feed);
  commands.add(*command, [options] { return list_repository(*options); });
}

}  // namespace kivanto::routes
