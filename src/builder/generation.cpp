#include "builder/generation.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "builder/challenge_expiry.hpp"
#include "builder/holidays.hpp"
#include "sources/csv/csv_timetable.hpp"
#include "core/errors.hpp"
#include "core/file_io.hpp"
#include "core/page_memo.hpp"
#include "core/payload.hpp"
#include "core/provider.hpp"
#include "network/retry_policy.hpp"
#include "sources/gtfs/gtfs_route.hpp"
#include "sources/tokyometro/tokyometro_route.hpp"
#include "sources/gtfs_repository/gtfs_repository.hpp"
#include "sources/odpt_catalogue/feed_resolution.hpp"
#include "sources/jreast/jreast_route.hpp"
#include "sources/odpt/odpt_route.hpp"

namespace kivanto {

namespace {

using std::chrono::year_month_day;

DateValue day_before(year_month_day date) {
  return date_value(year_month_day{std::chrono::sys_days(date) - std::chrono::days(1)});
}

// What a build's reads share, so that a feed or a page several routes need is read once. A route
// that fails still fails by itself: a shared read that failed is reported again by every route
// that needs it.
struct SharedReads {
  gtfs::GtfsFeedCache gtfs_feeds;
  PageMemo pages;
};

// Settings every source fetch may need beyond the route itself.
struct SourceContext {
  const Config& config;
  HttpTransport& transport;
  year_month_day reference_date;
  DateValue coverage_start;
  DateValue coverage_end;
  const std::vector<DateValue>& holidays;
  const Environment& environment;
  SharedReads& shared;
};

// Each provider's fetch entry, called as its source exports it.
struct FetchEntry {
  Provider provider;
  RouteData (*fetch)(const RouteConfig& route, const SourceContext& context);
};

constexpr std::array<FetchEntry, PROVIDERS.size()> FETCH_ENTRIES{{
    {Provider::csv, [](const RouteConfig& route, const SourceContext&) { return read_route_csv(route); }},
    {Provider::gtfs,
     [](const RouteConfig& route, const SourceContext& context) {
       return fetch_gtfs_route(route, context.config, context.transport, context.coverage_start, context.coverage_end,
                               context.holidays, &context.environment, &context.shared.gtfs_feeds);
     }},
    {Provider::tokyometro,
     [](const RouteConfig& route, const SourceContext& context) {
       return fetch_tokyometro_route(route, context.config, context.transport, context.reference_date,
                                     system_wall_clock(), &context.shared.pages);
     }},
    {Provider::jreast,
     [](const RouteConfig& route, const SourceContext& context) {
       return jreast::fetch_jreast_route(route, context.config, context.transport, context.reference_date,
                                         system_wall_clock(), &context.shared.pages);
     }},
    {Provider::odpt,
     [](const RouteConfig& route, const SourceContext& context) {
       return fetch_odpt_route(route, context.config, context.transport, context.coverage_start, context.coverage_end,
                               context.holidays, &context.environment);
     }},
}};

constexpr bool every_provider_fetched() {
  for (const ProviderSpelling& row : PROVIDERS) {
    bool found = false;
    for (const FetchEntry& entry : FETCH_ENTRIES) found = found || entry.provider == row.provider;
    if (!found) return false;
  }
  return true;
}
static_assert(every_provider_fetched(), "every provider of the table needs its fetch entry");

RouteData fetch_route(const RouteConfig& route, const SourceContext& context) {
  const auto entry = std::find_if(FETCH_ENTRIES.begin(), FETCH_ENTRIES.end(),
                                  [&](const FetchEntry& candidate) { return candidate.provider == route.provider; });
  if (entry != FETCH_ENTRIES.end()) return entry->fetch(route, context);
  // A provider the configuration knows but this table does not yet reach.
  throw ProviderError("provider " + std::string(provider_name(route.provider)) +
                      " is not supported by this version of the builder");
}

// Fetches route `number` (1-based, configuration order). Whatever fails on the way keeps its kind
// and its own words, behind the route's number and texts, so the user sees which route broke
// without decoding an address. The adapters' own failure kinds normally reach here already
// wrapped; any that slips through is wrapped as its callers wrap it.
RouteData fetch_numbered_route(const RouteConfig& route, int number, const SourceContext& context) {
  const std::string named = "route " + std::to_string(number) + " (" + route.operator_name + " / " + route.line +
                            " / " + route.station + " / " + route.direction + "): ";
  try {
    return fetch_route(route, context);
  } catch (const KivantoUpdateError& error) {
    // A ValidationError stays one, a ProviderError too.
    throw_with_context(error.kind(), named, error, number);
  } catch (const JrEastError& error) {
    throw_with_context(ErrorKind::provider, named, error, number);
  } catch (const TokyoMetroError& error) {
    throw_with_context(ErrorKind::provider, named, error, number);
  } catch (const CatalogError& error) {
    throw_with_context(ErrorKind::provider, named, error, number);
  } catch (const OsError& error) {
    // A file of the builder's own (a cache, a temporary download) that could not be handled.
    throw_with_context(ErrorKind::update, named, error, number);
  } catch (const std::filesystem::filesystem_error& error) {
    // Worded as the command line words it (command_failure.cpp).
    throw KivantoUpdateError(named + error.code().message() + ": '" + error.path1().string() + "'", number);
  }
}

GenerationStep route_step(const RouteConfig& route, int index, int count) {
  GenerationStep step = step_of(GenerationStep::Kind::route);
  step.route_index = index;
  step.route_count = count;
  step.operator_name = route.operator_name;
  step.line = route.line;
  step.station = route.station;
  step.direction = route.direction;
  return step;
}

}  // namespace

namespace generation::detail {

DateWindow validity_window(const std::vector<RouteData>& routes, DateValue sources_start, DateValue sources_end) {
  DateWindow window{sources_start, sources_end};
  for (const RouteData& route : routes) {
    if (route.validity_start != 0) window.start = std::max(window.start, route.validity_start);
    if (route.validity_end != 0) window.end = std::min(window.end, route.validity_end);
  }
  return window;
}

void trim_to_window(DatabaseData& database, DateWindow window) {
  const auto outside = [&](DateValue date) { return !window.contains(date); };
  for (RouteData& route : database.routes) {
    std::erase_if(route.exceptions, [&](const ExceptionEntry& entry) { return outside(entry.date); });
  }
  std::erase_if(database.holidays, outside);
}

}  // namespace generation::detail

std::string generate_database(const Config& config, HttpTransport& transport, Instant generated,
                              const Environment& environment, std::vector<std::string>* warnings,
                              const GenerationProgress* progress) {
  if (config.routes.empty()) throw ValidationError("configure at least one route");
  const year_month_day reference_date = tokyo_date(generated);
  const bool has_challenge = std::any_of(config.routes.begin(), config.routes.end(), [](const RouteConfig& route) {
    return route.license_class == LicenceClass::challenge;
  });
  if (has_challenge && is_past_challenge_license(reference_date)) {
    throw challenge_expired_error();
  }

  std::optional<network::ScopedRetryWaitObserver> retry_reports;
  if (progress != nullptr && *progress) {
    retry_reports.emplace([progress](int attempt, int max_attempts, double seconds) {
      GenerationStep step = step_of(GenerationStep::Kind::retry_wait);
      step.attempt = attempt;
      step.max_attempts = max_attempts;
      step.wait_seconds = seconds;
      (*progress)(step);
    });
  }
  report_step(progress, step_of(GenerationStep::Kind::holidays));
  const HolidayCalendar calendar =
      fetch_holidays(transport, config.holiday_url, config.holiday_cache, reference_date, config.timeout);
  const DateValue sources_start = std::max(calendar.coverage_start, day_before(reference_date));
  const DateValue sources_end = calendar.coverage_end;

  // Routes that follow a catalogue dataset or a repository feed get the address of the feed valid
  // today before anything is fetched, so a new edition is never missed silently.
  report_step(progress, step_of(GenerationStep::Kind::feeds));
  const std::vector<RouteConfig> routes = repository::resolve_gtfs_repository_routes(
      catalog::resolve_odpt_catalog_routes(config.routes, reference_date, config, transport), reference_date, transport,
      config.timeout);

  SharedReads shared;
  const SourceContext context{config,      transport,         reference_date, sources_start,
                              sources_end, calendar.holidays, environment,    shared};
  DatabaseData database;
  database.routes.reserve(routes.size());
  std::unordered_map<RouteConfig, RouteData> cache;
  if (warnings != nullptr) warnings->insert(warnings->end(), calendar.warnings.begin(), calendar.warnings.end());
  int number = 0;
  for (const RouteConfig& route : routes) {
    ++number;
    report_step(progress, route_step(route, number, static_cast<int>(routes.size())));
    auto found = cache.find(route);
    if (found == cache.end()) {
      found = cache.emplace(route, fetch_numbered_route(route, number, context)).first;
      if (warnings != nullptr) {
        warnings->insert(warnings->end(), found->second.warnings.begin(), found->second.warnings.end());
      }
    }
    GenerationStep done = route_step(route, number, static_cast<int>(routes.size()));
    done.kind = GenerationStep::Kind::route_done;
    done.validity_end = found->second.validity_end;
    report_step(progress, done);
    database.routes.push_back(found->second);
    database.provider_mask |= found->second.provider_mask;
  }

  report_step(progress, step_of(GenerationStep::Kind::writing));
  database.holidays = calendar.holidays;
  const generation::detail::DateWindow window =
      generation::detail::validity_window(database.routes, sources_start, sources_end);
  if (window.start > window.end || !window.contains(date_value(reference_date))) {
    throw ValidationError("configured timetable validity does not include the current Tokyo date");
  }
  generation::detail::trim_to_window(database, window);
  database.generated_seconds = palm_seconds(generated);
  database.coverage_start = window.start;
  database.coverage_end = window.end;

  return build_pdb(build_payload(database), database.generated_seconds);
}

}  // namespace kivanto
