#pragma once
// Everything the setup window asks of the rest of the system: the state files, the platform
// (token store, Palm users, update runs, the scheduled task) and the sources behind the pickers.
// The window only ever talks to this interface, so the tests can put fake sources and a fake
// platform behind it while the state files stay real; CoreServices is the real one.
//
// Which calls may run at once. The window calls on two kinds of thread: its own, and the workers
// of its background tasks, several of which run at the same time.
// - On the window's thread only, and never overlapping each other: create_state_directory,
//   load_config_document and load_palm_users (small reads), validate_document,
//   sync_challenge_opt_in, normalize_palm_user_selection, filter_catalog_entries and the
//   route_from_* conversions (no input or output at all). Any worker call may run meanwhile.
// - On workers, and free to overlap each other and the window's calls: every call that may wait
//   (the network, PowerShell, the credential store, the crawl delay, a build): list_palm_users,
//   save_odpt_token, load_odpt_token, automatic_update_installed, fetch_*, discover_*,
//   resolve_*, wait_for_catalog_crawl_delay and preview_tokyometro_timetable. Sources that share a
//   cache on disk (Tokyo Metro's, with the builder) replace its files whole.
// - On a worker, one at a time: save_config_document and save_palm_users (the window queues its
//   saves, one after the other; each file is replaced whole, so a build reading it meanwhile sees
//   the old or the new document); perform_update (the window runs one at a time and the update
//   lock refuses a second run of any process at once); install_automatic_update, and
//   remove_automatic_update, each (its button is disabled while it runs; an install and a
//   removal may overlap, and the task script sees them in the order they reach it).
// - state_directory: any thread, any time.
// An implementation therefore keeps no state that a call changes, or guards it itself;
// CoreServices keeps only what its constructor set.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builder/progress.hpp"
#include "core/catalog_entry.hpp"
#include "core/pdb.hpp"
#include "sources/gtfs_repository/gtfs_repository.hpp"
#include "sources/jreast/jreast_pages.hpp"
#include "sources/odpt_catalogue/feed_resolution.hpp"
#include "sources/tokyometro/tokyometro_route.hpp"
#include "entries/route_entries.hpp"
#include "updater/core/state.hpp"
#include "updater/core/update_run.hpp"
#include "updater/services/task_control.hpp"

namespace kivanto::gui {

// The configuration document as the window edits it: members kept in file order.
using Document = updater::ConfigDocument;

// What one update run reports back to the window.
using UpdateOutcome = updater::UpdateSummary;

class SetupServices {
 public:
  virtual ~SetupServices() = default;

  // State directory and its files. Failures are UpdaterError with a message for the user.
  virtual std::filesystem::path state_directory() = 0;
  virtual void create_state_directory() = 0;
  virtual Document load_config_document() = 0;
  virtual std::vector<std::string> load_palm_users() = 0;
  virtual void save_config_document(const Document& document) = 0;
  virtual void save_palm_users(const std::vector<std::string>& users) = 0;
  // The configuration rules, relative paths taken from the state directory; throws with the
  // rule's message.
  virtual void validate_document(const Document& document) = 0;
  virtual void sync_challenge_opt_in(Document& document) = 0;

  // Platform. Blocking; the window decides on which thread each runs.
  virtual std::vector<std::string> list_palm_users() = 0;
  virtual std::pair<std::vector<std::string>, std::vector<std::string>> normalize_palm_user_selection(
      const std::vector<std::string>& available, const std::vector<std::string>& selected) = 0;
  virtual void save_odpt_token(const std::string& token) = 0;
  virtual std::optional<std::string> load_odpt_token() = 0;
  // Reports the build's steps to `progress` on the worker that runs it.
  virtual UpdateOutcome perform_update(const GenerationProgress& progress) = 0;
  virtual std::filesystem::path install_automatic_update() = 0;
  virtual void remove_automatic_update() = 0;
  // Whether the nightly task is installed; nothing when that cannot be told. Blocking.
  virtual std::optional<bool> automatic_update_installed() { return std::nullopt; }

  // ODPT API route catalogue.
  virtual std::vector<CatalogEntry> fetch_odpt_catalog(const std::string& mode, const std::string& api_base,
                                                       const std::string& operator_filter,
                                                       const std::optional<std::string>& token) = 0;
  virtual CatalogEntry resolve_odpt_bus_catalog_entry(const CatalogEntry& entry, const std::string& api_base,
                                                      const std::optional<std::string>& token, int timeout) = 0;
  // (position in `entries`, matching rows shown) and the number of all matches.
  virtual std::pair<std::vector<std::size_t>, std::size_t> filter_catalog_entries(
      const std::vector<CatalogEntry>& entries, const std::string& query) = 0;
  virtual Document route_from_catalog(const CatalogEntry& entry, const std::string& api_base,
                                      const std::optional<std::string>& license_class) = 0;

  // GTFS feeds.
  virtual std::vector<CatalogEntry> fetch_gtfs_catalog_entries(const std::string& source, bool is_url,
                                                               const std::optional<std::string>& token) = 0;
  virtual Document route_from_gtfs_catalog(const CatalogEntry& entry, const std::string& source, bool is_url,
                                           const std::optional<std::string>& license_class,
                                           const std::optional<updater::RepositoryFeedRef>& repository_feed,
                                           const std::optional<std::string>& odpt_dataset_url) = 0;

  // GTFS Data Repository: the open feeds of Tokyo valid on the date.
  virtual std::vector<GtfsRepositoryFeed> discover_gtfs_repository_feeds(std::chrono::year_month_day target_date) = 0;

  // ODPT data catalogue: bus datasets by search text, and one dataset's current feed.
  virtual std::vector<catalog::DatasetEntry> fetch_odpt_bus_datasets(const std::string& query) = 0;
  // The crawl delay and the wait between a dataset's two pages end early when `control` is
  // cancelled (TaskCancelled).
  virtual void wait_for_catalog_crawl_delay(TaskControl& control) = 0;
  virtual catalog::ResolvedFeed resolve_odpt_bus_dataset(const std::string& dataset_url,
                                                         std::chrono::year_month_day target_date,
                                                         TaskControl& control) = 0;

  // JR East timetable site.
  virtual std::vector<jreast::StationEntry> fetch_jreast_station_entries(const std::string& query) = 0;
  virtual std::vector<jreast::RouteEntry> fetch_jreast_route_entries(const std::string& station_page_url) = 0;
  virtual Document route_from_jreast(const jreast::RouteEntry& entry) = 0;

  // Tokyo Metro printable timetables: the current edition's PDF of a station, parsed; the state
  // directory is the cache root, shared with the builder's runs.
  virtual std::pair<tokyometro::TimetablePdf, TokyoMetroPdfPeriod> preview_tokyometro_timetable(
      const std::string& numbering, std::chrono::year_month_day target_date, int timeout) = 0;
  virtual Document route_from_tokyometro(const tokyometro::TimetablePdf& timetable,
                                         const tokyometro::DirectionTimetable& direction) = 0;
};

}  // namespace kivanto::gui
