#pragma once
// The setup window: the ordered route list (at most MAX_ROUTES, the Palm shows them in this order),
// the usage profile, the Palm users, the ODPT token, updates and automatic update. Every change of
// the route list or of the users is saved at once. Network reads and builds run on background
// threads and come back through the window's event loop; the window never waits for them.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "updater/gui/background.hpp"
#include "updater/gui/dialogs.hpp"
#include "updater/gui/services.hpp"
#include "updater/gui/task_control.hpp"

class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace kivanto::gui {

class LogWindow;
class PickerWindow;

inline constexpr const char* WINDOW_TITLE = "KivantoTokyo / キヴァント";

class SetupWindow : public QWidget {
 public:
  SetupWindow(SetupServices& services, Dialogs& dialogs);

  // Creates the state directory and loads the document and the settings; false after an error
  // box when loading fails. Throws when the directory cannot be created.
  bool start();

  // The document's route array, created empty if missing.
  Document& routes();
  void refresh_tree(std::optional<int> select_index);
  std::optional<int> selected_index() const;
  bool save_now();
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
  int running_tasks() const { return running_tasks_; }
  // Results of cancelled tasks that came back and were thrown away.
  int dropped_results() const { return dropped_results_; }

 protected:
  // Closing while tasks run gives them up as "キャンセル" does and closes without asking.
  void closeEvent(QCloseEvent* event) override;

 private:
  void build();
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
                std::function<Result(TaskControl&)> work, std::function<void(Result)> then) {
    set_status(start);
    std::shared_ptr<TaskControl> control = begin_task(start);
    run_in_background<Result>(
        this, [control, work = std::move(work)] {
          control->check();
          return work(*control);
        },
        [this, control, success, then = std::move(then)](Result result) {
          if (!end_task(*control)) return;
          set_status(success);
          then(std::move(result));
        },
        [this, control, failure, error_title](const std::string& message) {
          if (!end_task(*control)) return;
          set_status(failure);
          dialogs_.error(this, error_title, QString::fromStdString(message));
        });
  }
  // Registers a cancellable task whose steps extend `start` in the status line.
  std::shared_ptr<TaskControl> begin_task(const QString& start);
  // False, counting a dropped result, when the task was cancelled.
  bool end_task(const TaskControl& control);
  void show_cancel_button();

  SetupServices& services_;
  Dialogs& dialogs_;
  Document document_;
  std::vector<std::string> selected_users_;
  int running_tasks_ = 0;
  int dropped_results_ = 0;
  std::vector<std::shared_ptr<TaskControl>> cancellable_;

  QTreeWidget* table_ = nullptr;
  QComboBox* profile_ = nullptr;
  QLabel* users_label_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* update_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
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

// "登録できるのは最大%d件です"
QString route_limit_message();

// Builds and runs the window with the real services; the process exit status (0 after the
// window is closed, 1 when the start-up fails).
int show_setup_window(int argc, char** argv);

// The same with the given services and dialogs, inside an existing application object.
int show_setup_window(SetupServices& services, Dialogs& dialogs);

}  // namespace kivanto::gui
