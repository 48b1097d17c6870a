#pragma once
// The setup window: the ordered route list (at most MAX_ROUTES, the Palm shows them in this order),
// the usage profile, the Palm users, the ODPT token, updates and automatic update. Every change of
// the route list or of the users is saved at once. Network reads and builds run on background
// threads and come back through the window's event loop; the window never waits for them.

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <map>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "builder/progress.hpp"
#include "updater/core/failure_text.hpp"
#include "updater/gui/background.hpp"
#include "updater/gui/config_watch.hpp"
#include "updater/gui/dialogs.hpp"
#include "updater/services/route_list.hpp"
#include "updater/services/services.hpp"
#include "updater/services/task_control.hpp"

class QComboBox;
class QLabel;
class QTreeWidget;

namespace kivanto::gui {

class LogWindow;
class PickerWindow;
class PreviewPanel;

inline constexpr const char* WINDOW_TITLE = "KivantoTokyo / キヴァント";

class SetupWindow : public QWidget {
 public:
  SetupWindow(SetupServices& services, Dialogs& dialogs);
  // Waits (bounded) for a save that is being written: it uses the services.
  ~SetupWindow() override;
  SetupWindow(const SetupWindow&) = delete;
  SetupWindow& operator=(const SetupWindow&) = delete;

  // Creates the state directory and loads the document and the settings; false after an error
  // box when loading fails. Throws when the directory cannot be created.
  bool start();

  // The document's route array, created empty if missing.
  Document& routes();
  void refresh_tree(std::optional<int> select_index);
  std::optional<int> selected_index() const;
  // Queues a save of the document and the Palm users as they are now; the files are written on a
  // worker, one save after the other. `then` runs on the window's thread when this state is on
  // disk (true), or when it could not be written or the file changed beside the window (false).
  void save_now(std::function<void(bool)> then = {});
  // Saves queued or being written.
  int saves_in_flight() const { return (save_running_ ? 1 : 0) + (queued_save_ ? 1 : 0); }
  std::optional<Document> manual_route(std::optional<int> existing);

  // Handlers of the buttons.
  void tokyo_metro_clicked();
  void toei_subway_clicked();
  void toei_bus_clicked();
  void jreast_clicked();
  void catalog_clicked();
  void odpt_bus_gtfs_clicked();
  void gtfs_repository_clicked();
  void gtfs_catalog_clicked();
  void add_manual();
  void edit_selected();
  void delete_selected();
  void move(int step);
  void select_users();
  void set_token();
  void update_clicked();
  void install_task();
  void remove_task();
  // "ログを開く": the end of the update log in a window of its own; nothing after a box when
  // there is no log yet or it cannot be read.
  LogWindow* open_log();
  // "キャンセル" beside the status line: every running source task is given up, its result
  // dropped when it comes; an update run is not one of them (its database is replaced whole
  // or not at all, and its log entry tells what happened).
  void cancel_tasks();

  // Inner steps of the ODPT and GTFS flows.
  void start_odpt_catalog(const std::string& mode, const std::string& api_base, const std::string& license_class,
                          const std::string& operator_id);
  PickerWindow* choose_catalog(std::vector<CatalogEntry> entries, const std::string& api_base,
                               const std::string& license_class, const std::optional<std::string>& token);
  struct GtfsChoice {
    std::string source;
    bool is_url = false;
    std::optional<std::string> license_class;
    std::optional<updater::RepositoryFeedRef> repository;
    std::optional<std::string> odpt_dataset_url;
  };
  PickerWindow* choose_gtfs_catalog(std::vector<CatalogEntry> entries, const GtfsChoice& choice);
  PickerWindow* choose_gtfs_repository_feed(std::vector<GtfsRepositoryFeed> feeds,
                                            std::chrono::year_month_day target_date);
  PickerWindow* choose_odpt_bus_dataset(std::vector<catalog::DatasetEntry> entries,
                                        std::chrono::year_month_day target_date);
  PickerWindow* choose_jreast_station(std::vector<jreast::StationEntry> entries);
  PickerWindow* choose_jreast_route(std::vector<jreast::RouteEntry> entries);
  // The Tokyo Metro PDF task for a checked station numbering, then the direction picker.
  void start_tokyometro_preview(const std::string& numbering);
  PickerWindow* choose_tokyometro_direction(tokyometro::TimetablePdf timetable, const TokyoMetroPdfPeriod& period);

  // For the tests and the render tool.
  const Document& document() const { return document_; }
  const std::vector<std::string>& selected_users() const { return selected_users_; }
  QString status_text() const;
  QTreeWidget* route_table() const { return table_; }
  QComboBox* profile_box() const { return profile_; }
  QLabel* users_label() const { return users_label_; }
  QPushButton* update_button() const { return update_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }
  int running_tasks() const { return running_tasks_ + saves_in_flight(); }
  // Results of cancelled tasks that came back and were thrown away.
  int dropped_results() const { return dropped_results_; }

  // --- What a user of a desktop program expects (setup_window_extras.cpp) ---
  // A failure box with its lead sentence and detail; the failing route's row is selected.
  void show_failure(const QString& title, const updater::FailureText& text);
  // "元に戻す" / Ctrl+Z: the last deletion is undone (one level) and saved.
  void undo_delete();
  // Refuses "public" while routes that need "personal" are listed (a box naming them); true
  // when `value` may stay chosen.
  bool profile_allowed(const QString& value);
  // The status line of a running update for one reported step.
  void show_update_step(const GenerationStep& step);
  // A source button: brings its open picker forward, or does nothing while its fetch runs, or
  // starts `handler`.
  void source_clicked(const QString& source, const std::function<void()>& handler);
  // Open pickers of a source button.
  std::vector<PickerWindow*> pickers_of(const QString& source) const;
  // Reads the last written database on a worker and shows it in the preview.
  void reload_preview();
  // Reads the end of the log on a worker and shows the last update's time and outcome.
  void reload_last_update();
  // "KivantoTokyoについて"
  void show_about();
  // A feed whose service ended before `today` is refused with a box over `over`; one that ends
  // within two weeks is let through after a warning.
  bool feed_may_be_added(QWidget* over, const QString& title, std::optional<std::chrono::year_month_day> valid_to,
                         std::chrono::year_month_day today);
  PreviewPanel* preview_panel() const { return preview_; }
  QPushButton* undo_button() const { return undo_button_; }
  QLabel* last_update_label() const { return last_update_; }
  QLabel* automatic_update_label() const { return automatic_update_; }
  // "自動更新: 設定済み" / "未設定" / "不明"
  void show_automatic_update_state(std::optional<bool> installed);
  const std::vector<QPushButton*>& selection_buttons() const { return selection_buttons_; }
  // The size the window opens at on a screen whose free area is `available` (logical pixels).
  static QSize opening_size(const QSize& available);

 protected:
  // Closing while tasks run gives them up as "キャンセル" does and closes without asking; the saves
  // still queued are written first (waited for up to 10 s).
  void closeEvent(QCloseEvent* event) override;

 private:
  void build();
  // The configuration as it is on disk now replaces the window's copy, with a box saying so.
  void reload_config();
  void set_status(const QString& text);
  void show_users();
  QString profile_value() const;
  // The route limit over `over`: true (after the box) when the list is full.
  bool route_limit_reached(QWidget* over);
  // Steps 4 to 6 of accepting a picker's choice.
  bool accept_entry(PickerWindow& picker, Document entry, const QString& failure_title,
                    const std::function<void(Document&)>& adjust_candidate, bool sync_challenge);
  void append_route(Document entry);

  // A background task with its status texts; a failure shows an error box over the main window.
  // While it runs, the steps it reports follow the starting text in the status line, and it can
  // be cancelled; a cancelled task's result or failure is dropped unseen.
  template <class Result>
  void run_task(const QString& start, const QString& success, const QString& failure, const QString& error_title,
                std::function<Result(TaskControl&)> work, std::function<void(Result)> then,
                QPointer<QWidget> error_over = {}) {
    set_status(start);
    std::shared_ptr<TaskControl> control = begin_task(start);
    const QString source = source_of(*control);
    run_in_background<Result>(
        this,
        [control, work = std::move(work)] {
          control->check();
          // The services below hand the task's cancel on to their fetches.
          CurrentTask running(*control);
          return work(*control);
        },
        [this, control, source, success, then = std::move(then)](Result result) {
          if (!end_task(*control)) return;
          set_status(success);
          then(std::move(result));
          tag_new_pickers(source);
        },
        [this, control, failure, error_title, error_over](const std::string& message) {
          if (!end_task(*control)) return;
          set_status(failure);
          dialogs_.error(error_over ? error_over.data() : this, error_title, QString::fromStdString(message));
        });
  }
  // Work that must not be given up half-way (the scheduled task, the token store): on a worker,
  // not cancellable, `button` (if any) disabled until it is done.
  template <class Result>
  void run_uncancellable(const QString& start, QPushButton* button, std::function<Result()> work,
                         std::function<void(Result)> then, std::function<void(const std::string&)> failed) {
    set_status(start);
    if (button != nullptr) button->setEnabled(false);
    ++running_tasks_;
    QPointer<QPushButton> guard(button);
    run_in_background<Result>(
        this, std::move(work),
        [this, guard, then = std::move(then)](Result result) {
          --running_tasks_;
          if (guard) guard->setEnabled(true);
          then(std::move(result));
        },
        [this, guard, failed = std::move(failed)](const std::string& message) {
          --running_tasks_;
          if (guard) guard->setEnabled(true);
          failed(message);
        });
  }
  // Reads the stored token on a worker (the store may wait on the system), then goes on with it
  // on the window's thread; a failed read is shown and ends the flow.
  void with_stored_token(std::function<void(std::optional<std::string>)> next);
  // Registers a cancellable task whose steps extend `start` in the status line.
  std::shared_ptr<TaskControl> begin_task(const QString& start);
  // The source button a task was started for (empty for none).
  QString source_of(const TaskControl& control) const;
  // The source of the picker whose action is running, if any.
  QString acting_picker_source() const;
  // False, counting a dropped result, when the task was cancelled.
  bool end_task(const TaskControl& control);
  void show_cancel_button();
  void show_task_texts();

  SetupServices& services_;
  Dialogs& dialogs_;
  Document document_;
  RouteList route_list_{document_};
  // Shared with the save being written, which compares and remembers the file on its worker.
  std::shared_ptr<ConfigFileWatch> config_watch_;
  struct SaveSnapshot {
    Document document;
    std::vector<std::string> users;
    std::vector<std::function<void(bool)>> waiting;  // flows to go on with once it is on disk
  };
  // Tells a waiting destructor that the worker no longer uses the services.
  struct SaveWork {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  void start_save(SaveSnapshot snapshot);
  void save_ended();
  bool save_running_ = false;
  std::optional<SaveSnapshot> queued_save_;  // the newest state not yet started; replaced by a newer one
  std::shared_ptr<SaveWork> running_save_;
  std::function<void()> saves_idle_;  // the close waits for this
  bool closing_ = false;
  void update_after_save();
  void install_after_save();
  std::vector<std::string> selected_users_;
  int running_tasks_ = 0;
  int dropped_results_ = 0;
  std::vector<std::shared_ptr<TaskControl>> cancellable_;
  // The status text of each running cancellable task.
  std::map<const TaskControl*, QString> task_texts_;

  QTreeWidget* table_ = nullptr;
  QComboBox* profile_ = nullptr;
  QLabel* users_label_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* update_button_ = nullptr;
  QPushButton* install_button_ = nullptr;
  QPushButton* remove_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;

  // setup_window_extras.cpp
  void build_extras();
  void fit_to_screen();
  void update_selection_buttons();
  void show_preview_of_selection();
  void tick_retry();
  void end_update_steps();
  void follow_log();
  // Rows whose timetable, as the last update fetched it, ends within two weeks: "⚠" after the
  // number and the date in its tooltip (RouteList::rows).
  void mark_ending_routes();
  // "\n#2 の時刻表は2027-01-10まで" for each of them, after an update.
  QString ending_routes_note();
  bool log_reading_ = false;  // a worker is reading the log for an open log window
  void tag_new_pickers(const QString& source);
  PreviewPanel* preview_ = nullptr;
  QPushButton* undo_button_ = nullptr;
  QLabel* last_update_ = nullptr;
  QLabel* automatic_update_ = nullptr;
  std::vector<QPushButton*> selection_buttons_;
  QString source_starting_;  // the source button whose click is being handled
  std::vector<std::pair<std::shared_ptr<TaskControl>, QString>> source_tasks_;
  QString update_step_;  // the update's current step in the status line
  int retry_attempt_ = 0;
  int retry_max_ = 0;
  std::chrono::steady_clock::time_point retry_until_;
  class QTimer* retry_timer_ = nullptr;
  class QTimer* log_timer_ = nullptr;
};

// The status line of a running task: its starting text and the step it is in.
QString task_step_text(const QString& start, const QString& step);
// The same during a wait between two requests.
QString task_wait_text(const QString& start, int seconds_left);

// YYYY-MM-DD.
QString date_text(std::chrono::year_month_day date);

// A Tokyo Metro station numbering as typed, normalised as the command line does it
// (tokyometro::normalize_typed_numbering).
QString normalize_numbering(const QString& typed);

// Where "ODPT token設定" put the token, in the status line.
QString token_saved_message();

// "登録できるのは最大%d件です"
QString route_limit_message();

// Builds and runs the window with the real services; the process exit status (0 after the
// window is closed, 1 when the start-up fails).
int show_setup_window(int argc, char** argv);

// The same with the given services and dialogs, inside an existing application object.
int show_setup_window(SetupServices& services, Dialogs& dialogs);

}  // namespace kivanto::gui
