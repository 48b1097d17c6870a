/*
 * Carries the setup window's requests to the updater, catalogue and provider functions, adding
 * what the window does not pass itself: the state directory, the system platform and a transport.
 * The directory and the pause function are fixed by the constructor and only read afterwards.
 * Methods that go to the network build a new transport per call from the current task, so they
 * belong on the worker running that task if cancelling is to reach them. Nothing is caught here;
 * exceptions from below go straight to the caller.
 */
#include "updater/services/core_services.hpp"

#include <system_error>

#include "providers/configuration.hpp"
#include "core/errors.hpp"
#include "core/pdb.hpp"
#include "network/url_transport.hpp"
#include "sources/gtfs/gtfs_catalog.hpp"
#include "sources/jreast/jreast_route.hpp"
#include "sources/odpt/odpt_catalog.hpp"
#include "updater/core/hotsync.hpp"
#include "entries/route_entries.hpp"
#include "updater/core/state.hpp"
#include "updater/core/token_store.hpp"
#include "updater/core/automatic_update.hpp"
#include "updater/core/update_run.hpp"
#include "updater/platform/platform.hpp"

namespace kivanto::gui {
namespace {

// The transport of the task the calling worker runs: once the user cancels it, no further attempt
// starts and a backoff wait ends at once. Outside a task (the window's own thread) a plain one.
UrlTransport task_transport() {
  UrlTransportConfig config;
  // The lambdas keep a bare pointer to the task. That holds because each transport is a local of
  // the method using it and ends with the call.
  if (TaskControl* control = current_task()) {
    config.sleep = [control](double seconds) { control->pause(seconds); };
    config.cancelled = [control] { return control->cancelled(); };
  }
  return UrlTransport(std::move(config));
}

}  // namespace

// An empty directory selects the updater's usual one. Without a pause function the crawl delays
// are waited out on the task's control; a caller that passes its own decides how both delays in
// this class are spent.
CoreServices::CoreServices(std::filesystem::path directory, CatalogPause pause)
    : directory_(directory.empty() ? updater::state_directory() : std::move(directory)),
      pause_(pause ? std::move(pause) : [](TaskControl& control, int seconds) { control.wait(seconds); }) {}

std::filesystem::path CoreServices::state_directory() { return directory_; }

// Missing parents are created too, and a directory that already exists is no error.
void CoreServices::create_state_directory() { std::filesystem::create_directories(directory_); }

Document CoreServices::load_config_document() {
  return updater::load_config_document(updater::config_path(directory_));
}

// The user list is kept in the settings file, apart from the configuration document, so the two
// are loaded and saved separately.
std::vector<std::string> CoreServices::load_palm_users() {
  return updater::load_settings(updater::settings_path(directory_)).palm_users;
}

void CoreServices::save_config_document(const Document& document) {
  updater::save_config_document(document, updater::config_path(directory_));
}

// The settings are built from this list alone, so callers pass the complete selection and not just
// the changes.
void CoreServices::save_palm_users(const std::vector<std::string>& users) {
  updater::save_settings(updater::Settings{users}, updater::settings_path(directory_));
}

void CoreServices::validate_document(const Document& document) {
  // The configuration rules read the plain JSON form; relative paths count from the state
  // directory, as they will when the document is saved there.
  std::error_code ignored;
  // weakly_canonical also accepts a directory that has not been created yet. On an error it
  // returns an empty path, which is why the directory as given is the fallback.
  std::filesystem::path base = std::filesystem::weakly_canonical(directory_, ignored);
  if (base.empty()) base = directory_;
  // The parsed result is dropped, so a broken rule reaches the caller only as an exception.
  parse_config(Json(document), base);
}

void CoreServices::sync_challenge_opt_in(Document& document) { updater::sync_challenge_opt_in(document); }

std::vector<std::string> CoreServices::list_palm_users() {
  return updater::list_palm_users(updater::system_platform());
}

// The order of the pair matters to callers: first the names to offer, then the ones to tick.
std::pair<std::vector<std::string>, std::vector<std::string>> CoreServices::normalize_palm_user_selection(
    const std::vector<std::string>& available, const std::vector<std::string>& selected) {
  auto selection = updater::normalize_palm_user_selection(available, selected);
  return {std::move(selection.choices), std::move(selection.ticked)};
}

void CoreServices::save_odpt_token(const std::string& token) {
  updater::save_odpt_token(token, updater::system_platform());
}

std::optional<std::string> CoreServices::load_odpt_token() {
  return updater::load_odpt_token(updater::system_platform());
}

// Only the address of progress is stored, which is enough because the update runs to its end
// within this call.
UpdateOutcome CoreServices::perform_update(const GenerationProgress& progress) {
  updater::UpdateServices services;
  services.progress = &progress;
  return updater::perform_update(directory_, services);
}

std::filesystem::path CoreServices::install_automatic_update() { return updater::install_automatic_update(directory_); }

void CoreServices::remove_automatic_update() { updater::remove_automatic_update(); }

// An empty answer is passed on as it is and must be told apart from false: testing only whether
// the optional has a value would take false for installed.
std::optional<bool> CoreServices::automatic_update_installed() { return updater::automatic_update_installed(); }

std::vector<CatalogEntry> CoreServices::fetch_odpt_catalog(const std::string& mode, const std::string& api_base,
                                                           const std::string& operator_filter,
                                                           const std::optional<std::string>& token) {
  UrlTransport transport = task_transport();
  // The namespace prefix is needed here and in the methods like it: inside the class the plain
  // name finds the member and hides the free function.
  return kivanto::fetch_odpt_catalog(mode, api_base, operator_filter, token, transport);
}

CatalogEntry CoreServices::resolve_odpt_bus_catalog_entry(const CatalogEntry& entry, const std::string& api_base,
                                                          const std::optional<std::string>& token, int timeout) {
  UrlTransport transport = task_transport();
  return kivanto::resolve_odpt_bus_catalog_entry(entry, api_base, token, transport, timeout);
}

// Gives back positions instead of copies of the entries, so the caller must look them up in the
// same, unchanged list. The total travels separately because the rows are subject to the display
// limit.
std::pair<std::vector<std::size_t>, std::size_t> CoreServices::filter_catalog_entries(
    const std::vector<CatalogEntry>& entries, const std::string& query) {
  const CatalogFilterResult result = kivanto::filter_catalog_entries(entries, query, CATALOG_DISPLAY_LIMIT);
  std::vector<std::size_t> positions;
  positions.reserve(result.rows.size());
  for (const auto& row : result.rows) positions.push_back(row.first);
  return {std::move(positions), result.total};
}

Document CoreServices::route_from_catalog(const CatalogEntry& entry, const std::string& api_base,
                                          const std::optional<std::string>& license_class) {
  return updater::route_from_catalog(entry, api_base, license_class);
}

std::vector<CatalogEntry> CoreServices::fetch_gtfs_catalog_entries(const std::string& source, bool is_url,
                                                                   const std::optional<std::string>& token) {
  // The fetch below gets no is_url flag; the type assigned here, text or path, is what carries
  // that choice on.
  gtfs::GtfsSource feed;
  // The chosen file's name arrives as UTF-8; a plain narrow path would read it in the ANSI code
  // page on Windows and miss every file with a Japanese name.
  if (is_url)
    feed = source;
  else
    feed = updater::path_from_utf8(source);
  UrlTransport transport = task_transport();
  return kivanto::fetch_gtfs_catalog_entries(feed, transport, DEFAULT_TIMEOUT, token);
}

Document CoreServices::route_from_gtfs_catalog(const CatalogEntry& entry, const std::string& source, bool is_url,
                                               const std::optional<std::string>& license_class,
                                               const std::optional<updater::RepositoryFeedRef>& repository_feed,
                                               const std::optional<std::string>& odpt_dataset_url) {
  return updater::route_from_gtfs_catalog(entry, source, is_url, license_class, repository_feed, odpt_dataset_url);
}

// The prefecture is fixed here, so callers choose only the date.
std::vector<GtfsRepositoryFeed> CoreServices::discover_gtfs_repository_feeds(std::chrono::year_month_day target_date) {
  UrlTransport transport = task_transport();
  return kivanto::discover_gtfs_repository_feeds(target_date, transport, TOKYO_PREFECTURE);
}

std::vector<catalog::DatasetEntry> CoreServices::fetch_odpt_bus_datasets(const std::string& query) {
  UrlTransport transport = task_transport();
  return catalog::fetch_odpt_bus_datasets(query, 1, transport);
}

// For a worker that makes several catalogue requests of its own. resolve_odpt_bus_dataset brings
// its own pause, so that one needs no extra wait for its inner step.
void CoreServices::wait_for_catalog_crawl_delay(TaskControl& control) {
  pause_(control, catalog::CATALOG_CRAWL_DELAY_SECONDS);
}

// The first step is announced before any request. The callback waits out the crawl delay and only
// then announces the resource page, so the window goes on showing the dataset step during the
// wait. Capturing control by reference relies on the callback being used only while this call
// runs.
catalog::ResolvedFeed CoreServices::resolve_odpt_bus_dataset(const std::string& dataset_url,
                                                             std::chrono::year_month_day target_date,
                                                             TaskControl& control) {
  control.step("データセットページを取得中");
  UrlTransport transport = task_transport();
  return catalog::resolve_odpt_bus_dataset(dataset_url, target_date, transport, DEFAULT_TIMEOUT, [this, &control] {
    pause_(control, catalog::CATALOG_CRAWL_DELAY_SECONDS);
    control.step("リソースページを取得中");
  });
}

std::vector<jreast::StationEntry> CoreServices::fetch_jreast_station_entries(const std::string& query) {
  UrlTransport transport = task_transport();
  return jreast::fetch_jreast_station_entries(query, transport);
}

std::vector<jreast::RouteEntry> CoreServices::fetch_jreast_route_entries(const std::string& station_page_url) {
  UrlTransport transport = task_transport();
  return jreast::fetch_jreast_route_entries(station_page_url, transport);
}

// The values are matched by position, so their order must follow the fields of the target type;
// two swapped texts would still compile.
Document CoreServices::route_from_jreast(const jreast::RouteEntry& entry) {
  return updater::route_from_jreast({entry.station, entry.line, entry.direction, entry.station_page_url});
}

// The caller sets the timeout here, unlike the GTFS and dataset calls, which use DEFAULT_TIMEOUT.
std::pair<tokyometro::TimetablePdf, TokyoMetroPdfPeriod> CoreServices::preview_tokyometro_timetable(
    const std::string& numbering, std::chrono::year_month_day target_date, int timeout) {
  UrlTransport transport = task_transport();
  return kivanto::preview_tokyometro_timetable(numbering, directory_, target_date, transport, timeout);
}

// Works from a timetable already fetched and builds no transport. The direction must be one of
// that same timetable's, since line, station, numbering and address come from the one and the
// direction and its label from the other.
Document CoreServices::route_from_tokyometro(const tokyometro::TimetablePdf& timetable,
                                             const tokyometro::DirectionTimetable& direction) {
  return updater::route_from_tokyometro({timetable.line, timetable.station, timetable.numbering, timetable.source_url,
                                         direction.direction, direction.label});
}

}  // namespace kivanto::gui
