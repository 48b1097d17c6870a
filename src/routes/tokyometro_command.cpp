// kivanto-routes tokyometro CODE: the directions of a station's current printable timetable, with
// their labels and the number of departures per day, through the preview the updater's Tokyo
// Metro picker calls (the same edition lookup, PDF fetch and disk caches).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "sources/tokyometro/tokyometro_addresses.hpp"
#include "core/payload.hpp"
#include "core/timetable_day.hpp"
#include "core/pdb.hpp"
#include "routes/routes_command.hpp"
#include "entries/route_entries.hpp"
#include "sources/tokyometro/tokyometro_route.hpp"

namespace kivanto::routes {

namespace {

struct TokyoMetroArguments {
  std::string numbering;
  std::optional<std::string> cache_dir;
  int timeout = DEFAULT_TIMEOUT;
};

std::string iso_date(std::chrono::year_month_day date) { return format_date_value(date_value(date)); }

// The user's cache folder, as other desktop tools place theirs; the caches are only ever a saving.
std::filesystem::path default_cache_dir() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
    return std::filesystem::path(xdg) / "kivanto-tokyo";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return std::filesystem::path(home) / ".cache" / "kivanto-tokyo";
  }
  return std::filesystem::temp_directory_path() / "kivanto-tokyo";
}

Listing direction_listing(const tokyometro::TimetablePdf& pdf, const TokyoMetroPdfPeriod& period) {
  Listing listing;
  listing.headers = {"station", "line", "direction", "label", "weekday", "holiday", "revision", "valid"};
  const std::string valid = iso_date(period.valid_from) + ".." + iso_date(period.valid_to);
  for (const tokyometro::DirectionTimetable& direction : pdf.directions) {
    listing.cells.push_back({pdf.station, pdf.line, direction.direction, direction.label,
                             std::to_string(direction.weekday.size()), std::to_string(direction.holiday.size()),
                             period.revision, valid});
    listing.records.push_back(Json{{"numbering", pdf.numbering},
                                   {"station", pdf.station},
                                   {"line", pdf.line},
                                   {"direction_id", direction.direction},
                                   {"label", direction.label},
                                   {"weekday_departures", direction.weekday.size()},
                                   {"holiday_departures", direction.holiday.size()},
                                   {"revision", period.revision},
                                   {"valid_from", iso_date(period.valid_from)},
                                   {"valid_to", iso_date(period.valid_to)},
                                   {"pdf_url", pdf.source_url}});
  }
  std::vector<updater::TokyoMetroChoice> choices;
  for (const tokyometro::DirectionTimetable& direction : pdf.directions) {
    choices.push_back({pdf.line, pdf.station, pdf.numbering, pdf.source_url, direction.direction, direction.label});
  }
  listing.entry = [choices = std::move(choices)](std::size_t index) {
    return updater::route_from_tokyometro(choices.at(index));
  };
  return listing;
}

}  // namespace

void add_tokyometro_command(CommandSet& commands) {
  CLI::App* subcommand = commands.app.add_subcommand(
      "tokyometro", "Tokyo Metro: the directions of a station's current printable timetable");
  auto arguments = std::make_shared<TokyoMetroArguments>();
  subcommand->add_option("code", arguments->numbering, "station numbering code, such as M-16 or G01")
      ->required()
      ->type_name("CODE");
  subcommand->add_option("--cache-dir", arguments->cache_dir, "folder of the edition and PDF caches")->type_name("DIR");
  subcommand->add_option("--timeout", arguments->timeout, "seconds per request")->check(CLI::Range(1, 600));
  commands.add(*subcommand, [arguments, &transport = commands.transport]() -> Listing {
    const std::string code = tokyometro::normalize_typed_numbering(arguments->numbering);
    const std::filesystem::path cache =
        arguments->cache_dir ? std::filesystem::path(*arguments->cache_dir) : default_cache_dir();
    const auto [pdf, period] = preview_tokyometro_timetable(code, cache, tokyo_today(), transport, arguments->timeout);
    return direction_listing(pdf, period);
  });
}

}  // namespace kivanto::routes
