// kivanto-routes repository: the openly licensed Tokyo feeds of the GTFS Data Repository valid on a
// date, or the route rows of one feed's current resource, as the repository picker lists them.
#include <chrono>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "sources/gtfs_repository/repository_addresses.hpp"
#include "core/json_date.hpp"
#include "core/payload.hpp"
#include "core/timetable_day.hpp"
#include "core/pdb.hpp"
#include "routes/catalog_listing.hpp"
#include "routes/routes_command.hpp"
#include "sources/gtfs/gtfs_catalog.hpp"
#include "sources/gtfs_repository/gtfs_repository.hpp"
#include "entries/route_entries.hpp"

namespace kivanto::routes {
namespace {

struct RepositoryOptions {
  std::optional<std::string> date;
  std::vector<std::string> feed;  // ORG_ID FEED_ID, or nothing
  std::optional<std::string> query;
};

std::string iso(std::chrono::year_month_day date) { return format_date_value(date_value(date)); }

Listing feed_listing(const std::vector<GtfsRepositoryFeed>& feeds) {
  Listing listing;
  listing.headers = {"organization", "feed", "organization_id", "feed_id", "license", "valid"};
  for (const GtfsRepositoryFeed& feed : feeds) {
    listing.cells.push_back({feed.organization_name, feed.feed_name, feed.organization_id, feed.feed_id,
                             feed.license_id, iso(feed.valid_from) + ".." + iso(feed.valid_to)});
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

Listing list_repository(const RepositoryOptions& options, HttpTransport& transport) {
  const std::chrono::year_month_day date =
      options.date ? repository::repository_date(Json(*options.date), "--date") : tokyo_today();
  const std::vector<GtfsRepositoryFeed> feeds = discover_gtfs_repository_feeds(date, transport);
  if (options.feed.empty()) return feed_listing(feeds);

  for (const GtfsRepositoryFeed& feed : feeds) {
    if (feed.organization_id == options.feed[0] && feed.feed_id == options.feed[1]) {
      // --entry prints the route as the repository picker appends it: an open feed that the build
      // finds again in the repository by its organization and feed.
      return catalog_listing(fetch_gtfs_catalog_entries(feed.download_url, transport), options.query,
                             [feed](const CatalogEntry& row) {
                               return updater::route_from_gtfs_catalog(
                                   row, feed.download_url, true, std::string("open"),
                                   updater::RepositoryFeedRef{feed.organization_id, feed.feed_id, feed.download_url});
                             });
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
  CLI::Option* feed =
      command->add_option("feed", options->feed, "ORG_ID FEED_ID: list the route rows of this feed's current resource")
          ->expected(2)
          ->type_name("ORG_ID FEED_ID");
  command->add_option("--date", options->date, "the day the feeds must be valid on (default: today in Tokyo)")
      ->type_name("YYYY-MM-DD");
  command->add_option("--query", options->query, "only route rows holding every one of these words")
      ->type_name("WORDS")
      ->needs(feed);
  commands.add(*command, [options, &transport = commands.transport] { return list_repository(*options, transport); });
}

}  // namespace kivanto::routes
