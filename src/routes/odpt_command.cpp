// kivanto-routes odpt: the ODPT route catalogue as the setup window's ODPT picker lists it.
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "core/hosts.hpp"
#include "routes/catalog_listing.hpp"
#include "routes/routes_command.hpp"
#include "sources/odpt/odpt_catalog.hpp"
#include "entries/route_entries.hpp"

namespace kivanto::routes {
namespace {

struct OdptOptions {
  std::string mode;
  std::string api_base{ODPT_PUBLIC_BASE};
  std::string operator_id;
  std::optional<std::string> query;
  std::optional<std::string> license_class;
};

Listing list_odpt(const OdptOptions& options, HttpTransport& transport) {
  const std::vector<CatalogEntry> entries =
      fetch_odpt_catalog(options.mode, options.api_base, options.operator_id, odpt_token_from_environment(), transport);
  return catalog_listing(entries, options.query,
                         [api_base = options.api_base, license_class = options.license_class](const CatalogEntry& row) {
                           return updater::route_from_catalog(row, api_base, license_class);
                         });
}

}  // namespace

void add_odpt_command(CommandSet& commands) {
  auto options = std::make_shared<OdptOptions>();
  CLI::App* command = commands.app.add_subcommand("odpt", "list rail or bus routes of the ODPT API");
  command->add_option("--mode", options->mode, "rail or bus")->required()->check(CLI::IsMember({"rail", "bus"}));
  command
      ->add_option("--api-base", options->api_base,
                   "ODPT API base; any base but the public one needs the token in ODPT_CONSUMER_KEY")
      ->type_name("URL");
  command->add_option("--operator", options->operator_id, "only this operator (an ODPT operator identifier)")
      ->type_name("ID");
  command->add_option("--query", options->query, "only rows holding every one of these words")->type_name("WORDS");
  command
      ->add_option("--license-class", options->license_class,
                   "licence class of the route that --entry prints (odpt_basic or challenge for the "
                   "authenticated API)")
      ->type_name("CLASS");
  commands.add(*command, [options, &transport = commands.transport] { return list_odpt(*options, transport); });
}

}  // namespace kivanto::routes
