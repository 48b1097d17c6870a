// kivanto-routes jreast: the stations of a JR East station search ("--search NAME") or the lines
// and directions of one station page (STATION_URL), through the operations the updater's JR East
// picker calls.
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "routes/routes_command.hpp"
#include "entries/route_entries.hpp"
#include "sources/jreast/jreast_route.hpp"

namespace kivanto::routes {

namespace {

struct JrEastArguments {
  std::optional<std::string> search;
  std::optional<std::string> station_url;
};

// The picker joins a station's lines the same way.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) {
    if (!joined.empty()) joined += "、";
    joined += line;
  }
  return joined;
}

Listing station_listing(const std::vector<jreast::StationEntry>& stations) {
  Listing listing;
  listing.headers = {"name", "prefecture", "lines", "page_url"};
  for (const jreast::StationEntry& station : stations) {
    listing.cells.push_back({station.name, station.prefecture, join_lines(station.lines), station.page_url});
    listing.records.push_back(Json{{"name", station.name},
                                   {"prefecture", station.prefecture},
                                   {"lines", station.lines},
                                   {"page_url", station.page_url}});
  }
  return listing;
}

Listing route_listing(const std::vector<jreast::RouteEntry>& routes) {
  Listing listing;
  listing.headers = {"station", "line", "direction", "weekday_url", "holiday_url"};
  for (const jreast::RouteEntry& route : routes) {
    listing.cells.push_back({route.station, route.line, route.direction, route.weekday_url, route.holiday_url});
    listing.records.push_back(Json{{"station", route.station},
                                   {"line", route.line},
                                   {"direction", route.direction},
                                   {"station_page_url", route.station_page_url},
                                   {"weekday_url", route.weekday_url},
                                   {"holiday_url", route.holiday_url}});
  }
  listing.entry = [routes](std::size_t index) {
    const jreast::RouteEntry& route = routes.at(index);
    return updater::route_from_jreast({route.station, route.line, route.direction, route.station_page_url});
  };
  return listing;
}

}  // namespace

void add_jreast_command(CommandSet& commands) {
  CLI::App* subcommand = commands.app.add_subcommand(
      "jreast", "JR East: the stations of a search, or the lines and directions of a station page");
  auto arguments = std::make_shared<JrEastArguments>();
  CLI::Option* search =
      subcommand->add_option("--search", arguments->search, "station name to search for")->type_name("NAME");
  CLI::Option* station_url =
      subcommand->add_option("station_url", arguments->station_url, "station page address (from a search)")
          ->type_name("STATION_URL");
  search->excludes(station_url);
  station_url->excludes(search);
  // Exactly one of the two; checked when the subcommand's own arguments are complete, so that a
  // missing one is a malformed command line like any other.
  subcommand->parse_complete_callback([arguments] {
    if (!arguments->search && !arguments->station_url) {
      throw CLI::ValidationError("jreast needs --search NAME or a STATION_URL");
    }
  });
  commands.add(*subcommand, [arguments, &transport = commands.transport]() -> Listing {
    if (arguments->search) return station_listing(jreast::fetch_jreast_station_entries(*arguments->search, transport));
    return route_listing(jreast::fetch_jreast_route_entries(*arguments->station_url, transport));
  });
}

}  // namespace kivanto::routes
