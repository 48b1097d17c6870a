#pragma once
// The setup window under test: an offscreen application, real state files in a temporary state
// directory, fake sources and a fake platform that can hold a worker until the test releases it,
// and dialogs that answer from a script and record every box.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"
#include "updater/services/core_services.hpp"
#include "updater/gui/dialogs.hpp"
#include "updater/gui/offscreen_screen.hpp"
#include "updater/gui/picker_window.hpp"
#include "updater/gui/setup_window.hpp"
#include "updater/gui/widgets.hpp"

namespace kivanto::gui::testing {

// The application object, made once, on the offscreen platform.
inline QApplication& application() {
  static QApplication* instance = [] {
    // A desktop's screen: the window opens at its own size, as it does where it fits.
    static const std::filesystem::path screen_file =
        std::filesystem::temp_directory_path() / ("kivanto_gui_screen_" + std::to_string(::getpid()) + ".json");
    use_offscreen_screen(1920, 1080, screen_file);
    // The real token store must never reach the keyring of the desktop the tests run on: its
    // session bus is out of reach, as on a machine without one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kivanto-tests-bus");
    qunsetenv("DISPLAY");
    static int argc = 1;
    static char name[] = "updater_gui_tests";
    static char* argv[] = {name, nullptr};
    auto* made = new QApplication(argc, argv);
    apply_japanese_font();
    return made;
  }();
  return *instance;
}

// Processes events until `done` holds; fails the test after a generous bound instead of hanging.
inline bool wait_until(const std::function<bool()>& done) {
  for (int round = 0; round < 3000; ++round) {
    if (done()) return true;
    QTest::qWait(10);
  }
  return done();
}

// Saves the window's state now and waits until it is on disk; false when it was not written.
inline bool save_and_wait(SetupWindow& window) {
  std::optional<bool> written;
  window.save_now([&written](bool result) { written = result; });
  wait_until([&written] { return written.has_value(); });
  return written.value_or(false);
}

// Waits until every save the window queued has ended.
inline bool saves_ended(const SetupWindow& window) {
  return wait_until([&window] { return window.saves_in_flight() == 0; });
}

// A gate a fake operation waits at until the test opens it.
class Gate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.wait(lock, [this] { return open_; });
    --waiting_;
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int waiting_ = 0;
};

class FakeServices : public CoreServices {
 public:
  explicit FakeServices(const std::filesystem::path& directory) : CoreServices(directory) {}

  // Platform.
  std::vector<std::string> palm_users;
  std::optional<std::string> palm_listing_failure;
  bool powershell_missing = false;  // as off Windows: the program cannot be started at all
  std::vector<std::string> list_palm_users() override {
    note_thread();
    if (powershell_missing) throw updater::ProcessStartError("powershell.exe: No such file or directory");
    if (palm_listing_failure) throw UpdaterError(*palm_listing_failure);
    return palm_users;
  }
  Gate update_gate;
  std::function<UpdateOutcome()> update = [] { return UpdateOutcome{}; };
  // Reports steps as a real build does, before the run passes the gate.
  std::function<void(const GenerationProgress&)> report_steps;
  int updates = 0;
  UpdateOutcome perform_update(const GenerationProgress& progress) override {
    if (report_steps) report_steps(progress);
    update_gate.pass();
    std::lock_guard lock(mutex);
    ++updates;
    return update();
  }
  // The stored token cannot be read (as when the credential store refuses); else the real one.
  std::optional<std::string> token_failure;
  // A working keyring in memory; without it the real store runs (and finds no Secret Service).
  bool keyring = false;
  std::optional<std::string> keyring_token;
  std::optional<std::string> load_odpt_token() override {
    if (token_failure) throw UpdaterError(*token_failure);
    if (keyring && keyring_token && qEnvironmentVariableIsEmpty("ODPT_CONSUMER_KEY")) return keyring_token;
    return CoreServices::load_odpt_token();
  }
  void save_odpt_token(const std::string& token) override {
    if (!keyring) return CoreServices::save_odpt_token(token);
    std::lock_guard lock(mutex);
    keyring_token = std::string(text::trim(token));
  }
  // Whether the Palm listing, the task and the token store ran on a worker.
  std::vector<bool> blocking_on_window_thread;
  void note_thread() {
    std::lock_guard lock(mutex);
    blocking_on_window_thread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
  }
  int installs = 0;
  int removals = 0;
  // Held at update_gate too.
  std::filesystem::path install_automatic_update() override {
    update_gate.pass();
    note_thread();
    ++installs;
    return state_directory() / "KivantoUpdater.exe";
  }
  void remove_automatic_update() override {
    note_thread();
    ++removals;
  }
  // What the task script answers about the nightly task (nothing: it cannot tell).
  std::optional<bool> task_installed;
  std::optional<bool> automatic_update_installed() override {
    note_thread();
    return task_installed;
  }

  // Saves, counted, then real.
  int document_saves = 0;
  // A failure of the next saves of the document, as a full disk gives.
  std::optional<std::string> save_failure;
  // Held at save_gate: a save being written while the window goes on.
  Gate save_gate;
  // Whether each save of the document and the users ran on the window's thread.
  std::vector<bool> saves_on_window_thread;
  void save_config_document(const Document& document) override {
    save_gate.pass();
    note_save_thread();
    {
      std::lock_guard lock(mutex);
      ++document_saves;
      if (save_failure) throw UpdaterError(*save_failure);
    }
    CoreServices::save_config_document(document);
  }
  void save_palm_users(const std::vector<std::string>& users) override {
    note_save_thread();
    CoreServices::save_palm_users(users);
  }
  void note_save_thread() {
    note_thread();
    std::lock_guard lock(mutex);
    saves_on_window_thread.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
  }

  // Sources.
  struct OdptRequest {
    std::string mode, api_base, operator_filter;
    std::optional<std::string> token;
  };
  std::mutex mutex;
  // A source operation listed here fails with the message, after it has been recorded: "odpt",
  // "gtfs", "repository", "datasets", "dataset", "stations", "lines", "preview".
  std::map<std::string, std::string> failures;
  void fail_if(const std::string& operation) {
    std::optional<std::string> message;
    {
      std::lock_guard lock(mutex);
      const auto found = failures.find(operation);
      if (found != failures.end()) message = found->second;
    }
    if (message) throw ProviderError(*message);
  }
  std::vector<OdptRequest> odpt_requests;
  std::vector<CatalogEntry> odpt_rows;
  Gate source_gate;
  std::vector<CatalogEntry> fetch_odpt_catalog(const std::string& mode, const std::string& api_base,
                                               const std::string& operator_filter,
                                               const std::optional<std::string>& token) override {
    {
      std::lock_guard lock(mutex);
      odpt_requests.push_back({mode, api_base, operator_filter, token});
    }
    source_gate.pass();
    fail_if("odpt");
    return odpt_rows;
  }
  struct Resolution {
    std::string station_id, api_base;
    std::optional<std::string> token;
    int timeout;
    bool on_window_thread;
  };
  std::vector<Resolution> resolutions_asked;
  std::function<CatalogEntry(const CatalogEntry&)> resolve = [](const CatalogEntry& entry) { return entry; };
  CatalogEntry resolve_odpt_bus_catalog_entry(const CatalogEntry& entry, const std::string& api_base,
                                              const std::optional<std::string>& token, int timeout) override {
    resolutions_asked.push_back({entry.station_id, api_base, token, timeout,
                                 QThread::currentThread() == QCoreApplication::instance()->thread()});
    return resolve(entry);
  }
  struct GtfsRequest {
    std::string source;
    bool is_url;
    std::optional<std::string> token;
  };
  std::vector<GtfsRequest> gtfs_requests;
  std::vector<CatalogEntry> gtfs_rows;
  std::vector<CatalogEntry> fetch_gtfs_catalog_entries(const std::string& source, bool is_url,
                                                       const std::optional<std::string>& token) override {
    {
      std::lock_guard lock(mutex);
      gtfs_requests.push_back({source, is_url, token});
    }
    source_gate.pass();
    fail_if("gtfs");
    return gtfs_rows;
  }

  std::vector<GtfsRepositoryFeed> repository_feeds;
  std::vector<std::chrono::year_month_day> repository_dates;
  std::vector<GtfsRepositoryFeed> discover_gtfs_repository_feeds(std::chrono::year_month_day target_date) override {
    {
      std::lock_guard lock(mutex);
      repository_dates.push_back(target_date);
    }
    source_gate.pass();
    fail_if("repository");
    return repository_feeds;
  }
  std::vector<std::string> dataset_queries;
  std::vector<catalog::DatasetEntry> datasets;
  std::vector<catalog::DatasetEntry> fetch_odpt_bus_datasets(const std::string& query) override {
    {
      std::lock_guard lock(mutex);
      dataset_queries.push_back(query);
    }
    source_gate.pass();
    fail_if("datasets");
    return datasets;
  }
  int crawl_delays = 0;
  // Whole seconds the crawl delay really waits (through the task's control, so a cancel ends it).
  int crawl_delay_seconds = 0;
  void wait_for_catalog_crawl_delay(TaskControl& control) override {
    {
      std::lock_guard lock(mutex);
      ++crawl_delays;
    }
    control.wait(crawl_delay_seconds);
  }
  catalog::ResolvedFeed resolved_feed;
  int resolutions = 0;
  std::vector<std::pair<std::string, std::chrono::year_month_day>> resolved_datasets;
  catalog::ResolvedFeed resolve_odpt_bus_dataset(const std::string& dataset_url,
                                                 std::chrono::year_month_day target_date, TaskControl&) override {
    {
      std::lock_guard lock(mutex);
      ++resolutions;
      resolved_datasets.emplace_back(dataset_url, target_date);
    }
    source_gate.pass();
    fail_if("dataset");
    return resolved_feed;
  }
  std::vector<std::string> station_queries;
  std::vector<jreast::StationEntry> stations;
  std::vector<jreast::StationEntry> fetch_jreast_station_entries(const std::string& query) override {
    {
      std::lock_guard lock(mutex);
      station_queries.push_back(query);
    }
    source_gate.pass();
    fail_if("stations");
    return stations;
  }
  std::vector<std::string> station_pages;
  std::vector<jreast::RouteEntry> jreast_routes;
  std::vector<jreast::RouteEntry> fetch_jreast_route_entries(const std::string& station_page_url) override {
    {
      std::lock_guard lock(mutex);
      station_pages.push_back(station_page_url);
    }
    source_gate.pass();
    fail_if("lines");
    return jreast_routes;
  }
  std::vector<std::string> previews;
  std::vector<int> preview_timeouts;
  std::pair<tokyometro::TimetablePdf, TokyoMetroPdfPeriod> preview;
  std::pair<tokyometro::TimetablePdf, TokyoMetroPdfPeriod> preview_tokyometro_timetable(const std::string& numbering,
                                                                                        std::chrono::year_month_day,
                                                                                        int timeout) override {
    {
      std::lock_guard lock(mutex);
      previews.push_back(numbering);
      preview_timeouts.push_back(timeout);
    }
    source_gate.pass();
    fail_if("preview");
    return preview;
  }
};

// One box the window showed.
struct Box {
  QString kind;  // "information", "error", "yes_no", "yes_no_cancel", "text", "file"
  QString title;
  QString text;
  QWidget* parent;
  QString initial;  // the prefilled text of a prompt
};

class ScriptedDialogs : public Dialogs {
 public:
  std::vector<Box> boxes;
  std::deque<Answer> answers;                  // for both kinds of question
  std::deque<std::optional<QString>> replies;  // for prompts and the file dialog

  void information(QWidget* parent, const QString& title, const QString& text) override {
    boxes.push_back({"information", title, text, parent, {}});
  }
  void error(QWidget* parent, const QString& title, const QString& text) override {
    boxes.push_back({"error", title, text, parent, {}});
  }
  // Recorded as an error box whose text is the lead sentence; the detail behind "詳細" apart.
  std::vector<QString> failure_details;
  void failure(QWidget* parent, const QString& title, const QString& lead, const QString& detail) override {
    boxes.push_back({"error", title, lead, parent, {}});
    failure_details.push_back(detail);
  }
  QString last_detail() const { return failure_details.empty() ? QString() : failure_details.back(); }
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override {
    boxes.push_back({"yes_no", title, text, parent, {}});
    return next_answer() == Answer::yes;
  }
  Answer ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) override {
    boxes.push_back({"yes_no_cancel", title, text, parent, {}});
    return next_answer();
  }
  std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& label, const QString& initial,
                                  bool) override {
    boxes.push_back({"text", title, label, parent, initial});
    return next_reply();
  }
  std::optional<QString> open_file(QWidget* parent, const QString& title, const QStringList& filters) override {
    boxes.push_back({"file", title, filters.join(";;"), parent, {}});
    return next_reply();
  }
  // The last box of a kind, or nothing.
  std::optional<Box> last(const QString& kind) const {
    for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) {
      if (it->kind == kind) return *it;
    }
    return std::nullopt;
  }

 private:
  Answer next_answer() {
    if (answers.empty()) throw std::logic_error("unexpected question");
    const Answer answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::optional<QString> next_reply() {
    if (replies.empty()) throw std::logic_error("unexpected prompt");
    auto reply = replies.front();
    replies.pop_front();
    return reply;
  }
};

// Runs `answer` on the modal dialog of type T as soon as one is open (it may open later, when a
// worker's result comes back).
template <class T>
void when_modal(std::function<void(T&)> answer) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    if (auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      answer(*dialog);
    }
  });
  timer->start();
}

// A button of `widget` by its text.
inline QPushButton* button(const QWidget& widget, const QString& text) {
  for (auto* candidate : widget.findChildren<QPushButton*>()) {
    if (candidate->text() == text) return candidate;
  }
  return nullptr;
}

// A csv route entry as the route editor saves one; `number` makes its station and file its own.
inline Document csv_route(int number, const char* policy = "personal_only") {
  Document route = Document::object();
  route["provider"] = "csv";
  route["mode"] = "rail";
  route["operator"] = "東急電鉄";
  route["line"] = "東横線";
  route["station"] = "駅" + std::to_string(number);
  route["direction"] = "横浜方面";
  route["path"] = "route" + std::to_string(number) + ".csv";
  route["publication_policy"] = policy;
  route["license_class"] = "local";
  route["source"] = "CSV";
  return route;
}

}  // namespace kivanto::gui::testing

namespace kivanto::gui::testing {

// The widgets of type T below `root`, found without the meta-object system.
template <class T>
std::vector<T*> widgets_of(const QWidget& root) {
  std::vector<T*> found;
  for (auto* child : root.findChildren<QWidget*>()) {
    if (auto* typed = dynamic_cast<T*>(child); typed != nullptr && child->isVisible()) found.push_back(typed);
  }
  return found;
}

// The open picker over `window` with that title, once it is there; null when it never comes or
// when `gave_up` holds first (a task that ended in a message box instead).
inline PickerWindow* picker_titled(const QWidget& window, const QString& title,
                                   const std::function<bool()>& gave_up = {}) {
  PickerWindow* found = nullptr;
  wait_until([&] {
    for (auto* picker : widgets_of<PickerWindow>(window)) {
      if (picker->windowTitle() == title) found = picker;
    }
    return found != nullptr || (gave_up && gave_up());
  });
  return found;
}

}  // namespace kivanto::gui::testing
