// kivanto-routes catalogue: the GTFS bus datasets of an ODPT catalogue search page, or the route
// rows of one dataset's current feed, as the catalogue picker lists them. The catalogue asks for a
// pause between requests; a line on standard error says so while it is waited out.
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "core/pdb.hpp"
#include "routes/catalog_listing.hpp"
#include "routes/routes_command.hpp"
#include "sources/gtfs/gtfs_catalog.hpp"
#include "sources/odpt_catalogue/feed_resolution.hpp"
#include "entries/route_entries.hpp"

namespace kivanto::routes {

namespace {

struct CatalogueOptions {
  std::optional<std::string> dataset_url;
  std::string query;
  int page = 1;
};

Listing dataset_listing(const std::vector<catalog::DatasetEntry>& rows) {
  Listing listing;
  listing.headers = {"title", "dataset"};
  for (const catalog::DatasetEntry& row : rows) {
    listing.cells.push_back({row.title, row.page_url});
    listing.records.push_back(
        Json{{"title", row.title}, {"page_url", row.page_url}, {"summary", row.summary}, {"formats", row.formats}});
  }
  return listing;
}

Listing list_catalogue(const CatalogueOptions& options, std::ostream& err, HttpTransport& transport) {
  if (!options.dataset_url)
    return dataset_listing(catalog::fetch_odpt_bus_datasets(options.query, options.page, transport));

  const catalog::ResolvedFeed resolved =
      catalog::resolve_odpt_bus_dataset(*options.dataset_url, tokyo_today(), transport, DEFAULT_TIMEOUT, [&err] {
        err << "waiting " << catalog::CATALOG_CRAWL_DELAY_SECONDS << " s for the catalogue's crawl delay" << std::endl;
        catalog::wait_for_catalog_crawl_delay();
      });
  // The GTFS reader adds the token where the download host needs one.
  const std::optional<std::string> query = options.query.empty() ? std::nullopt : std::optional(options.query);
  // --entry prints the route as the catalogue picker appends it: the feed with the dataset's licence
  // class and its page, from which the build resolves the feed again.
  return catalog_listing(
      fetch_gtfs_catalog_entries(resolved.feed_url, transport, DEFAULT_TIMEOUT, odpt_token_from_environment()), query,
      [resolved](const CatalogEntry& row) {
        return updater::route_from_gtfs_catalog(row, resolved.feed_url, true, resolved.dataset.license_class,
                                                std::nullopt, resolved.dataset.page_url);
      });
}

}  // namespace

void add_catalogue_command(CommandSet& commands) {
  auto options = std::make_shared<CatalogueOptions>();
  CLI::App* command = commands.app.add_subcommand(
      "catalogue", "list GTFS bus datasets of the ODPT data catalogue, or the routes of one dataset's current feed");
  CLI::Option* dataset =
      command
          ->add_option("dataset", options->dataset_url, "a dataset page: list the route rows of its feed valid today")
          ->type_name("DATASET_URL");
  command->add_option("--query", options->query, "search words, or with a dataset only route rows holding every word")
      ->type_name("WORDS");
  command->add_option("--page", options->page, "search result page")->type_name("N")->excludes(dataset);
  Streams streams = commands.streams;
  commands.add(*command, [options, streams, &transport = commands.transport] {
    return list_catalogue(*options, streams.err, transport);
  });
}

}  // namespace kivanto::routes
