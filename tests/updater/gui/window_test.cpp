// The setup window itself: its structure and texts, the route list operations and their saves,
// the manual editor's rules, the Palm user picker, the token prompt and the update worker.

#include <algorithm>
#include <numeric>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "updater/core/state.hpp"
#include "updater/gui/log_view.hpp"
#include "updater/gui/palm_user_picker.hpp"
#include "updater/gui/route_editor.hpp"
#include "updater/gui/gui_test_support.hpp"

namespace kivanto::gui::testing {
namespace {

using kivanto::testing::TempDir;

class SetupWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    qunsetenv("ODPT_CONSUMER_KEY");
  }
  void TearDown() override {
    if (window) {
      services.update_gate.open();
      services.source_gate.open();
      wait_until([&] { return window->running_tasks() == 0; });
      // Cancelled workers may still be inside the fake services.
      wait_until([] { return background_workers() == 0; });
      window.reset();
    }
  }

  // Stores a document with `count` csv routes and the given users, then opens the window on it.
  void open_with(int count, const std::vector<std::string>& users = {}) {
    Document document = updater::default_config_document(state.path());
    for (int i = 1; i <= count; ++i) document["routes"].push_back(csv_route(i));
    updater::save_config_document(document, updater::config_path(state.path()));
    updater::save_settings(updater::Settings{users}, updater::settings_path(state.path()));
    window = std::make_unique<SetupWindow>(services, dialogs);
    ASSERT_TRUE(window->start());
    window->show();
    services.document_saves = 0;
  }

  // At the smallest size every button, label and drop-down lies inside the window, none overlaps
  // another, and none but `may_be_cut` is narrower than its text.
  void check_smallest_size(const std::vector<QWidget*>& may_be_cut = {});

  nlohmann::json stored() const {
    if (window) saves_ended(*window);
    return nlohmann::json::parse(kivanto::testing::read_bytes(updater::config_path(state.path())));
  }
  // Read on the worker that runs the update: straight from the disk.
  std::string stored_station(int index) const {
    return nlohmann::json::parse(
        kivanto::testing::read_bytes(updater::config_path(state.path())))["routes"][index]["station"];
  }
  nlohmann::json stored_settings() const {
    if (window) saves_ended(*window);
    return nlohmann::json::parse(kivanto::testing::read_bytes(updater::settings_path(state.path())));
  }
  QStringList row(int index) const {
    QStringList cells;
    const auto* item = window->route_table()->topLevelItem(index);
    for (int column = 0; column < 7; ++column) cells << item->text(column);
    return cells;
  }

  TempDir state;
  FakeServices services{state.path()};
  ScriptedDialogs dialogs;
  std::unique_ptr<SetupWindow> window;
};

TEST_F(SetupWindowTest, WindowHasTitleSizesTextsAndEveryButton) {
  open_with(0, {"Zed", "Alice"});
  EXPECT_EQ(window->windowTitle(), QStringLiteral("KivantoTokyo / キヴァント"));
  EXPECT_EQ(window->size(), QSize(980, 700));
  EXPECT_EQ(window->minimumSize(), QSize(880, 600));

  const auto* heading = window->findChild<QLabel*>(QStringLiteral("heading"));
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->text(), QStringLiteral("最大15件の 事業者 × 路線/系統 × 駅/停留所 × 方面"));
  EXPECT_TRUE(heading->font().bold());
  EXPECT_EQ(heading->font().pointSize(), 12);
  EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("note"))->text(),
            QStringLiteral("登録順がPalmの一覧順です。Palmは予定時刻をオフライン表示します。"));
  EXPECT_EQ(window->status_text(), QStringLiteral("設定を確認してください"));
  // The cancel beside the status line shows only while a task runs.
  EXPECT_FALSE(window->cancel_button()->isVisible());
  // At start the users keep the settings file's order.
  EXPECT_EQ(window->users_label()->text(), QStringLiteral("Palmユーザー: Zed, Alice"));

  auto* table = window->route_table();
  const QStringList headings = {"#", "取得元", "種別", "事業者", "路線・系統", "駅・停留所", "方面"};
  ASSERT_EQ(table->columnCount(), 7);
  for (int column = 0; column < 7; ++column) {
    EXPECT_EQ(table->headerItem()->text(column), headings[column]);
  }
  EXPECT_EQ(table->columnWidth(0), 35);
  EXPECT_EQ(table->columnWidth(1), 60);
  EXPECT_EQ(table->columnWidth(2), 50);
  EXPECT_FALSE(table->rootIsDecorated());
  EXPECT_EQ(table->selectionMode(), QAbstractItemView::SingleSelection);

  for (const char* text : {"東京メトロ",
                           "都営地下鉄",
                           "都営バス",
                           "JR東日本",
                           "その他ODPT",
                           "ODPT配布バスGTFS",
                           "GTFSリポジトリから追加",
                           "GTFS URL/ZIPから追加",
                           "CSV/IDを追加",
                           "編集",
                           "削除",
                           "▲上へ",
                           "▼下へ",
                           "Palmユーザー選択",
                           "ODPT token設定",
                           "今すぐ更新",
                           "自動更新を設定",
                           "自動更新を解除",
                           "ログを開く",
                           "閉じる"}) {
    EXPECT_NE(button(*window, QString::fromUtf8(text)), nullptr) << text;
  }
  QStringList frames;
  for (auto* frame : window->findChildren<QGroupBox*>()) frames << frame->title();
  EXPECT_EQ(frames, QStringList({"Palmでの表示", "主要4事業者", "接続とHotSync"}));
  auto* profile = window->profile_box();
  EXPECT_FALSE(profile->isEditable());
  ASSERT_EQ(profile->count(), 2);
  EXPECT_EQ(profile->itemText(0), QStringLiteral("personal"));
  EXPECT_EQ(profile->itemText(1), QStringLiteral("public"));
}

TEST_F(SetupWindowTest, NameColumnsShareTheWidthTheOthersKeepTheirs) {
  open_with(1);
  auto* table = window->route_table();
  EXPECT_EQ(table->accessibleName(), QStringLiteral("登録済みの路線"));
  const auto widths = [table] {
    std::vector<int> all;
    for (int column = 0; column < 7; ++column) all.push_back(table->columnWidth(column));
    return all;
  };
  const auto total = [](const std::vector<int>& all) { return std::accumulate(all.begin(), all.end(), 0); };
  for (const QSize size : {QSize(980, 700), QSize(1300, 800), QSize(880, 600)}) {
    SCOPED_TRACE(size.width());
    window->resize(size);
    QApplication::processEvents();
    const auto now = widths();
    EXPECT_EQ(std::vector<int>(now.begin(), now.begin() + 3), (std::vector<int>{35, 60, 50}));
    // Each name column has taken the same share beyond its own width (120, then 140).
    EXPECT_EQ(now[4] - now[3], 20);
    EXPECT_LE(std::abs(now[5] - now[4]), 1);
    EXPECT_LE(std::abs(now[6] - now[4]), 1);
    // Together they fill the table: no gap on the right, no sideways scrolling.
    EXPECT_EQ(total(now), table->viewport()->width());
  }
}

TEST_F(SetupWindowTest, AtTheSmallestSizeEveryElementShowsWhole) {
  open_with(2, {"山田 太郎", "Hanako"});
  check_smallest_size();
}

TEST_F(SetupWindowTest, ManyUsersDoNotPushTheButtonsOutOfTheWindow) {
  std::vector<std::string> users;
  for (int i = 1; i <= 8; ++i) users.push_back("Palm Desktop ユーザー " + std::to_string(i));
  open_with(1, users);
  check_smallest_size({window->users_label()});
  // The names that do not fit end in "…", and all of them are one hover away.
  const QString all = window->users_label()->text();
  EXPECT_TRUE(all.endsWith(QStringLiteral("Palm Desktop ユーザー 8")));
  EXPECT_EQ(window->users_label()->toolTip(), all);
  const QString shown = shown_text(*window->users_label());
  EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
  EXPECT_TRUE(all.startsWith(shown.chopped(1)));
  EXPECT_LE(window->users_label()->fontMetrics().horizontalAdvance(shown), window->users_label()->width());
  // With room for every name, all of them show.
  window->resize(2400, 700);
  QApplication::processEvents();
  EXPECT_EQ(shown_text(*window->users_label()), all);
}

void SetupWindowTest::check_smallest_size(const std::vector<QWidget*>& may_be_cut) {
  window->resize(window->minimumSize());
  QApplication::processEvents();
  EXPECT_EQ(window->size(), QSize(880, 600));
  std::vector<QWidget*> shown;
  for (auto* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisible()) continue;
    if (qobject_cast<QPushButton*>(widget) || qobject_cast<QLabel*>(widget) || qobject_cast<QComboBox*>(widget)) {
      shown.push_back(widget);
    }
  }
  ASSERT_GE(shown.size(), 25u);
  for (QWidget* widget : shown) {
    const QRect place(widget->mapTo(window.get(), QPoint(0, 0)), widget->size());
    const QString name = qobject_cast<QPushButton*>(widget) ? static_cast<QPushButton*>(widget)->text()
                         : qobject_cast<QLabel*>(widget)    ? static_cast<QLabel*>(widget)->text()
                                                            : widget->objectName();
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(window->rect().contains(place));
    // Not squeezed below what its text needs.
    if (std::find(may_be_cut.begin(), may_be_cut.end(), widget) == may_be_cut.end()) {
      EXPECT_GE(widget->width(), widget->minimumSizeHint().width());
    }
    EXPECT_GE(widget->height(), widget->minimumSizeHint().height());
    for (QWidget* other : shown) {
      if (other == widget || other->isAncestorOf(widget) || widget->isAncestorOf(other)) continue;
      EXPECT_FALSE(place.intersects(QRect(other->mapTo(window.get(), QPoint(0, 0)), other->size())))
          << "overlaps " << other->objectName().toStdString();
    }
  }
  // Nine rows of routes still fit above the buttons.
  auto* table = window->route_table();
  EXPECT_GE(table->viewport()->height(), 9 * table->sizeHintForRow(0));
}

TEST_F(SetupWindowTest, ScreenReadersSeeTheWindowsAsWindows) {
  // As the program does it: before any window is made.
  install_window_roles();
  open_with(0);
  QWidget pane(window.get());
  QWidget log(window.get(), Qt::Window);
  struct Case {
    const char* name;
    QObject* object;
    QAccessible::Role role;
  };
  for (const Case& c :
       {Case{"setup window", window.get(), QAccessible::Window}, Case{"a window of its own", &log, QAccessible::Window},
        Case{"a pane inside", &pane, QAccessible::Client},
        Case{"the route table", window->route_table(), QAccessible::Tree}}) {
    SCOPED_TRACE(c.name);
    QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(c.object);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->role(), c.role);
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(window.get())->text(QAccessible::Name),
            QStringLiteral("KivantoTokyo / キヴァント"));
}

TEST_F(SetupWindowTest, NoRouteLooksChosenAtStart) {
  open_with(3);
  QApplication::setActiveWindow(window.get());
  QApplication::processEvents();
  EXPECT_NE(QApplication::focusWidget(), window->route_table());
  EXPECT_EQ(window->route_table()->currentItem(), nullptr);
  EXPECT_EQ(window->selected_index(), std::nullopt);
  // Tab brings the keyboard into the table, and a key then chooses a row for real.
  QTest::keyClick(window.get(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), window->route_table());
  QTest::keyClick(window->route_table(), Qt::Key_Down);
  EXPECT_TRUE(window->selected_index().has_value());
}

TEST_F(SetupWindowTest, TableShowsEveryProviderModeAndName) {
  open_with(1);
  Document odpt = Document::object();
  odpt["provider"] = "tokyometro";
  odpt["mode"] = "bus";
  odpt["operator"] = "東京メトロ";
  window->routes().push_back(odpt);
  window->refresh_tree(1);
  EXPECT_EQ(row(0), QStringList({"1", "CSV", "鉄道", "東急電鉄", "東横線", "駅1", "横浜方面"}));
  // Missing members show as empty; any mode but rail is a bus.
  EXPECT_EQ(row(1), QStringList({"2", "TOKYOMETRO", "バス", "東京メトロ", "", "", ""}));
  EXPECT_EQ(window->selected_index(), 1);
}

TEST_F(SetupWindowTest, DeletingTheOnlyRouteLeavesAnEmptySavedList) {
  open_with(1);
  window->refresh_tree(0);
  window->delete_selected();
  EXPECT_EQ(window->route_table()->topLevelItemCount(), 0);
  EXPECT_EQ(window->selected_index(), std::nullopt);
  EXPECT_EQ(stored()["routes"], nlohmann::json::array());
}

TEST_F(SetupWindowTest, DeletingTheLastRowSelectsTheNewLastRow) {
  open_with(3);
  window->refresh_tree(2);
  window->delete_selected();
  EXPECT_EQ(window->selected_index(), 1);
  window->refresh_tree(0);
  window->delete_selected();
  EXPECT_EQ(window->selected_index(), 0);
  EXPECT_EQ(stored()["routes"].size(), 1u);
  EXPECT_EQ(stored()["routes"][0]["station"], "駅2");
}

TEST_F(SetupWindowTest, MovingSwapsAndSavesButNotPastTheEnds) {
  open_with(3);
  window->refresh_tree(0);
  window->move(-1);
  window->refresh_tree(2);
  window->move(+1);
  saves_ended(*window);
  EXPECT_EQ(services.document_saves, 0);

  window->refresh_tree(0);
  window->move(+1);
  EXPECT_EQ(window->selected_index(), 1);
  saves_ended(*window);
  EXPECT_EQ(services.document_saves, 1);
  EXPECT_EQ(stored()["routes"][0]["station"], "駅2");
  EXPECT_EQ(stored()["routes"][1]["station"], "駅1");

  window->route_table()->clearSelection();
  window->move(+1);
  window->delete_selected();
  window->edit_selected();
  saves_ended(*window);
  EXPECT_EQ(services.document_saves, 1);
}

TEST_F(SetupWindowTest, FullListRefusesAManualRouteWithoutOpeningTheEditor) {
  open_with(15);
  window->add_manual();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].kind, QStringLiteral("information"));
  EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("登録上限"));
  EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("登録できるのは最大15件です"));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(SetupWindowTest, ProfileIsStoredOnlyByTheNextSave) {
  // No routes: personal-only routes would make a public document unsavable.
  open_with(0);
  window->profile_box()->setCurrentText(QStringLiteral("public"));
  EXPECT_EQ(stored()["profile"], "personal");
  ASSERT_TRUE(save_and_wait(*window));
  EXPECT_EQ(stored()["profile"], "public");
}

TEST_F(SetupWindowTest, FailedSaveKeepsTheChangeInTheWindowAndTheFileAsItWas) {
  open_with(2);
  const std::string before = kivanto::testing::read_bytes(updater::config_path(state.path()));
  // A relative CSV path that the rules refuse makes the whole document unsavable.
  window->routes()[0]["path"] = "";
  window->refresh_tree(1);
  window->delete_selected();
  ASSERT_TRUE(saves_ended(*window));
  ASSERT_TRUE(dialogs.last("error"));
  EXPECT_EQ(dialogs.last("error")->title, QStringLiteral("設定エラー"));
  // The rule's own words behind the lead sentence, which names the route they are about.
  EXPECT_EQ(dialogs.last("error")->text,
            QStringLiteral("#1 東急電鉄 / 東横線 / 駅1 / 横浜方面 を保存できませんでした"));
  EXPECT_TRUE(dialogs.last_detail().startsWith(QStringLiteral("routes[0]"))) << dialogs.last_detail().toStdString();
  EXPECT_EQ(window->selected_index(), 0);
  EXPECT_EQ(window->route_table()->topLevelItemCount(), 1);
  EXPECT_EQ(kivanto::testing::read_bytes(updater::config_path(state.path())), before);
}

TEST_F(SetupWindowTest, SavesRunOnAWorkerInOrderAndTheLastStateReachesTheDisk) {
  open_with(3);
  const std::string before = kivanto::testing::read_bytes(updater::config_path(state.path()));
  services.save_gate.close();
  window->refresh_tree(0);
  window->move(+1);  // 駅2 駅1 駅3: being written, held on its worker
  ASSERT_TRUE(wait_until([&] { return services.save_gate.waiting() == 1; }));
  // The window goes on meanwhile; each change replaces the state still waiting for its turn.
  window->move(+1);  // 駅2 駅3 駅1
  window->refresh_tree(0);
  window->delete_selected();  // 駅3 駅1
  EXPECT_EQ(window->saves_in_flight(), 2);
  EXPECT_EQ(kivanto::testing::read_bytes(updater::config_path(state.path())), before);
  services.save_gate.open();
  ASSERT_TRUE(saves_ended(*window));
  EXPECT_EQ(window->status_text(), QStringLiteral("保存しました"));
  ASSERT_EQ(stored()["routes"].size(), 2u);
  EXPECT_EQ(stored()["routes"][0]["station"], "駅3");
  EXPECT_EQ(stored()["routes"][1]["station"], "駅1");
  // The first state, then the newest; the one in between was never written.
  EXPECT_EQ(services.document_saves, 2);
  // Each: the document and the users, never on the window's thread.
  EXPECT_EQ(services.saves_on_window_thread, std::vector<bool>(4, false));
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(SetupWindowTest, AFailingSaveIsShownAndTheNextChangeIsSavedAgain) {
  open_with(2);
  const std::string before = kivanto::testing::read_bytes(updater::config_path(state.path()));
  services.save_failure = "ディスクがいっぱいです";
  window->refresh_tree(0);
  window->move(+1);
  ASSERT_TRUE(saves_ended(*window));
  ASSERT_TRUE(dialogs.last("error"));
  EXPECT_EQ(dialogs.last("error")->title, QStringLiteral("設定エラー"));
  EXPECT_TRUE(dialogs.last_detail().contains(QStringLiteral("ディスクがいっぱいです")))
      << dialogs.last_detail().toStdString();
  EXPECT_NE(window->status_text(), QStringLiteral("保存しました"));
  // The window keeps its change; the file is as it was.
  EXPECT_EQ(window->routes()[0]["station"], "駅2");
  EXPECT_EQ(kivanto::testing::read_bytes(updater::config_path(state.path())), before);
  // A flow that needs the file does not start on a failed save.
  window->update_clicked();
  ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
  EXPECT_EQ(services.updates, 0);
  EXPECT_TRUE(button(*window, QStringLiteral("今すぐ更新"))->isEnabled());

  services.save_failure.reset();
  window->refresh_tree(1);
  window->move(-1);
  ASSERT_TRUE(saves_ended(*window));
  EXPECT_EQ(window->status_text(), QStringLiteral("保存しました"));
  EXPECT_EQ(stored()["routes"][0]["station"], "駅1");
}

TEST_F(SetupWindowTest, UpdateAndTaskInstallStartOnlyOnceTheirStateIsOnDisk) {
  open_with(2);
  std::vector<std::string> seen;
  services.update = [&] {
    seen.push_back(stored_station(0));
    return UpdateOutcome{};
  };
  services.save_gate.close();
  window->refresh_tree(0);
  window->move(+1);
  window->update_clicked();
  EXPECT_FALSE(button(*window, QStringLiteral("今すぐ更新"))->isEnabled());
  ASSERT_TRUE(wait_until([&] { return services.save_gate.waiting() == 1; }));
  EXPECT_EQ(services.updates, 0);
  services.save_gate.open();
  ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
  EXPECT_EQ(services.updates, 1);
  EXPECT_EQ(seen, std::vector<std::string>{"駅2"});

  services.save_gate.close();
  window->refresh_tree(0);
  window->move(+1);
  window->install_task();
  ASSERT_TRUE(wait_until([&] { return services.save_gate.waiting() == 1; }));
  EXPECT_EQ(services.installs, 0);
  services.save_gate.open();
  ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
  EXPECT_EQ(services.installs, 1);
  EXPECT_EQ(stored()["routes"][0]["station"], "駅1");
}

TEST_F(SetupWindowTest, ClosingFinishesTheQueuedSaves) {
  open_with(3);
  services.save_gate.close();
  window->refresh_tree(0);
  window->move(+1);
  ASSERT_TRUE(wait_until([&] { return services.save_gate.waiting() == 1; }));
  window->refresh_tree(0);
  window->delete_selected();  // 駅1 駅3, queued behind the held save
  // The held save goes on once the close waits for it.
  QTimer::singleShot(20, [&] { services.save_gate.open(); });
  window->close();
  EXPECT_EQ(window->saves_in_flight(), 0);
  ASSERT_EQ(stored()["routes"].size(), 2u);
  EXPECT_EQ(stored()["routes"][0]["station"], "駅1");
  EXPECT_EQ(stored()["routes"][1]["station"], "駅3");
}

TEST_F(SetupWindowTest, StartUpLoadFailureShowsItsMessage) {
  kivanto::testing::write_bytes(updater::config_path(state.path()), "[1]");
  SetupWindow failing(services, dialogs);
  EXPECT_FALSE(failing.start());
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("KivantoTokyo"));
  EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("設定の形式が不正です"));
}

// ---- the manual route editor ----

class RouteEditorTest : public SetupWindowTest {
 protected:
  std::unique_ptr<RouteEditor> editor(std::optional<int> existing = std::nullopt) {
    return std::make_unique<RouteEditor>(window.get(), services, dialogs, window->document(), existing);
  }
  static void names(RouteEditor& editor) {
    editor.set_value("operator", QStringLiteral(" 京王バス "));
    editor.set_value("line", QStringLiteral("宿51"));
    editor.set_value("station", QStringLiteral("新宿駅西口"));
    editor.set_value("direction", QStringLiteral("若林営業所行"));
  }
};

TEST_F(RouteEditorTest, NewRouteStartsWithTheDefaults) {
  open_with(0);
  const FieldValues values = editor()->values();
  ASSERT_EQ(values.size(), 20u);
  EXPECT_EQ(values[0], QStringLiteral("csv"));
  EXPECT_EQ(values[1], QStringLiteral("rail"));
  EXPECT_EQ(values[17], QStringLiteral("personal_only"));
  EXPECT_EQ(values[18], QStringLiteral("local"));
  EXPECT_EQ(values[19], QStringLiteral("CSV"));
  for (int i = 2; i < 17; ++i) EXPECT_TRUE(values[i].isEmpty()) << i;
}

TEST_F(RouteEditorTest, EachProviderRuleRefusesIncompleteInput) {
  open_with(0);
  struct Case {
    const char* provider;
    std::vector<std::pair<const char*, const char*>> fields;
    bool with_names;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"csv", {{"path", "a.csv"}}, false, "表示名4項目を入力してください"},
      {"csv", {}, true, "CSV pathを指定してください"},
      {"odpt", {{"station_id", "odpt.Station:X"}}, true, "ODPTの駅/停留所IDと方面IDが必要です"},
      {"jreast", {}, true, "JR東日本の駅時刻表URLが必要です"},
      {"tokyometro",
       {{"feed_url", "https://example.jp/a.pdf"}, {"station_id", "Y21"}, {"direction_id", "C"}},
       true,
       "東京メトロPDF URL、駅ナンバリング、方面A/Bが必要です"},
      {"gtfs", {{"station_page_url", "https://example.jp"}}, true, "GTFS ZIP pathまたはURLを指定してください"},
  };
  for (const auto& one : cases) {
    auto dialog = editor();
    dialog->set_value("provider", QString::fromUtf8(one.provider));
    if (one.with_names) names(*dialog);
    for (const auto& [member, value] : one.fields) dialog->set_value(member, QString::fromUtf8(value));
    dialogs.boxes.clear();
    EXPECT_FALSE(dialog->try_accept()) << one.provider;
    ASSERT_EQ(dialogs.boxes.size(), 1u) << one.provider;
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("入力エラー"));
    EXPECT_EQ(dialogs.boxes[0].text, QString::fromUtf8(one.message)) << one.provider;
    EXPECT_EQ(dialogs.boxes[0].parent, dialog.get());
  }
}

TEST_F(RouteEditorTest, OdptKeepsTheDefaultSourceAndIsRefusedByTheRules) {
  open_with(0);
  auto dialog = editor();
  dialog->set_value("provider", QStringLiteral("odpt"));
  names(*dialog);
  dialog->set_value("station_id", QStringLiteral("odpt.Station:Toei.Oedo.Tochomae"));
  dialog->set_value("direction_id", QStringLiteral("odpt.RailDirection:Toei.Hikarigaoka"));
  dialog->set_value("license_class", QStringLiteral("open"));
  EXPECT_FALSE(dialog->try_accept());
  ASSERT_TRUE(dialogs.last("error"));
  EXPECT_EQ(dialogs.last("error")->title, QStringLiteral("入力エラー"));
  EXPECT_TRUE(dialogs.last("error")->text.contains(QStringLiteral("source")))
      << dialogs.last("error")->text.toStdString();
  // Fixing the source is enough; the missing API base became the public one.
  dialog->set_value("source", QStringLiteral("ODPT"));
  ASSERT_TRUE(dialog->try_accept());
  EXPECT_EQ(dialog->result_entry()["api_base"], "https://api-public.odpt.org/api/v4");
  EXPECT_EQ(dialog->result_entry()["operator"], "京王バス");
}

TEST_F(RouteEditorTest, JrEastAndTokyoMetroGetTheirFixedMembers) {
  open_with(0);
  auto jr = editor();
  jr->set_value("provider", QStringLiteral("jreast"));
  names(*jr);
  jr->set_value("mode", QStringLiteral("bus"));
  jr->set_value("station_id", QStringLiteral("ignored"));
  jr->set_value("station_page_url", QStringLiteral("https://timetables.jreast.co.jp/timetable/list1039.html"));
  ASSERT_TRUE(jr->try_accept()) << (dialogs.last("error") ? dialogs.last("error")->text.toStdString() : "");
  const Document& entry = jr->result_entry();
  EXPECT_EQ(entry["mode"], "rail");
  EXPECT_EQ(entry["source"], "JREastWeb");
  EXPECT_EQ(entry["license_class"], "local");
  EXPECT_EQ(entry["publication_policy"], "personal_only");
  EXPECT_FALSE(entry.contains("station_id"));
  std::vector<std::string> order;
  for (const auto& item : entry.items()) order.push_back(item.key());
  EXPECT_EQ(order, (std::vector<std::string>{"provider", "mode", "operator", "line", "station", "direction",
                                             "station_page_url", "publication_policy", "license_class", "source"}));
}

TEST_F(RouteEditorTest, GtfsUrlTypedAsApiBaseBecomesTheFeed) {
  open_with(0);
  auto dialog = editor();
  dialog->set_value("provider", QStringLiteral("gtfs"));
  dialog->set_value("mode", QStringLiteral("bus"));
  names(*dialog);
  dialog->set_value("api_base", QStringLiteral("https://example.jp/gtfs.zip"));
  dialog->set_value("line_id", QStringLiteral("R51"));
  dialog->set_value("station_id", QStringLiteral("S1"));
  dialog->set_value("source", QStringLiteral("GTFS"));
  ASSERT_TRUE(dialog->try_accept()) << (dialogs.last("error") ? dialogs.last("error")->text.toStdString() : "");
  EXPECT_EQ(dialog->result_entry()["feed_url"], "https://example.jp/gtfs.zip");
  EXPECT_FALSE(dialog->result_entry().contains("api_base"));
}

TEST_F(RouteEditorTest, ChallengeConsentIsAskedOnlyWhenARouteBecomesChallenge) {
  open_with(0);
  auto dialog = editor();
  dialog->set_value("provider", QStringLiteral("gtfs"));
  names(*dialog);
  dialog->set_value("feed_url", QStringLiteral("https://example.jp/gtfs.zip"));
  dialog->set_value("license_class", QStringLiteral("challenge"));
  dialog->set_value("line_id", QStringLiteral("R51"));
  dialog->set_value("station_id", QStringLiteral("S1"));
  dialog->set_value("source", QStringLiteral("GTFS"));
  dialogs.answers = {Answer::no};
  EXPECT_FALSE(dialog->try_accept());
  ASSERT_TRUE(dialogs.last("yes_no"));
  EXPECT_EQ(dialogs.last("yes_no")->title, QStringLiteral("Challenge利用条件の確認"));
  EXPECT_TRUE(dialogs.last("yes_no")->text.endsWith(QStringLiteral("同意して登録しますか？")));

  dialogs.answers = {Answer::yes};
  ASSERT_TRUE(dialog->try_accept()) << (dialogs.last("error") ? dialogs.last("error")->text.toStdString() : "");
  window->routes().push_back(dialog->result_entry());
  ASSERT_TRUE(save_and_wait(*window));
  EXPECT_EQ(stored()["challenge_opt_in"], true);

  // Editing it and keeping it Challenge asks nothing again.
  dialogs.boxes.clear();
  auto again = editor(0);
  ASSERT_TRUE(again->try_accept());
  EXPECT_FALSE(dialogs.last("yes_no"));
  // The flag follows the routes: gone with the last Challenge route.
  window->refresh_tree(0);
  window->delete_selected();
  EXPECT_EQ(stored()["challenge_opt_in"], false);
}

TEST_F(RouteEditorTest, EveryInputIsNamedByItsLabel) {
  open_with(0);
  auto dialog = editor();
  for (const auto& field : route_fields()) {
    SCOPED_TRACE(field.member);
    auto* input = dialog->findChild<QWidget*>(QString::fromUtf8(field.member));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->accessibleName(), QString::fromUtf8(field.label));
    const auto labels = dialog->findChildren<QLabel*>();
    EXPECT_EQ(std::count_if(labels.begin(), labels.end(), [&](QLabel* label) { return label->buddy() == input; }), 1);
  }
}

TEST_F(RouteEditorTest, KeysDoNotCloseItAndItWidensWithTheWindow) {
  open_with(1);
  auto dialog = editor(0);
  dialog->show();
  QApplication::processEvents();
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("登録を編集"));
  EXPECT_TRUE(dialog->isModal());
  auto* operator_entry = dialog->findChild<QLineEdit*>(QStringLiteral("operator"));
  ASSERT_NE(operator_entry, nullptr);
  operator_entry->setFocus();
  for (const auto key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    QTest::keyClick(operator_entry, key);
    QTest::keyClick(button(*dialog, QStringLiteral("OK")), key);
  }
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->result(), 0);
  EXPECT_TRUE(dialogs.boxes.empty());

  const int before = operator_entry->width();
  dialog->resize(dialog->width() + 200, dialog->height());
  QApplication::processEvents();
  EXPECT_EQ(operator_entry->width(), before + 200);
  auto* provider = dialog->findChild<QComboBox*>(QStringLiteral("provider"));
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->width(), operator_entry->width());
}

TEST_F(SetupWindowTest, ClosingTheEditorByItsFrameIsCancel) {
  open_with(1);
  const std::string before = kivanto::testing::read_bytes(updater::config_path(state.path()));
  window->refresh_tree(0);
  QTimer::singleShot(0, [] {
    auto* editor = dynamic_cast<RouteEditor*>(QApplication::activeModalWidget());
    ASSERT_NE(editor, nullptr);
    editor->set_value("station", QStringLiteral("駅9"));
    editor->close();
  });
  window->edit_selected();
  EXPECT_EQ(window->routes()[0]["station"], "駅1");
  EXPECT_EQ(services.document_saves, 0);
  EXPECT_EQ(kivanto::testing::read_bytes(updater::config_path(state.path())), before);
}

TEST_F(RouteEditorTest, EditingDropsMembersTheEditorDoesNotShow) {
  open_with(1);
  window->routes()[0]["token_env"] = "MY_TOKEN";
  auto dialog = editor(0);
  ASSERT_TRUE(dialog->try_accept());
  EXPECT_FALSE(dialog->result_entry().contains("token_env"));
  EXPECT_EQ(dialog->result_entry()["station"], "駅1");
}

// ---- Palm users ----

TEST(PalmUserPicker, AreaHeightFollowsTheNumberOfUsers) {
  EXPECT_EQ(palm_user_area_height(1), 80);
  EXPECT_EQ(palm_user_area_height(5), 135);
  EXPECT_EQ(palm_user_area_height(12), 320);
  EXPECT_EQ(palm_user_area_height(40), 320);
}

TEST_F(SetupWindowTest, UserPickerShowsTrimmedChoicesTickedAsStored) {
  open_with(0);
  PalmUserDialog dialog(window.get(), {"Alice", "Bob", "Carol"}, {"Bob"});
  dialog.place();
  ASSERT_EQ(dialog.boxes().size(), 3u);
  EXPECT_FALSE(dialog.boxes()[0]->isChecked());
  EXPECT_TRUE(dialog.boxes()[1]->isChecked());
  EXPECT_GE(dialog.width(), 400);
  EXPECT_GE(dialog.height(), 220);
  EXPECT_LE(dialog.width(), 680);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Palmユーザー"));
  dialog.boxes()[2]->setChecked(true);
  EXPECT_EQ(dialog.ticked(), (std::vector<std::string>{"Bob", "Carol"}));

  // Normalised by the core: trimmed names, a chosen name no longer listed is dropped.
  const auto none = choose_palm_users(window.get(), services, {" ", ""}, {"Bob"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(SetupWindowTest, UserPickerIsSizedByItsUsersAndCentredOverTheWindow) {
  open_with(0);
  window->QWidget::move(100, 50);
  QApplication::processEvents();
  struct Case {
    std::size_t users;
    int area;  // the list's height as placed
  };
  for (const Case& c : {Case{12, 320}, Case{40, 320}}) {
    SCOPED_TRACE(c.users);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.users; ++i) names.push_back("PalmUser" + std::to_string(i + 1));
    PalmUserDialog dialog(window.get(), names, {});
    dialog.place();
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.area()->height(), c.area);
    EXPECT_EQ(dialog.height(), std::min(520, std::max(220, dialog.sizeHint().height())));
    EXPECT_EQ(dialog.width(), std::min(680, std::max(400, dialog.sizeHint().width())));
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(dialog.pos(), origin + QPoint((980 - dialog.width()) / 2, (700 - dialog.height()) / 2));
    // Every box spans the list's width.
    EXPECT_EQ(dialog.boxes().front()->width(), dialog.area()->viewport()->width());
    EXPECT_EQ(dialog.focusWidget(), dialog.ok_button());
    // It can be made smaller than the list asks for, down to its minimum; the list scrolls.
    EXPECT_EQ(dialog.minimumSize(), QSize(360, 180));
    dialog.resize(360, 180);
    QApplication::processEvents();
    EXPECT_EQ(dialog.size(), QSize(360, 180));
  }
  // Narrower than the dialog: its left edge is the window's.
  window->resize(880, 600);
  window->setMinimumSize(100, 100);
  window->resize(300, 150);
  QApplication::processEvents();
  PalmUserDialog small(window.get(), {"Alice"}, {});
  small.place();
  EXPECT_EQ(small.pos(), window->mapToGlobal(QPoint(0, 0)));
  EXPECT_EQ(small.size(), QSize(400, 220));
  EXPECT_EQ(small.area()->sizeHint().height(), 80);
}

TEST_F(SetupWindowTest, UserPickerKeysAndWheel) {
  open_with(0);
  std::vector<std::string> names;
  for (int i = 1; i <= 30; ++i) names.push_back("PalmUser" + std::to_string(i));
  struct Case {
    const char* name;
    std::function<QWidget*(PalmUserDialog&)> target;
    Qt::Key key;
    int result;
  };
  const std::vector<Case> cases = {
      {"Return on a box", [](PalmUserDialog& d) { return d.boxes()[1]; }, Qt::Key_Return, QDialog::Accepted},
      {"Return on Cancel", [](PalmUserDialog& d) { return d.cancel_button(); }, Qt::Key_Return, QDialog::Accepted},
      {"Enter on OK", [](PalmUserDialog& d) { return d.ok_button(); }, Qt::Key_Enter, QDialog::Accepted},
      {"Escape on OK", [](PalmUserDialog& d) { return d.ok_button(); }, Qt::Key_Escape, QDialog::Rejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PalmUserDialog dialog(window.get(), names, {});
    dialog.place();
    dialog.show();
    QWidget* target = c.target(dialog);
    target->setFocus();
    dialog.setResult(-1);
    QTest::keyClick(target, c.key);
    EXPECT_EQ(dialog.result(), c.result);
    EXPECT_FALSE(dialog.isVisible());
  }

  // One unit per wheel event, over the list, the instruction, a button or the scroll bar alike.
  PalmUserDialog dialog(window.get(), names, {});
  dialog.place();
  dialog.show();
  QApplication::processEvents();
  QScrollBar* bar = dialog.area()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 4 * bar->singleStep());
  const auto wheel = [](QWidget* over, int delta) {
    QWheelEvent event(QPointF(2, 2), over->mapToGlobal(QPointF(2, 2)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(over, &event);
    return event.isAccepted();
  };
  QLabel* instruction = dialog.findChild<QLabel*>();
  ASSERT_NE(instruction, nullptr);
  int expected = 0;
  for (QWidget* over : std::vector<QWidget*>{dialog.boxes()[0], instruction, dialog.ok_button(), bar,
                                             dialog.area()->viewport(), &dialog}) {
    EXPECT_TRUE(wheel(over, -120));
    expected += bar->singleStep();
    EXPECT_EQ(bar->value(), expected);
  }
  wheel(dialog.boxes()[3], 0);
  EXPECT_EQ(bar->value(), expected);
  wheel(dialog.cancel_button(), 240);
  EXPECT_EQ(bar->value(), expected - bar->singleStep());
  // Nothing was ticked on the way.
  EXPECT_TRUE(dialog.ticked().empty());
}

TEST_F(SetupWindowTest, SelectingUsersSavesSortedNamesAndCancelKeepsThem) {
  open_with(0, {"Bob"});
  services.palm_users = {" Carol ", "Alice", "Bob"};
  // The listing runs on a worker; the picker opens when it answers.
  const auto pick = [&](std::function<void(PalmUserDialog&)> answer) {
    when_modal<PalmUserDialog>(std::move(answer));
    window->select_users();
    EXPECT_TRUE(
        wait_until([&] { return window->running_tasks() == 0 && QApplication::activeModalWidget() == nullptr; }));
  };

  // Cancel: nothing changes.
  pick([](PalmUserDialog& dialog) {
    EXPECT_EQ(dialog.boxes()[0]->text(), QStringLiteral("Carol"));
    dialog.cancel_button()->click();
  });
  EXPECT_EQ(window->users_label()->text(), QStringLiteral("Palmユーザー: Bob"));

  // OK with all ticked: sorted names, saved.
  pick([](PalmUserDialog& dialog) {
    for (auto* box : dialog.boxes()) box->setChecked(true);
    dialog.ok_button()->click();
  });
  EXPECT_EQ(window->users_label()->text(), QStringLiteral("Palmユーザー: Alice, Bob, Carol"));
  EXPECT_EQ(stored_settings()["palm_users"], nlohmann::json({"Alice", "Bob", "Carol"}));

  // OK with none ticked: an empty list, "未選択".
  pick([](PalmUserDialog& dialog) {
    for (auto* box : dialog.boxes()) box->setChecked(false);
    QTest::keyClick(&dialog, Qt::Key_Return);
  });
  EXPECT_EQ(window->users_label()->text(), QStringLiteral("Palmユーザー: 未選択"));
  EXPECT_EQ(stored_settings()["palm_users"], nlohmann::json::array());
  // The three listings, the start's question whether the nightly task is installed, and the two
  // saves (each the document and the users).
  EXPECT_EQ(services.blocking_on_window_thread, std::vector<bool>(8, false));
}

TEST_F(SetupWindowTest, UserListingFailuresAndEmptyListingsAreShown) {
  open_with(0);
  const auto listed = [&] {
    const std::size_t boxes = dialogs.boxes.size();
    window->select_users();
    EXPECT_TRUE(wait_until([&] { return window->running_tasks() == 0 && dialogs.boxes.size() > boxes; }));
  };
  services.palm_listing_failure = "Palmユーザーを取得できません: no Palm Desktop";
  listed();
  ASSERT_TRUE(dialogs.last("error"));
  EXPECT_EQ(dialogs.last("error")->title, QStringLiteral("Palm Desktop"));
  EXPECT_EQ(dialogs.last("error")->text, QStringLiteral("Palmユーザーを取得できません: no Palm Desktop"));
  services.palm_listing_failure.reset();
  // PowerShell that cannot be started is told in the window's language, with the system's reason.
  services.powershell_missing = true;
  listed();
  EXPECT_EQ(dialogs.last("error")->title, QStringLiteral("Palm Desktop"));
  EXPECT_EQ(dialogs.last("error")->text,
            QStringLiteral("PowerShellを起動できません: powershell.exe: No such file or directory"));
  EXPECT_TRUE(window->isVisible());
  services.powershell_missing = false;
  listed();
  ASSERT_TRUE(dialogs.last("information"));
  EXPECT_EQ(dialogs.last("information")->text, QStringLiteral("選択できるPalmユーザーがありません"));
}

// ---- token ----

TEST_F(SetupWindowTest, TokenPromptStoresAValidTokenAndRefusesAnEmptyOne) {
  open_with(0);
  const auto entered = [&](const QString& typed) {
    const std::size_t boxes = dialogs.boxes.size();
    dialogs.replies = {typed};
    window->set_token();
    // The store may wait on the system: on a worker, the answer after it.
    EXPECT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
    return dialogs.boxes.size() > boxes + 1 ? std::optional<Box>(dialogs.boxes.back()) : std::nullopt;
  };
  auto box = entered(QString());
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, QStringLiteral("ODPT token"));
  EXPECT_EQ(box->text, QStringLiteral("ODPT tokenが空か、不正な空白を含みます"));
  EXPECT_EQ(dialogs.last("text")->text, QStringLiteral("tokenを入力（画面には再表示しません）"));

  // The real store without a Secret Service (no session bus here): refused, and the variable
  // that does work is named; nothing pretends to hold the token.
  box = entered(QStringLiteral(" abc123 "));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->kind, QStringLiteral("error"));
  EXPECT_TRUE(box->text.startsWith(QStringLiteral("ODPT tokenをシステムのキーリングへ保存できません（")))
      << box->text.toStdString();
  EXPECT_TRUE(box->text.endsWith(QStringLiteral("tokenは環境変数ODPT_CONSUMER_KEYに設定してください")));
  EXPECT_TRUE(qEnvironmentVariableIsEmpty("ODPT_CONSUMER_KEY"));
  EXPECT_EQ(services.load_odpt_token(), std::nullopt);

  // With a keyring it is stored there and said so.
  services.keyring = true;
  EXPECT_FALSE(entered(QStringLiteral(" abc123 ")));
  EXPECT_EQ(window->status_text(), QStringLiteral("ODPT tokenをシステムのキーリングへ保存しました"));
  EXPECT_EQ(services.load_odpt_token(), std::optional<std::string>("abc123"));
}

// ---- updates on a worker ----

TEST_F(SetupWindowTest, UpdateWithoutRoutesAsksForOneFirst) {
  open_with(0);
  window->update_clicked();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("先に1件以上登録してください"));
  EXPECT_EQ(services.updates, 0);
}

TEST_F(SetupWindowTest, UpdateRunsOnAWorkerWhileTheWindowKeepsWorking) {
  open_with(2);
  services.update = [this] {
    return UpdateOutcome{state.path() / "KivantoData.pdb",
                         2,
                         {"Alice", "Bob"},
                         {{"Carol", "queue full"}},
                         {"route[1]: holiday profile empty"}};
  };
  services.update_gate.close();
  QTest::mouseClick(window->update_button(), Qt::LeftButton);
  EXPECT_EQ(window->status_text(), QStringLiteral("時刻表・祝日を更新中..."));
  EXPECT_FALSE(window->update_button()->isEnabled());
  ASSERT_TRUE(wait_until([&] { return services.update_gate.waiting() == 1; }));

  // The worker is held: the window still handles events, and edits the list meanwhile.
  bool timer_fired = false;
  QTimer::singleShot(0, [&] { timer_fired = true; });
  ASSERT_TRUE(wait_until([&] { return timer_fired; }));
  window->refresh_tree(0);
  window->move(+1);
  EXPECT_EQ(stored()["routes"][0]["station"], "駅2");
  // A second click while it runs does nothing: the button is disabled.
  QTest::mouseClick(window->update_button(), Qt::LeftButton);
  EXPECT_EQ(window->running_tasks(), 1);

  services.update_gate.open();
  ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
  EXPECT_EQ(services.updates, 1);
  EXPECT_EQ(window->status_text(), QStringLiteral("更新完了"));
  EXPECT_TRUE(window->update_button()->isEnabled());
  ASSERT_TRUE(dialogs.last("information"));
  EXPECT_EQ(dialogs.last("information")->title, QStringLiteral("KivantoTokyo"));
  EXPECT_EQ(dialogs.last("information")->text,
            QStringLiteral("PDB生成成功: 2件\n") + QString::fromStdString((state.path() / "KivantoData.pdb").string()) +
                QStringLiteral("\nHotSyncキュー: Alice, Bob\nキュー失敗:\n  Carol: queue full\n\n注意:\nroute[1]: "
                               "holiday profile empty"));
}

TEST_F(SetupWindowTest, FailedUpdateShowsItsMessageAndEnablesTheButton) {
  open_with(1);
  services.update = []() -> UpdateOutcome { throw UpdaterError("別のKivanto更新が実行中です"); };
  window->update_clicked();
  ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
  EXPECT_EQ(window->status_text(), QStringLiteral("更新失敗"));
  EXPECT_TRUE(window->update_button()->isEnabled());
  ASSERT_TRUE(dialogs.last("error"));
  EXPECT_EQ(dialogs.last("error")->title, QStringLiteral("更新失敗"));
  EXPECT_EQ(dialogs.last("error")->text, QStringLiteral("別のKivanto更新が実行中です"));
  EXPECT_EQ(dialogs.last_detail(), QString());
}

TEST_F(SetupWindowTest, AutomaticUpdateButtonsReportTheirOutcome) {
  open_with(1);
  // PowerShell may take minutes: both run on a worker, their button off meanwhile.
  services.update_gate.close();
  window->install_task();
  EXPECT_FALSE(button(*window, QStringLiteral("自動更新を設定"))->isEnabled());
  EXPECT_EQ(window->status_text(), QStringLiteral("自動更新を設定中..."));
  services.update_gate.open();
  ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
  EXPECT_TRUE(button(*window, QStringLiteral("自動更新を設定"))->isEnabled());
  EXPECT_EQ(services.installs, 1);
  EXPECT_EQ(dialogs.last("information")->text,
            QStringLiteral("自動更新を設定しました:\n") +
                QString::fromStdString((state.path() / "KivantoUpdater.exe").string()));
  window->remove_task();
  ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
  EXPECT_EQ(services.removals, 1);
  EXPECT_EQ(dialogs.last("information")->text, QStringLiteral("自動更新を解除しました"));
  // The install, the removal, the start's question whether the nightly task is installed, and the
  // install's save (the document and the users).
  EXPECT_EQ(services.blocking_on_window_thread, std::vector<bool>(5, false));
}

}  // namespace
}  // namespace kivanto::gui::testing

namespace kivanto::gui::testing {
namespace {

// ---- "ログを開く" ----

TEST_F(SetupWindowTest, LogButtonShowsTheEndOfTheLogOrSaysThereIsNone) {
  open_with(0);
  const auto log = updater::log_path(state.path());
  std::string big;
  for (int i = 0; big.size() <= 2 * LOG_VIEW_LIMIT; ++i) {
    big += "2026-12-01T03:00:05+09:00 warning: route[" + std::to_string(i) + "]: holiday profile empty\n";
  }
  big += "2026-12-02T03:00:05+09:00 updated routes=2 queued=1 failed=0 warnings=0\n";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    QString box_kind;  // empty: the log window opens
    QString box_text;
  };
  const std::vector<Case> cases = {
      {"no log", [&] { std::filesystem::remove_all(log); }, "information", QStringLiteral("ログはまだありません")},
      {"empty log", [&] { kivanto::testing::write_bytes(log, ""); }, "information",
       QStringLiteral("ログはまだありません")},
      {"unreadable log",
       [&] {
         std::filesystem::remove(log);
         std::filesystem::create_directory(log);
       },
       "error", QStringLiteral("ログを読み込めません: ")},
      {"log with entries",
       [&] {
         std::filesystem::remove_all(log);
         updater::append_log("updated routes=2 queued=1 failed=0 warnings=1", state.path());
         updater::append_log("warning: \xff route[1]: holiday profile empty", state.path());
       },
       {},
       {}},
      {"oversized log", [&] { kivanto::testing::write_bytes(log, big); }, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    dialogs.boxes.clear();
    button(*window, QStringLiteral("ログを開く"))->click();
    const auto open = widgets_of<LogWindow>(*window);
    if (!c.box_kind.isEmpty()) {
      EXPECT_TRUE(open.empty());
      ASSERT_EQ(dialogs.boxes.size(), 1u);
      EXPECT_EQ(dialogs.boxes[0].kind, c.box_kind);
      EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("更新ログ"));
      EXPECT_TRUE(dialogs.boxes[0].text.startsWith(c.box_text)) << dialogs.boxes[0].text.toStdString();
      EXPECT_EQ(dialogs.boxes[0].parent, window.get());
      continue;
    }
    EXPECT_TRUE(dialogs.boxes.empty());
    ASSERT_EQ(open.size(), 1u);
    LogWindow* shown = open[0];
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("更新ログ"));
    EXPECT_TRUE(shown->text_view()->isReadOnly());
    const QString text = shown->text_view()->toPlainText();
    if (std::string(c.name) == "oversized log") {
      EXPECT_LE(text.toUtf8().size(), static_cast<qsizetype>(LOG_VIEW_LIMIT));
      EXPECT_TRUE(text.endsWith(QStringLiteral("updated routes=2 queued=1 failed=0 warnings=0\n")));
      EXPECT_FALSE(text.contains(QStringLiteral("route[0]:")));
      // It begins with a whole entry.
      EXPECT_TRUE(text.startsWith(QStringLiteral("2026-12-01T03:00:05+09:00 warning: route[")));
    } else {
      const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
      ASSERT_EQ(lines.size(), 2);
      EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" updated routes=2 queued=1 failed=0 warnings=1")));
      EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" warning: \uFFFD route[1]: holiday profile empty")));
    }
    // Left open: the next click replaces it rather than adding a second one.
  }
  // Nothing else of the window was closed with it.
  EXPECT_TRUE(window->route_table()->isVisible());
  EXPECT_TRUE(button(*window, QStringLiteral("ログを開く"))->isVisible());
}

}  // namespace
}  // namespace kivanto::gui::testing
