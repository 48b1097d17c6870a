// The parts of the setup window that make it behave as a desktop program is expected to: failure
// boxes that name the route, the update's progress in the status line, the Palm preview beside
// the table, the keys, one-level undo of a deletion, the profile guard, a second click on a
// source button, the opening size, the last update's outcome and the about box.

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QGuiApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>

#include "core/payload.hpp"
#include "core/pdb.hpp"
#include "updater/core/feed_validity.hpp"
#include "updater/core/palm_preview.hpp"
#include "updater/core/progress_text.hpp"
#include "updater/core/update_status.hpp"
#include "updater/gui/log_view.hpp"
#include "updater/gui/picker_window.hpp"
#include "updater/gui/preview_panel.hpp"
#include "updater/gui/setup_window.hpp"

namespace kivanto::gui {
namespace {

// The size the window asks for where it fits, and the smallest it may become.
constexpr int OPENING_WIDTH = 980;
constexpr int OPENING_HEIGHT = 700;
// What the frame adds around the window on the usual desktops (title bar and borders).
constexpr int FRAME_WIDTH = 16;
constexpr int FRAME_HEIGHT = 40;
// How often an open log window looks at the file again.
constexpr int LOG_FOLLOW_MILLISECONDS = 1000;

}  // namespace

QSize SetupWindow::opening_size(const QSize& available) {
  return {std::min(OPENING_WIDTH, available.width()), std::min(OPENING_HEIGHT, available.height())};
}

void SetupWindow::fit_to_screen() {
  QScreen* screen_now = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
  if (screen_now == nullptr) return;
  const QSize available = screen_now->availableGeometry().size() - QSize(FRAME_WIDTH, FRAME_HEIGHT);
  // On a small screen the smallest size gives way too, so nothing lies beyond the screen's edge;
  // the route table is what yields first (its minimum is only a few rows).
  setMinimumSize(std::min(minimumWidth(), available.width()), std::min(minimumHeight(), available.height()));
  resize(opening_size(available));
}

void SetupWindow::build_extras() {
  // Delete on the table deletes the selected route; Ctrl+Z anywhere in the window undoes.
  auto* remove = new QShortcut(QKeySequence::Delete, table_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(remove, &QShortcut::activated, this, [this] { delete_selected(); });
  auto* undo = new QShortcut(QKeySequence::Undo, this, nullptr, nullptr, Qt::WindowShortcut);
  connect(undo, &QShortcut::activated, this, [this] { undo_delete(); });
  connect(table_, &QTreeWidget::itemSelectionChanged, this, [this] {
    update_selection_buttons();
    show_preview_of_selection();
  });
  retry_timer_ = new QTimer(this);
  retry_timer_->setInterval(1000);
  connect(retry_timer_, &QTimer::timeout, this, [this] { tick_retry(); });
  // An open log window follows the file, whoever writes to it (also the scheduled run).
  log_timer_ = new QTimer(this);
  log_timer_->setInterval(LOG_FOLLOW_MILLISECONDS);
  connect(log_timer_, &QTimer::timeout, this, [this] { follow_log(); });
  log_timer_->start();

  last_update_ = new QLabel(this);
  last_update_->setObjectName(QStringLiteral("last_update"));
  last_update_->setText(QStringLiteral("前回の更新: なし"));
  // At the right of the status line, before "キャンセル": no row of its own, no height taken.
  auto* outer = qobject_cast<QBoxLayout*>(layout());
  QLayoutItem* last = outer != nullptr && outer->count() > 0 ? outer->itemAt(outer->count() - 1) : nullptr;
  automatic_update_ = new QLabel(QStringLiteral("自動更新: 確認中..."), this);
  automatic_update_->setObjectName(QStringLiteral("automatic_update"));
  if (auto* status_row = last != nullptr ? qobject_cast<QBoxLayout*>(last->layout()) : nullptr) {
    status_row->insertWidget(status_row->count() - 1, last_update_);
    status_row->insertSpacing(status_row->count() - 1, 12);
    status_row->insertWidget(status_row->count() - 1, automatic_update_);
    status_row->insertSpacing(status_row->count() - 1, 8);
  }
  // The task script is a PowerShell run: asked on a worker, answered when it is done.
  SetupServices* services = &services_;
  run_in_background<std::optional<bool>>(
      this, [services] { return services->automatic_update_installed(); },
      [this](std::optional<bool> installed) { show_automatic_update_state(installed); },
      [this](const std::string&) { show_automatic_update_state(std::nullopt); });
  update_selection_buttons();
  reload_preview();
  reload_last_update();
}

void SetupWindow::follow_log() {
  std::vector<LogWindow*> open;
  for (QObject* child : children()) {
    if (auto* log = dynamic_cast<LogWindow*>(child); log != nullptr && log->isVisible()) open.push_back(log);
  }
  if (open.empty() || log_reading_) return;
  log_reading_ = true;
  const std::filesystem::path log = updater::log_path(services_.state_directory());
  run_in_background<std::optional<std::string>>(
      this, [log] { return recent_log_text(log); },
      [this](std::optional<std::string> text) {
        log_reading_ = false;
        if (!text) return;
        const QString now = QString::fromStdString(*text);
        for (QObject* child : children()) {
          auto* window = dynamic_cast<LogWindow*>(child);
          if (window == nullptr || window->text_view()->toPlainText() == now) continue;
          QScrollBar* bar = window->text_view()->verticalScrollBar();
          // Someone reading further up keeps the place; at the end, the view stays at the end.
          const bool at_end = bar->value() >= bar->maximum();
          const int kept = bar->value();
          window->text_view()->setPlainText(now);
          bar->setValue(at_end ? bar->maximum() : kept);
        }
        reload_last_update();
      },
      [this](const std::string&) { log_reading_ = false; });
}

void SetupWindow::mark_ending_routes() {
  if (table_ == nullptr) return;
  const std::vector<RouteRow> rows = route_list_.rows(tokyo_today());
  for (int row = 0; row < table_->topLevelItemCount() && static_cast<std::size_t>(row) < rows.size(); ++row) {
    const RouteRow& shown = rows[static_cast<std::size_t>(row)];
    if (shown.number_tooltip.empty()) continue;
    QTreeWidgetItem* item = table_->topLevelItem(row);
    item->setText(0, QString::fromStdString(shown.cells[0]));
    item->setToolTip(0, QString::fromStdString(shown.number_tooltip));
  }
}

QString SetupWindow::ending_routes_note() {
  mark_ending_routes();
  QStringList notes;
  for (const std::string& note : route_list_.ending_notes(tokyo_today())) notes << QString::fromStdString(note);
  return notes.isEmpty() ? QString() : QStringLiteral("\n\n") + notes.join(QLatin1Char('\n'));
}

void SetupWindow::show_automatic_update_state(std::optional<bool> installed) {
  if (automatic_update_ == nullptr) return;
  automatic_update_->setText(QStringLiteral("自動更新: ") + (!installed   ? QStringLiteral("不明")
                                                             : *installed ? QStringLiteral("設定済み")
                                                                          : QStringLiteral("未設定")));
}

void SetupWindow::update_selection_buttons() {
  const bool chosen = selected_index().has_value();
  for (QPushButton* button : selection_buttons_) button->setEnabled(chosen);
  if (undo_button_ != nullptr) undo_button_->setEnabled(route_list_.can_undo());
}

void SetupWindow::show_preview_of_selection() {
  if (preview_ == nullptr) return;
  const auto index = selected_index();
  const Document* route = route_list_.at(index);
  preview_->show_route(route, route != nullptr ? *index + 1 : 0);
}

void SetupWindow::reload_preview() {
  const std::filesystem::path directory = services_.state_directory();
  run_in_background<std::optional<DatabaseData>>(
      this, [directory] { return updater::read_last_database(directory); },
      [this](std::optional<DatabaseData> database) {
        if (preview_ != nullptr) preview_->set_database(std::move(database));
      },
      [](const std::string&) {});
}

void SetupWindow::reload_last_update() {
  const std::filesystem::path log = updater::log_path(services_.state_directory());
  run_in_background<std::string>(
      this,
      [log] {
        const auto text = recent_log_text(log);
        return updater::last_update_text(text ? *text : std::string());
      },
      [this](std::string text) {
        if (last_update_ != nullptr) last_update_->setText(QString::fromStdString(text));
      },
      [](const std::string&) {});
}

void SetupWindow::show_failure(const QString& title, const updater::FailureText& text) {
  const auto row = route_list_.row_of(text.route_number);
  if (row && table_ != nullptr) {
    QTreeWidgetItem* item = table_->topLevelItem(*row);
    table_->setCurrentItem(item);
    item->setSelected(true);
    table_->scrollToItem(item);
  }
  dialogs_.failure(this, title, QString::fromStdString(text.lead), QString::fromStdString(text.detail));
}

void SetupWindow::undo_delete() {
  if (!route_list_.can_undo()) return;
  if (route_limit_reached(this)) return;
  refresh_tree(route_list_.undo());
  save_now();
  update_selection_buttons();
}

bool SetupWindow::profile_allowed(const QString& value) {
  if (value != QStringLiteral("public")) return true;
  QStringList personal;
  for (const int number : route_list_.personal_only_routes()) {
    personal << QString::fromStdString(updater::route_label(document_, number));
  }
  if (personal.isEmpty()) return true;
  {
    const QSignalBlocker quiet(profile_);
    profile_->setCurrentText(QStringLiteral("personal"));
  }
  document_["profile"] = "personal";
  dialogs_.error(
      this, QStringLiteral("利用profile"),
      QStringLiteral("次の路線はpersonalでのみ使えるため、publicにできません:\n") + personal.join(QLatin1Char('\n')));
  return false;
}

void SetupWindow::show_update_step(const GenerationStep& step) {
  // A step that comes after the update has ended (posted late) changes nothing.
  if (update_button_ == nullptr || update_button_->isEnabled()) return;
  if (step.kind == GenerationStep::Kind::holidays) route_list_.clear_validity();
  if (step.kind == GenerationStep::Kind::route_done) {
    route_list_.record_validity({step.operator_name, step.line, step.station, step.direction}, step.validity_end);
    return;
  }
  if (step.kind == GenerationStep::Kind::retry_wait) {
    retry_attempt_ = step.attempt;
    retry_max_ = step.max_attempts;
    retry_until_ = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<long long>(std::ceil(step.wait_seconds * 1000.0)));
    tick_retry();
    retry_timer_->start();
    return;
  }
  retry_timer_->stop();
  retry_attempt_ = 0;
  update_step_ = QString::fromStdString(updater::progress_text(step));
  set_status(update_step_);
}

void SetupWindow::tick_retry() {
  const auto left = retry_until_ - std::chrono::steady_clock::now();
  const int seconds = left.count() <= 0 ? 0 : static_cast<int>(std::ceil(std::chrono::duration<double>(left).count()));
  if (seconds == 0) retry_timer_->stop();
  const QString retry = QString::fromStdString(updater::retry_text(retry_attempt_, retry_max_, seconds));
  set_status(update_step_.isEmpty() ? retry : update_step_ + QLatin1Char(' ') + retry);
}

void SetupWindow::end_update_steps() {
  if (retry_timer_ != nullptr) retry_timer_->stop();
  retry_attempt_ = 0;
  update_step_.clear();
}

std::vector<PickerWindow*> SetupWindow::pickers_of(const QString& source) const {
  std::vector<PickerWindow*> found;
  for (QObject* child : children()) {
    auto* picker = dynamic_cast<PickerWindow*>(child);
    if (picker != nullptr && picker->isVisible() && picker->property("kivanto_source").toString() == source) {
      found.push_back(picker);
    }
  }
  return found;
}

void SetupWindow::source_clicked(const QString& source, const std::function<void()>& handler) {
  if (const auto open = pickers_of(source); !open.empty()) {
    PickerWindow* latest = open.back();
    latest->showNormal();
    latest->raise();
    latest->activateWindow();
    return;
  }
  // Its fetch is under way: the status line shows it, and a second one would only duplicate it.
  for (const auto& [control, task_source] : source_tasks_) {
    if (task_source == source && !control->cancelled()) return;
  }
  source_starting_ = source;
  handler();
  source_starting_.clear();
  // Pickers that open at once (without a fetch) belong to the button too.
  tag_new_pickers(source);
}

QString SetupWindow::source_of(const TaskControl& control) const {
  for (const auto& [candidate, source] : source_tasks_) {
    if (candidate.get() == &control) return source;
  }
  return {};
}

QString SetupWindow::acting_picker_source() const {
  PickerWindow* picker = PickerWindow::acting();
  return picker != nullptr ? picker->property("kivanto_source").toString() : QString();
}

void SetupWindow::tag_new_pickers(const QString& source) {
  if (source.isEmpty()) return;
  for (QObject* child : children()) {
    auto* picker = dynamic_cast<PickerWindow*>(child);
    if (picker != nullptr && !picker->property("kivanto_source").isValid())
      picker->setProperty("kivanto_source", source);
  }
}

bool SetupWindow::feed_may_be_added(QWidget* over, const QString& title,
                                    std::optional<std::chrono::year_month_day> valid_to,
                                    std::chrono::year_month_day today) {
  switch (updater::feed_end(valid_to, today)) {
    case updater::FeedEnd::ended:
      dialogs_.error(over, title, QString::fromStdString(updater::feed_ended_message(*valid_to)));
      return false;
    case updater::FeedEnd::ending_soon:
      dialogs_.information(over, title, QString::fromStdString(updater::feed_ending_warning(*valid_to)));
      return true;
    case updater::FeedEnd::open:
      break;
  }
  return true;
}

void SetupWindow::show_about() {
  dialogs_.information(this, QStringLiteral("KivantoTokyoについて"),
                       QStringLiteral("KivantoTokyo / キヴァント  バージョン %1\n\n")
                               .arg(QString::fromUtf8(updater::UPDATER_VERSION.data(),
                                                      static_cast<qsizetype>(updater::UPDATER_VERSION.size()))) +
                           QString::fromStdString(updater::data_source_notes()));
}

}  // namespace kivanto::gui
