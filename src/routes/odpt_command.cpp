// kivanto-routes odpt: the ODPT route catalogue as the setup window's ODPT picker lists it.
#include <cstdlib>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "core/hosts.hpp"
#include "routes/routes_command.hpp"
#include "sources/odpt/odpt_catalog.hpp"
#include "updater/core/route_entries.hpp"

namespace kivanto::routes {
namespace {

struct OdptOptions {
  std::string mode;
  std::string api_base{ODPT_PUBLIC_BASE};
  std::string operator_id;
  std::optional<std::string> query;
  std::optional<std::string> license_class;
};

Json record_of(const CatalogEntry& entry) {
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

Listing list_odpt(const OdptOptions& options) {
  // The token is read only from the environment, so that it never shows in a process list.
  std::optional<std::string> token;
  if (const char* value = std::getenv("ODPT_CONSUMER_KEY"); value != nullptr && *value != '\0') token = value;
  const std::vector<CatalogEntry> entries = fetch_odpt_catalog(options.mode, options.api_base, options.operator_id, token);

  std::vector<const CatalogEntry*> shown;
  if (options.query) {
    // Every match is listed: a script wants them all, not a picker's first screen.
    const int maximum = entries.empty() ? 1 : static_cast<int>(entries.size());
    for (const auto& match : filter_catalog_entries(entries, *options.query, maximum).rows) {
      shown.push_back(&entries[match.first]);
    }
  } else {
    for (const CatalogEntry& entry : entries) shown.push_back(&entry);
  }

  Listing listing;
  listing.headers = {"operator", "line", "station", "direction"};
  std::vector<CatalogEntry> rows;
  for (const CatalogEntry* entry : shown) {
    listing.cells.push_back({entry->operator_name, entry->line, entry->station, entry->direction});
    listing.records.push_back(record_of(*entry));
    rows.push_back(*entry);
  }
  listing.entry = [rows = std::move(rows), api_base = options.api_base,
                   license_class = options.license_class](std::size_t index) {
    return updater::detail::route_from_catalog(rows.at(index), api_base, license_class);
  };
  return listing;
}

}  // namespace

void add_odpt_command(CommandSet& commands) {
  auto options = std::make_shared<OdptOptions>();
  CLI::App* command = commands.app.add_subcommand("odpt", "list rail or bus routes of the ODPT API");
  command->add_option("--mode", options->mode, "rail or bus")->required()->check(CLI::IsMember({"rail", "bus"}));
  command->add_option("--api-base", options->api_base,
                      "ODPT API base; any base but the public one needs the token in ODPT_CONSUMER_KEY")
      ->type_name("URL");
  command->add_option("--operator", options->operator_id, "only this operator (an ODPT operator identifier)")
      ->type_name("ID");
  command->add_option("--query", options->query, "only rows holding every one of these words")->type_name("WORDS");
  command->add_option("--license-class", options->license_class,
                      "licence class of the route that --entry prints (odpt_basic or challenge for the "
                      "authenticated API)")
      ->type_name("CLASS");
  commands.add(*command, [options] { return list_odpt(*options); });
}

}  // namespace kivanto::routes
