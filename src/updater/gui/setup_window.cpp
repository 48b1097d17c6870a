#include "updater/gui/setup_window.hpp"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/payload.hpp"
#include "updater/core/state.hpp"
#include "updater/gui/config_watch.hpp"
#include "updater/gui/log_view.hpp"
#include "updater/gui/palm_user_picker.hpp"
#include "updater/gui/preview_panel.hpp"
#include "updater/gui/route_editor.hpp"
#include "updater/gui/widgets.hpp"

namespace kivanto::gui {
namespace {

QPushButton* add_button(QWidget* parent, QHBoxLayout* row, const QString& text, const std::function<void()>& handler) {
  auto* button = new QPushButton(text, parent);
  QObject::connect(button, &QPushButton::clicked, parent, [handler] { handler(); });
  row->addWidget(button);
  return button;
}

// A source button: a second click brings its open picker forward instead of fetching again.
QPushButton* add_source_button(SetupWindow* window, QHBoxLayout* row, const QString& text,
                               const std::function<void()>& handler) {
  return add_button(window, row, text, [window, text, handler] { window->source_clicked(text, handler); });
}

}  // namespace

QString token_saved_message() {
#if defined(_WIN32)
  return QStringLiteral("ODPT tokenをWindows資格情報へ保存しました");
#else
  return QStringLiteral("ODPT tokenをシステムのキーリングへ保存しました");
#endif
}

QString route_limit_message() { return QStringLiteral("登録できるのは最大%1件です").arg(MAX_ROUTES); }

QString task_step_text(const QString& start, const QString& step) { return start + QStringLiteral("（%1）").arg(step); }

QString task_wait_text(const QString& start, int seconds_left) {
  return task_step_text(start, QStringLiteral("次の取得まであと%1秒").arg(seconds_left));
}

SetupWindow::SetupWindow(SetupServices& services, Dialogs& dialogs)
    : QWidget(nullptr), services_(services), dialogs_(dialogs) {
  setWindowTitle(QString::fromUtf8(WINDOW_TITLE));
  resize(980, 700);
  setMinimumSize(880, 600);
  fit_to_screen();
}

bool SetupWindow::start() {
  services_.create_state_directory();
  // Taken before the file is read: a change from now on is seen by the next save.
  config_watch_ = std::make_shared<ConfigFileWatch>(updater::config_path(services_.state_directory()));
  config_watch_->remember();
  try {
    document_ = services_.load_config_document();
    selected_users_ = services_.load_palm_users();
  } catch (...) {
    dialogs_.error(this, QStringLiteral("KivantoTokyo"), QString::fromStdString(current_failure_message()));
    return false;
  }
  build();
  refresh_tree(std::nullopt);
  // Nothing is chosen at start. Were the table to take the focus now, its first row would look
  // chosen while "編集" and "削除" have nothing to act on; Tab brings the focus in.
  setFocus();
  return true;
}

void SetupWindow::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 12, 12, 12);
  outer->setSpacing(0);

  auto* heading = new QLabel(QStringLiteral("最大%1件の 事業者 × 路線/系統 × 駅/停留所 × 方面").arg(MAX_ROUTES), this);
  heading->setObjectName(QStringLiteral("heading"));
  QFont heading_font = heading->font();
  heading_font.setFamily(japanese_font_family());
  heading_font.setPointSize(12);
  heading_font.setBold(true);
  heading->setFont(heading_font);
  outer->addWidget(heading, 0, Qt::AlignLeft);

  auto* note = new QLabel(QStringLiteral("登録順がPalmの一覧順です。Palmは予定時刻をオフライン表示します。"), this);
  note->setObjectName(QStringLiteral("note"));
  outer->addWidget(note, 0, Qt::AlignLeft);
  outer->addSpacing(8);

  table_ = new QTreeWidget(this);
  table_->setObjectName(QStringLiteral("routes"));
  configure_table(table_, 7);
  table_->setHeaderLabels({QStringLiteral("#"), QStringLiteral("取得元"), QStringLiteral("種別"),
                           QStringLiteral("事業者"), QStringLiteral("路線・系統"), QStringLiteral("駅・停留所"),
                           QStringLiteral("方面")});
  // The number, source and kind keep their width as the window resizes (the user may still
  // drag them wider, e.g. for "TOKYOMETRO"); the four names share what the window gives.
  share_column_widths(table_,
                      {{35, false}, {60, false}, {50, false}, {120, true}, {140, true}, {140, true}, {140, true}});
  table_->setAccessibleName(QStringLiteral("登録済みの路線"));
  table_->setMinimumHeight(table_->header()->sizeHint().height() + 9 * table_->fontMetrics().height());
  // The preview sits beside the table and shares its height.
  auto* table_row = new QHBoxLayout;
  table_row->setSpacing(8);
  table_row->addWidget(table_, 3);
  preview_ = new PreviewPanel(this);
  table_row->addWidget(preview_, 2);
  outer->addLayout(table_row, 1);

  outer->addSpacing(8);
  auto* major = new QGroupBox(QStringLiteral("主要4事業者"), this);
  auto* major_row = new QHBoxLayout(major);
  major_row->setContentsMargins(6, 6, 6, 6);
  major_row->setSpacing(6);
  add_source_button(this, major_row, QStringLiteral("東京メトロ"), [this] { tokyo_metro_clicked(); });
  add_source_button(this, major_row, QStringLiteral("都営地下鉄"), [this] { toei_subway_clicked(); });
  add_source_button(this, major_row, QStringLiteral("都営バス"), [this] { toei_bus_clicked(); });
  add_source_button(this, major_row, QStringLiteral("JR東日本"), [this] { jreast_clicked(); });
  major_row->addStretch(1);
  outer->addWidget(major);
  outer->addSpacing(4);

  auto* sources_row = new QHBoxLayout;
  sources_row->setSpacing(5);
  add_source_button(this, sources_row, QStringLiteral("その他ODPT"), [this] { catalog_clicked(); });
  add_source_button(this, sources_row, QStringLiteral("ODPT配布バスGTFS"), [this] { odpt_bus_gtfs_clicked(); });
  add_source_button(this, sources_row, QStringLiteral("GTFSリポジトリから追加"), [this] { gtfs_repository_clicked(); });
  add_source_button(this, sources_row, QStringLiteral("GTFS URL/ZIPから追加"), [this] { gtfs_catalog_clicked(); });
  add_button(this, sources_row, QStringLiteral("CSV/IDを追加"), [this] { add_manual(); });
  sources_row->addStretch(1);
  outer->addLayout(sources_row);
  outer->addSpacing(8);

  auto* edit_row = new QHBoxLayout;
  edit_row->setSpacing(5);
  selection_buttons_ = {add_button(this, edit_row, QStringLiteral("編集"), [this] { edit_selected(); }),
                        add_button(this, edit_row, QStringLiteral("削除"), [this] { delete_selected(); }),
                        add_button(this, edit_row, QStringLiteral("▲上へ"), [this] { move(-1); }),
                        add_button(this, edit_row, QStringLiteral("▼下へ"), [this] { move(+1); })};
  edit_row->addSpacing(12);
  undo_button_ = add_button(this, edit_row, QStringLiteral("元に戻す"), [this] { undo_delete(); });
  undo_button_->setToolTip(QStringLiteral("最後に削除した路線を元の位置に戻します (Ctrl+Z)"));
  edit_row->addStretch(1);
  outer->addLayout(edit_row);
  outer->addSpacing(8);

  auto* connection = new QGroupBox(QStringLiteral("接続とHotSync"), this);
  auto* connection_row = new QHBoxLayout(connection);
  connection_row->setContentsMargins(8, 8, 8, 8);
  connection_row->setSpacing(0);
  auto* profile_label = new QLabel(QStringLiteral("利用profile:"), connection);
  connection_row->addWidget(profile_label);
  connection_row->addSpacing(4);
  profile_ = new QComboBox(connection);
  profile_->setObjectName(QStringLiteral("profile"));
  // A screen reader names the drop-down by its label.
  profile_label->setBuddy(profile_);
  profile_->setAccessibleName(QStringLiteral("利用profile"));
  profile_->addItems({QStringLiteral("personal"), QStringLiteral("public")});
  profile_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  profile_->setMinimumContentsLength(10);
  connection_row->addWidget(profile_);
  connection_row->addSpacing(12);
  // Many or long names must not push the buttons out of the frame: the label yields first.
  users_label_ = new ElidedLabel(connection);
  users_label_->setObjectName(QStringLiteral("users"));
  connection_row->addWidget(users_label_);
  connection_row->addSpacing(8);
  add_button(connection, connection_row, QStringLiteral("Palmユーザー選択"), [this] { select_users(); });
  connection_row->addSpacing(8);
  add_button(connection, connection_row, QStringLiteral("ODPT token設定"), [this] { set_token(); });
  connection_row->addStretch(1);
  outer->addWidget(connection);
  outer->addSpacing(8);

  const QString profile = QString::fromStdString(route_member(document_, "profile"));
  profile_->setCurrentText(profile.isEmpty() ? QStringLiteral("personal") : profile);
  // Kept in memory only; the next save stores it.
  connect(profile_, &QComboBox::currentTextChanged, this, [this](const QString& value) {
    if (profile_allowed(value)) document_["profile"] = value.toStdString();
  });
  show_users();

  auto* actions = new QHBoxLayout;
  actions->setSpacing(0);
  update_button_ = add_button(this, actions, QStringLiteral("今すぐ更新"), [this] { update_clicked(); });
  actions->addSpacing(6);
  install_button_ = add_button(this, actions, QStringLiteral("自動更新を設定"), [this] { install_task(); });
  actions->addSpacing(6);
  remove_button_ = add_button(this, actions, QStringLiteral("自動更新を解除"), [this] { remove_task(); });
  actions->addStretch(1);
  add_button(this, actions, QStringLiteral("KivantoTokyoについて"), [this] { show_about(); });
  actions->addSpacing(6);
  add_button(this, actions, QStringLiteral("ログを開く"), [this] { open_log(); });
  actions->addSpacing(6);
  add_button(this, actions, QStringLiteral("閉じる"), [this] { close(); });
  outer->addLayout(actions);

  outer->addSpacing(8);
  auto* status_row = new QHBoxLayout;
  status_row->setSpacing(0);
  // A long step (a route's names, a retry) is cut at the window's edge instead of widening it.
  status_ = new ElidedLabel(this);
  status_->setText(QStringLiteral("設定を確認してください"));
  status_->setObjectName(QStringLiteral("status"));
  status_->setAccessibleDescription(QStringLiteral("状態"));
  status_row->addWidget(status_, 1, Qt::AlignLeft | Qt::AlignVCenter);
  status_row->addSpacing(8);
  cancel_button_ = new QPushButton(QStringLiteral("キャンセル"), this);
  cancel_button_->setObjectName(QStringLiteral("cancel_tasks"));
  cancel_button_->setToolTip(QStringLiteral("実行中の取得・解析を中止します（登録と設定は変わりません）"));
  // The row keeps its height whether or not the button shows, so nothing above it jumps.
  QSizePolicy keep = cancel_button_->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  cancel_button_->setSizePolicy(keep);
  cancel_button_->hide();
  connect(cancel_button_, &QPushButton::clicked, this, [this] { cancel_tasks(); });
  status_row->addWidget(cancel_button_);
  outer->addLayout(status_row);
  build_extras();
}

Document& SetupWindow::routes() { return route_list_.routes(); }

void SetupWindow::refresh_tree(std::optional<int> select_index) {
  table_->clear();
  QList<QTreeWidgetItem*> items;
  for (const RouteRow& row : route_list_.rows(tokyo_today())) {
    QStringList cells;
    for (const std::string& cell : row.cells) cells << QString::fromStdString(cell);
    auto* item = new QTreeWidgetItem(cells);
    // Long names are cut at the column's edge; the full text is one hover away.
    for (int column = 1; column < cells.size(); ++column) item->setToolTip(column, cells[column]);
    if (!row.number_tooltip.empty()) item->setToolTip(0, QString::fromStdString(row.number_tooltip));
    items.append(item);
  }
  table_->addTopLevelItems(items);
  if (select_index && *select_index >= 0 && *select_index < items.size()) {
    QTreeWidgetItem* item = items[*select_index];
    table_->setCurrentItem(item);
    item->setSelected(true);
    table_->setFocus();
    table_->scrollToItem(item);
  }
}

std::optional<int> SetupWindow::selected_index() const {
  const auto selected = table_->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  return table_->indexOfTopLevelItem(selected.front());
}

QString SetupWindow::status_text() const { return status_ ? status_->text() : QString(); }

void SetupWindow::set_status(const QString& text) {
  if (status_) {
    status_->setText(text);
    status_->setToolTip(text);
  }
}

QString SetupWindow::profile_value() const { return profile_->currentText(); }

void SetupWindow::show_users() {
  QStringList names;
  for (const auto& name : selected_users_) names << QString::fromStdString(name);
  users_label_->setText(QStringLiteral("Palmユーザー: ") +
                        (names.isEmpty() ? QStringLiteral("未選択") : names.join(QStringLiteral(", "))));
  users_label_->setToolTip(users_label_->text());
}

SetupWindow::~SetupWindow() {
  // Bounded: a small file write; past that the process lets the worker finish alone.
  if (const auto work = running_save_) {
    std::unique_lock lock(work->mutex);
    work->changed.wait_for(lock, std::chrono::seconds(10), [&work] { return work->done; });
  }
}

void SetupWindow::save_now(std::function<void(bool)> then) {
  document_["profile"] = profile_value().toStdString();
  services_.sync_challenge_opt_in(document_);
  SaveSnapshot snapshot{document_, selected_users_, {}};
  std::sort(snapshot.users.begin(), snapshot.users.end());
  // A queued state not yet started is older than this one: this one replaces it, and whoever
  // waited for it waits for this one, which holds its change too.
  if (queued_save_) snapshot.waiting = std::move(queued_save_->waiting);
  if (then) snapshot.waiting.push_back(std::move(then));
  queued_save_.reset();
  if (save_running_) {
    queued_save_ = std::move(snapshot);
    return;
  }
  start_save(std::move(snapshot));
}

namespace {
enum class SaveOutcome { written, changed_beside };
}  // namespace

void SetupWindow::start_save(SaveSnapshot snapshot) {
  save_running_ = true;
  auto work = std::make_shared<SaveWork>();
  running_save_ = work;
  auto state = std::make_shared<SaveSnapshot>(std::move(snapshot));
  SetupServices* services = &services_;
  std::shared_ptr<ConfigFileWatch> watch = config_watch_;
  const auto finish = [this, state](bool written) {
    if (!closing_) {
      for (auto& next : state->waiting) next(written);
    }
    save_ended();
  };
  run_in_background<SaveOutcome>(
      this,
      [services, watch, state, work] {
        struct Done {
          std::shared_ptr<SaveWork> work;
          ~Done() {
            {
              std::lock_guard lock(work->mutex);
              work->done = true;
            }
            work->changed.notify_all();
          }
        } const done{work};
        // Compared right before the write, with what this window last read or wrote.
        if (watch && watch->changed()) return SaveOutcome::changed_beside;
        services->save_config_document(state->document);
        services->save_palm_users(state->users);
        if (watch) watch->remember();
        return SaveOutcome::written;
      },
      [this, finish](SaveOutcome outcome) {
        if (outcome == SaveOutcome::written) {
          set_status(QStringLiteral("保存しました"));
          finish(true);
          return;
        }
        // Edited beside the window (by hand, by another program): what is there wins over the
        // window's copy, and the user is told that this change was not made. A state queued
        // meanwhile was made on the copy that lost; it is not written either.
        std::vector<std::function<void(bool)>> dropped;
        if (queued_save_) dropped = std::move(queued_save_->waiting);
        queued_save_.reset();
        reload_config();
        if (!closing_) {
          for (auto& next : dropped) next(false);
        }
        finish(false);
      },
      [this, state, finish](const std::string& message) {
        show_failure(QStringLiteral("設定エラー"), updater::save_failure_text(message, state->document));
        finish(false);
      });
}

void SetupWindow::save_ended() {
  save_running_ = false;
  running_save_.reset();
  if (queued_save_) {
    SaveSnapshot next = std::move(*queued_save_);
    queued_save_.reset();
    start_save(std::move(next));
    return;
  }
  if (saves_idle_) saves_idle_();
}

void SetupWindow::reload_config() {
  Document reloaded;
  try {
    reloaded = services_.load_config_document();
  } catch (...) {
    // Left unremembered: every save is refused until the file reads again.
    dialogs_.error(this, QStringLiteral("設定エラー"),
                   QString::fromUtf8(CONFIG_RELOAD_FAILED) + QString::fromStdString(current_failure_message()));
    return;
  }
  config_watch_->remember();
  document_ = std::move(reloaded);
  const QString profile = QString::fromStdString(route_member(document_, "profile"));
  profile_->setCurrentText(profile.isEmpty() ? QStringLiteral("personal") : profile);
  refresh_tree(std::nullopt);
  set_status(QString::fromUtf8(CONFIG_RELOADED));
  dialogs_.information(this, QStringLiteral("KivantoTokyo"), QString::fromUtf8(CONFIG_RELOADED));
}

bool SetupWindow::route_limit_reached(QWidget* over) {
  if (!route_list_.full()) return false;
  dialogs_.information(over, QStringLiteral("登録上限"), route_limit_message());
  return true;
}

void SetupWindow::append_route(Document entry) {
  refresh_tree(route_list_.append(std::move(entry)));
  save_now();
}

std::optional<Document> SetupWindow::manual_route(std::optional<int> existing) {
  RouteEditor editor(this, services_, dialogs_, document_, existing);
  if (editor.exec() != QDialog::Accepted) return std::nullopt;
  return editor.result_entry();
}

void SetupWindow::add_manual() {
  if (route_limit_reached(this)) return;
  if (auto entry = manual_route(std::nullopt)) append_route(std::move(*entry));
}

void SetupWindow::edit_selected() {
  const auto index = selected_index();
  if (!index) return;
  if (auto entry = manual_route(*index)) {
    route_list_.replace(*index, std::move(*entry));
    refresh_tree(*index);
    save_now();
  }
}

void SetupWindow::delete_selected() {
  const auto index = selected_index();
  if (!index) return;
  refresh_tree(route_list_.remove(*index));
  save_now();
}

void SetupWindow::move(int step) {
  const auto index = selected_index();
  if (!index) return;
  const auto target = route_list_.move(*index, step);
  if (!target) return;
  refresh_tree(*target);
  save_now();
}

void SetupWindow::select_users() {
  SetupServices* services = &services_;
  // The listing starts PowerShell, which may take minutes; the picker opens when it answers. Its
  // own failures, and PowerShell that cannot be started at all, both say why no picker opened.
  run_task<std::vector<std::string>>(
      QStringLiteral("Palmユーザーを取得中..."), QStringLiteral("Palmユーザー取得完了"),
      QStringLiteral("Palmユーザー取得失敗"), QStringLiteral("Palm Desktop"),
      [services](TaskControl&) { return services->list_palm_users(); },
      [this](std::vector<std::string> available) {
        if (available.empty()) {
          dialogs_.information(this, QStringLiteral("Palm Desktop"),
                               QStringLiteral("選択できるPalmユーザーがありません"));
          return;
        }
        const auto chosen = choose_palm_users(this, services_, available, selected_users_);
        if (!chosen) return;
        selected_users_ = *chosen;
        std::sort(selected_users_.begin(), selected_users_.end());
        show_users();
        save_now();
      });
}

void SetupWindow::set_token() {
  const auto token = dialogs_.ask_text(this, QStringLiteral("ODPT token"),
                                       QStringLiteral("tokenを入力（画面には再表示しません）"), QString(), true);
  if (!token) return;
  SetupServices* services = &services_;
  run_uncancellable<bool>(
      QStringLiteral("ODPT tokenを保存中..."), nullptr,
      [services, value = token->toStdString()] {
        services->save_odpt_token(value);
        return true;
      },
      [this](bool) { set_status(token_saved_message()); },
      [this](const std::string& message) {
        set_status(QStringLiteral("ODPT tokenを保存できませんでした"));
        dialogs_.error(this, QStringLiteral("ODPT token"), QString::fromStdString(message));
      });
}

void SetupWindow::with_stored_token(std::function<void(std::optional<std::string>)> next) {
  SetupServices* services = &services_;
  run_task<std::optional<std::string>>(
      QStringLiteral("ODPT tokenを確認中..."), QStringLiteral("ODPT token確認完了"),
      QStringLiteral("ODPT tokenを読めません"), QStringLiteral("ODPT token"),
      [services](TaskControl&) { return services->load_odpt_token(); },
      [next = std::move(next)](std::optional<std::string> token) { next(std::move(token)); });
}

void SetupWindow::update_clicked() {
  if (routes().empty()) {
    dialogs_.information(this, QStringLiteral("KivantoTokyo"), QStringLiteral("先に1件以上登録してください"));
    return;
  }
  // The run reads the files: it starts once this state is on disk, and not twice meanwhile.
  set_status(QStringLiteral("時刻表・祝日を更新中..."));
  update_button_->setEnabled(false);
  save_now([this](bool saved) {
    if (saved) {
      update_after_save();
    } else {
      set_status(QStringLiteral("更新失敗"));
      update_button_->setEnabled(true);
    }
  });
}

void SetupWindow::update_after_save() {
  set_status(QStringLiteral("時刻表・祝日を更新中..."));
  update_button_->setEnabled(false);
  ++running_tasks_;
  SetupServices* services = &services_;
  // The failing route travels beside the message, which is all a failed worker hands back.
  auto failed_route = std::make_shared<int>(0);
  QPointer<QObject> guard(this);
  const GenerationProgress progress = [this, guard](const GenerationStep& step) {
    post_to_window(guard, [this, step] { show_update_step(step); });
  };
  run_in_background<UpdateOutcome>(
      this,
      [services, failed_route, progress] {
        try {
          return services->perform_update(progress);
        } catch (const UpdaterError& error) {
          *failed_route = error.route_number();
          throw;
        } catch (const KivantoUpdateError& error) {
          *failed_route = error.route_number();
          throw;
        }
      },
      [this](UpdateOutcome outcome) {
        --running_tasks_;
        QString text = QStringLiteral("PDB生成成功: %1件\n%2")
                           .arg(outcome.route_count)
                           .arg(QString::fromStdString(updater::utf8_of(outcome.pdb_path)));
        QStringList queued;
        for (const auto& user : outcome.queued_users) queued << QString::fromStdString(user);
        if (!queued.isEmpty()) text += QStringLiteral("\nHotSyncキュー: ") + queued.join(QStringLiteral(", "));
        // Each failed user with the reason, as the log has it: the user can act on it.
        if (!outcome.failed_users.empty()) text += QStringLiteral("\nキュー失敗:");
        for (const auto& [user, reason] : outcome.failed_users) {
          text += QStringLiteral("\n  ") + QString::fromStdString(user) + QStringLiteral(": ") +
                  QString::fromStdString(reason);
        }
        QStringList warnings;
        for (const auto& warning : outcome.warnings) warnings << QString::fromStdString(warning);
        if (!warnings.isEmpty()) text += QStringLiteral("\n\n注意:\n") + warnings.join(QStringLiteral("\n"));
        text += ending_routes_note();
        end_update_steps();
        set_status(QStringLiteral("更新完了"));
        update_button_->setEnabled(true);
        reload_preview();
        reload_last_update();
        dialogs_.information(this, QStringLiteral("KivantoTokyo"), text);
      },
      [this, failed_route](const std::string& message) {
        --running_tasks_;
        end_update_steps();
        set_status(QStringLiteral("更新失敗"));
        update_button_->setEnabled(true);
        reload_last_update();
        show_failure(QStringLiteral("更新失敗"), updater::update_failure_text(message, *failed_route, document_));
      });
}

std::shared_ptr<TaskControl> SetupWindow::begin_task(const QString& start) {
  QPointer<QObject> guard(this);
  // Filled in below: the control's callbacks must know their own control to tell whether their
  // task is still the one the window waits for.
  auto self = std::make_shared<std::weak_ptr<TaskControl>>();
  const auto show = [this, guard, self](QString text) {
    post_to_window(guard, [this, self, text = std::move(text)] {
      const auto control = self->lock();
      if (!control || control->cancelled()) return;
      task_texts_[control.get()] = text;
      show_task_texts();
    });
  };
  auto control = std::make_shared<TaskControl>(
      [show, start](const std::string& step) { show(task_step_text(start, QString::fromStdString(step))); },
      [show, start](int seconds_left) { show(task_wait_text(start, seconds_left)); });
  *self = control;
  cancellable_.push_back(control);
  task_texts_[control.get()] = start;
  source_tasks_.emplace_back(control, source_starting_.isEmpty() ? acting_picker_source() : source_starting_);
  ++running_tasks_;
  show_task_texts();
  show_cancel_button();
  return control;
}

bool SetupWindow::end_task(const TaskControl& control) {
  if (control.cancelled()) {
    ++dropped_results_;
    return false;
  }
  std::erase_if(cancellable_, [&control](const auto& candidate) { return candidate.get() == &control; });
  task_texts_.erase(&control);
  std::erase_if(source_tasks_, [&control](const auto& entry) { return entry.first.get() == &control; });
  --running_tasks_;
  show_cancel_button();
  return true;
}

void SetupWindow::show_task_texts() {
  // One task: its own text. Several: each one's, in the order they started, so none hides another.
  QStringList texts;
  for (const auto& control : cancellable_) {
    const auto found = task_texts_.find(control.get());
    if (found != task_texts_.end()) texts << found->second;
  }
  if (!texts.isEmpty()) set_status(texts.join(QStringLiteral(" ／ ")));
}

void SetupWindow::show_cancel_button() {
  if (!cancel_button_) return;
  cancel_button_->setVisible(!cancellable_.empty());
  // The button ends every running task; with more than one, it says so.
  cancel_button_->setText(cancellable_.size() > 1 ? QStringLiteral("すべてキャンセル") : QStringLiteral("キャンセル"));
}

void SetupWindow::cancel_tasks() {
  if (cancellable_.empty()) return;
  for (const auto& control : cancellable_) control->cancel();
  running_tasks_ -= static_cast<int>(cancellable_.size());
  cancellable_.clear();
  task_texts_.clear();
  source_tasks_.clear();
  show_cancel_button();
  // An update run keeps going; the status line must not suggest otherwise.
  set_status(update_button_ && !update_button_->isEnabled()
                 ? QStringLiteral("処理をキャンセルしました（更新は続行中です）")
                 : QStringLiteral("処理をキャンセルしました"));
}

void SetupWindow::closeEvent(QCloseEvent* event) {
  cancel_tasks();
  // A change is never lost at close: the saves queued and being written finish first (bounded;
  // each is a small file write). Flows that waited for them do not start any more.
  closing_ = true;
  if (queued_save_) queued_save_->waiting.clear();
  if (saves_in_flight() > 0) {
    QEventLoop loop;
    QTimer::singleShot(std::chrono::seconds(10), &loop, &QEventLoop::quit);
    saves_idle_ = [&loop] { loop.quit(); };
    // A failure box still takes input in its own loop; the closing window does not.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    saves_idle_ = nullptr;
  }
  closing_ = false;
  QWidget::closeEvent(event);
}

LogWindow* SetupWindow::open_log() {
  std::optional<std::string> text;
  try {
    text = recent_log_text(updater::log_path(services_.state_directory()));
  } catch (...) {
    dialogs_.error(this, QStringLiteral("更新ログ"),
                   QStringLiteral("ログを読み込めません: ") + QString::fromStdString(current_failure_message()));
    return nullptr;
  }
  if (!text || text->empty()) {
    dialogs_.information(this, QStringLiteral("更新ログ"), QStringLiteral("ログはまだありません"));
    return nullptr;
  }
  // One log window at a time, always with the log as it is now.
  // (The log window has no meta-object of its own, so it is told apart by its C++ type.)
  for (QObject* child : children()) {
    if (auto* earlier = dynamic_cast<LogWindow*>(child)) earlier->close();
  }
  auto* window = new LogWindow(this, QString::fromStdString(*text));
  window->show();
  return window;
}

void SetupWindow::install_task() {
  // The task runs the updater on the files: it is installed once this state is on disk.
  install_button_->setEnabled(false);
  set_status(QStringLiteral("自動更新を設定中..."));
  QPointer<QPushButton> install_button(install_button_);
  save_now([this, install_button](bool saved) {
    if (!saved) {
      set_status(QStringLiteral("自動更新の設定に失敗しました"));
      if (install_button) install_button->setEnabled(true);
      return;
    }
    install_after_save();
  });
}

void SetupWindow::install_after_save() {
  SetupServices* services = &services_;
  run_uncancellable<std::filesystem::path>(
      QStringLiteral("自動更新を設定中..."), install_button_,
      [services] { return services->install_automatic_update(); },
      [this](std::filesystem::path installed) {
        show_automatic_update_state(true);
        set_status(QStringLiteral("自動更新を設定しました"));
        dialogs_.information(
            this, QStringLiteral("自動更新"),
            QStringLiteral("自動更新を設定しました:\n") + QString::fromStdString(updater::utf8_of(installed)));
      },
      [this](const std::string& message) {
        set_status(QStringLiteral("自動更新の設定に失敗しました"));
        dialogs_.error(this, QStringLiteral("自動更新"), QString::fromStdString(message));
      });
}

void SetupWindow::remove_task() {
  SetupServices* services = &services_;
  run_uncancellable<bool>(
      QStringLiteral("自動更新を解除中..."), remove_button_,
      [services] {
        services->remove_automatic_update();
        return true;
      },
      [this](bool) {
        show_automatic_update_state(false);
        set_status(QStringLiteral("自動更新を解除しました"));
        dialogs_.information(this, QStringLiteral("自動更新"), QStringLiteral("自動更新を解除しました"));
      },
      [this](const std::string& message) {
        set_status(QStringLiteral("自動更新の解除に失敗しました"));
        dialogs_.error(this, QStringLiteral("自動更新"), QString::fromStdString(message));
      });
}

int show_setup_window(SetupServices& services, Dialogs& dialogs) {
  // One window per state folder: two would each save their own copy over the other's.
  services.create_state_directory();
  const SetupWindowLock lock(services.state_directory());
  if (!lock.acquired()) {
    std::cerr << "error: " << WINDOW_ALREADY_OPEN << '\n';
    dialogs.error(nullptr, QStringLiteral("KivantoTokyo"), QString::fromUtf8(WINDOW_ALREADY_OPEN));
    return 1;
  }
  SetupWindow window(services, dialogs);
  if (!window.start()) {
    window.close();
    return 1;
  }
  window.show();
  QApplication::exec();
  return 0;
}

}  // namespace kivanto::gui
