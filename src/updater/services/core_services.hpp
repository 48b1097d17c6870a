/*
 * Declares the concrete class behind the SetupServices interface, so the window can hold it or a
 * fake through the same base type. An object holds just a directory and a pause function, both
 * fixed at construction; everything else travels through arguments and return values. The picker
 * calls form chains: a fetch, discover, resolve or preview call gives entries or a parsed
 * timetable, and a route_from_* call turns the chosen one into a Document for the route list.
 * Workers may call in at the same time, so a new member that a call changes would need its own
 * guard.
 */
#pragma once
// The real services of the setup window: the updater's core for the state directory, the token,
// the Palm users and the update runs, and the sources for the pickers.

#include <filesystem>
#include <functional>

#include "updater/services/services.hpp"

namespace kivanto::gui {

class CoreServices : public SetupServices {
 public:
  // How a catalogue wait of `seconds` is spent on a worker; by default through the task's
  // control, so that a cancel ends it at once. Tests that read a real catalogue page by page
  // pass one that does not sleep.
  using CatalogPause = std::function<void(TaskControl& control, int seconds)>;

  // `directory` is the state directory; empty means the running user's.
  explicit CoreServices(std::filesystem::path directory = {}, CatalogPause pause = {});

  std::filesystem::path state_directory() override;
  void create_state_directory() override;
  Document load_config_document() override;
  std::vector<std::string> load_palm_users() override;
  void save_config_document(const Document& document) override;
  void save_palm_users(const std::vector<std::string>& users) override;
  void validate_document(const Document& document) override;
  // Takes the document by mutable reference, so any change lands in the caller's own copy;
  // validate_document can only accept its argument or throw.
  void sync_challenge_opt_in(Document& document) override;

  std::vector<std::string> list_palm_users() override;
  std::pair<std::vector<std::string>, std::vector<std::string>> normalize_palm_user_selection(
      const std::vector<std::string>& available, const std::vector<std::string>& selected) override;
  void save_odpt_token(const std::string& token) override;
  std::optional<std::string> load_odpt_token() override;
  // Blocks the worker until the run ends, and `progress` is called on that worker, so the callback
  // must pass its news on to the window's thread.
  UpdateOutcome perform_update(const GenerationProgress& progress) override;
  std::filesystem::path install_automatic_update() override;
  void remove_automatic_update() override;
  // The interface gives this call a default body, so dropping the override would still compile and
  // the answer would be nullopt, "cannot be told", every time.
  std::optional<bool> automatic_update_installed() override;

  std::vector<CatalogEntry> fetch_odpt_catalog(const std::string& mode, const std::string& api_base,
                                               const std::string& operator_filter,
                                               const std::optional<std::string>& token) override;
  CatalogEntry resolve_odpt_bus_catalog_entry(const CatalogEntry& entry, const std::string& api_base,
                                              const std::optional<std::string>& token, int timeout) override;
  // The positions refer to `entries` as passed in and go stale once that vector is reordered or
  // replaced. The second number can exceed the length of the list, which tells the caller that
  // matches were left out.
  std::pair<std::vector<std::size_t>, std::size_t> filter_catalog_entries(const std::vector<CatalogEntry>& entries,
                                                                          const std::string& query) override;
  Document route_from_catalog(const CatalogEntry& entry, const std::string& api_base,
                              const std::optional<std::string>& license_class) override;
  std::vector<CatalogEntry> fetch_gtfs_catalog_entries(const std::string& source, bool is_url,
                                                       const std::optional<std::string>& token) override;
  Document route_from_gtfs_catalog(const CatalogEntry& entry, const std::string& source, bool is_url,
                                   const std::optional<std::string>& license_class,
                                   const std::optional<updater::RepositoryFeedRef>& repository_feed,
                                   const std::optional<std::string>& odpt_dataset_url) override;
  std::vector<GtfsRepositoryFeed> discover_gtfs_repository_feeds(std::chrono::year_month_day target_date) override;
  std::vector<catalog::DatasetEntry> fetch_odpt_bus_datasets(const std::string& query) override;
  // A cancel leaves this call as TaskCancelled, so a request placed after it in the worker is
  // never sent.
  void wait_for_catalog_crawl_delay(TaskControl& control) override;
  catalog::ResolvedFeed resolve_odpt_bus_dataset(const std::string& dataset_url,
                                                 std::chrono::year_month_day target_date,
                                                 TaskControl& control) override;
  std::vector<jreast::StationEntry> fetch_jreast_station_entries(const std::string& query) override;
  std::vector<jreast::RouteEntry> fetch_jreast_route_entries(const std::string& station_page_url) override;
  Document route_from_jreast(const jreast::RouteEntry& entry) override;
  std::pair<tokyometro::TimetablePdf, TokyoMetroPdfPeriod> preview_tokyometro_timetable(
      const std::string& numbering, std::chrono::year_month_day target_date, int timeout) override;
  Document route_from_tokyometro(const tokyometro::TimetablePdf& timetable,
                                 const tokyometro::DirectionTimetable& direction) override;

 private:
  std::filesystem::path directory_;
  // Workers that wait on the catalogue can overlap, so a function given here must bear being
  // called from several threads at once.
  CatalogPause pause_;
};

}  // namespace kivanto::gui
