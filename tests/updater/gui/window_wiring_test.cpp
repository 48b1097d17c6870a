// The setup window as a whole: every button through the real window to its first visible effect,
// child windows that belong to the main window, one window per state folder, a hand edit that is
// read again instead of overwritten, and several tasks at once in the status line.

#include <functional>
#include <string>
#include <vector>

#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>
#include <QWindow>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "updater/core/state.hpp"
#include "updater/gui/child_window.hpp"
#include "updater/gui/config_watch.hpp"
#include "updater/gui/gui_test_support.hpp"
#include "updater/gui/log_view.hpp"
#include "updater/gui/palm_user_picker.hpp"
#include "updater/gui/route_editor.hpp"

namespace kivanto::gui::testing {
namespace {

using kivanto::testing::TempDir;

// Drives a SetupWindow against fake services and scripted dialogs, with the config kept in a
// temporary folder. The fixture saves three routes there before the window starts, and in teardown
// it waits for background work before it destroys the window. A test queues its answers and
// selects its route, clicks a button, then polls with wait_until or waits for the saves to end.
// Results are read from the recorded dialog boxes, the counters and request lists in the services,
// the widgets, or the config file on disk. The catalogue row built here serves both the fake ODPT
// source and the picker test.
CatalogEntry toei_row() {
  CatalogEntry row;
  row.mode = "rail";
  row.operator_name = "都営地下鉄";
  row.operator_id = "odpt.Operator:Toei";
  row.line = "大江戸線";
  row.line_id = "odpt.Railway:Toei.Oedo";
  row.station = "六本木";
  row.station_id = "odpt.Station:Toei.Oedo.Roppongi";
  row.direction = "都庁前方面";
  row.direction_id = "odpt.RailDirection:Toei.Tochomae";
  return row;
}

class WindowWiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    // A key inherited from the environment would make the outcome depend on the machine the tests
    // run on.
    qunsetenv("ODPT_CONSUMER_KEY");
    Document document = updater::default_config_document(state.path());
    // The routes have to be on disk before start(), because the window shows what it loads. Their
    // stations are 駅1, 駅2 and 駅3, which the expected orders below rely on.
    for (int i = 1; i <= 3; ++i) document["routes"].push_back(csv_route(i));
    updater::save_config_document(document, updater::config_path(state.path()));
    services.palm_users = {"Alice"};
    services.odpt_rows = {toei_row()};
    window = std::make_unique<SetupWindow>(services, dialogs);
    ASSERT_TRUE(window->start());
    window->show();
  }
  // The order matters. Opening the gates first releases workers a test may have left waiting,
  // otherwise both waits would run out. The window goes last, after its tasks and the workers have
  // ended.
  void TearDown() override {
    services.update_gate.open();
    services.source_gate.open();
    if (window) wait_until([&] { return window->running_tasks() == 0; });
    wait_until([] { return background_workers() == 0; });
    window.reset();
  }
  // Reads the saved file rather than the window, so an expected order is met only once the change
  // has reached the disk. The document is const, so operator[] adds nothing and each key must
  // already exist.
  std::vector<std::string> stations() const {
    std::vector<std::string> names;
    const Document document = updater::load_config_document(updater::config_path(state.path()));
    for (const auto& route : document["routes"]) names.push_back(route["station"].get<std::string>());
    return names;
  }
  // The row must exist, since topLevelItem returns null outside the table. Being current and being
  // selected are separate states in Qt, so both are set.
  void select(int row) {
    window->route_table()->setCurrentItem(window->route_table()->topLevelItem(row));
    window->route_table()->topLevelItem(row)->setSelected(true);
  }
  // Gives false while no box of that kind has been shown, so wait_until can poll it from the
  // start. Just the latest box of the kind counts.
  bool box_titled(const QString& kind, const QString& title) const {
    const auto box = dialogs.last(kind);
    return box && box->title == title;
  }

  // Declaration order is also lifetime order: the services are built from the folder's path, and
  // the window is destroyed before the dialogs, services and folder it works with.
  TempDir state;
  FakeServices services{state.path()};
  ScriptedDialogs dialogs;
  std::unique_ptr<SetupWindow> window;
};

// Each button of the window, pressed as the user presses it, to the first thing it makes happen.
// Rewiring any button to another's handler fails its row.
TEST_F(WindowWiringTest, EveryButtonLeadsToItsOwnFirstEffect) {
  struct Row {
    const char* button;
    std::function<void()> prepare;  // answers, selection, modal answers
    std::function<bool()> effect;
  };
  // Starts empty and becomes "(none)" once an editor is read without finding a station, so an
  // editor that never opened is told apart from one that opened blank.
  QString editor_station;  // what the route editor showed, read while it was open
  const auto read_editor = [&] {
    when_modal<RouteEditor>([&](RouteEditor& editor) {
      editor_station = QStringLiteral("(none)");
      for (auto* entry : editor.findChildren<QLineEdit*>()) {
        if (entry->text().startsWith(QStringLiteral("駅"))) editor_station = entry->text();
      }
      editor.reject();
    });
  };
  bool palm_dialog_opened = false;
  // The services and dialogs live on from row to row, so effects must not be met by leftovers. The
  // bus row, for example, looks at the last request's mode because the rail request before it is
  // still in the list.
  const std::vector<Row> rows = {
      {"東京メトロ", [&] { dialogs.answers = {Answer::no}; },
       [&] { return box_titled("yes_no", QStringLiteral("東京メトロ公開時刻表")); }},
      {"都営地下鉄", [] {},
       [&] { return !services.odpt_requests.empty() && services.odpt_requests.back().mode == "rail"; }},
      {"都営バス", [] {},
       [&] { return !services.odpt_requests.empty() && services.odpt_requests.back().mode == "bus"; }},
      {"JR東日本", [&] { dialogs.answers = {Answer::no}; },
       [&] { return box_titled("yes_no", QStringLiteral("JR東日本公式時刻表")); }},
      {"その他ODPT", [&] { dialogs.answers = {Answer::cancel}; },
       [&] { return box_titled("yes_no_cancel", QStringLiteral("ODPT交通種別")); }},
      {"ODPT配布バスGTFS", [&] { dialogs.replies = {std::nullopt}; },
       [&] { return box_titled("text", QStringLiteral("ODPT配布バスGTFS")); }},
      {"GTFSリポジトリから追加", [] {}, [&] { return !services.repository_dates.empty(); }},
      {"GTFS URL/ZIPから追加",
       [&] {
         // Both replies are queued before the click, one for the yes/no box and one for a text
         // prompt. The effect looks at the yes/no box alone.
         dialogs.answers = {Answer::no};
         dialogs.replies = {std::nullopt};
       },
       [&] { return box_titled("yes_no", QStringLiteral("GTFSカタログ")); }},
      {"CSV/IDを追加", [&] { read_editor(); }, [&] { return editor_station == QStringLiteral("(none)"); }},
      {"編集",
       [&] {
         select(1);
         read_editor();
       },
       [&] { return editor_station == QStringLiteral("駅2"); }},
      {"削除", [&] { select(0); },
       [&] {
         return stations() == std::vector<std::string>{"駅2", "駅3"};
       }},
      {"▲上へ", [&] { select(2); },
       [&] {
         // Moving index 2 up swaps the last two routes: 1, 2, 3 becomes 1, 3, 2.
         return stations() == std::vector<std::string>{"駅1", "駅3", "駅2"};
       }},
      {"▼下へ", [&] { select(0); },
       [&] {
         return stations() == std::vector<std::string>{"駅2", "駅1", "駅3"};
       }},
      {"Palmユーザー選択",
       [&] {
         when_modal<PalmUserDialog>([&](PalmUserDialog& dialog) {
           // One box is expected because the fixture offers a single Palm user.
           palm_dialog_opened = dialog.boxes().size() == 1;
           dialog.reject();
         });
       },
       [&] { return palm_dialog_opened; }},
      {"ODPT token設定", [&] { dialogs.replies = {std::nullopt}; },
       [&] { return box_titled("text", QStringLiteral("ODPT token")); }},
      {"今すぐ更新", [] {}, [&] { return services.updates == 1; }},
      {"自動更新を設定", [] {}, [&] { return services.installs == 1; }},
      {"自動更新を解除", [] {}, [&] { return services.removals == 1; }},
      {"ログを開く", [&] { updater::append_log("updated routes=3 queued=0 failed=0 warnings=0", state.path()); },
       [&] { return !widgets_of<LogWindow>(*window).empty(); }},
      {"閉じる", [] {}, [&] { return !window->isVisible(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.button);
    // The test framework has already run SetUp once, so each row first ends the window before it
    // and then starts on three fresh routes. The last window is left to the framework's own
    // TearDown.
    TearDown();
    SetUp();
    QPushButton* pressed = button(*window, QString::fromUtf8(row.button));
    ASSERT_NE(pressed, nullptr);
    row.prepare();
    QTest::mouseClick(pressed, Qt::LeftButton);
    // A failed effect does not stop the loop, so the remaining buttons are still tried.
    EXPECT_TRUE(wait_until(row.effect));
  }
}

TEST_F(WindowWiringTest, ChildWindowsAreTransientForTheMainWindowAndPlacedOverIt) {
  // The qualified call picks QWidget's own move, whatever SetupWindow declares under that name.
  window->QWidget::move(200, 120);
  QApplication::processEvents();
  const auto check = [&](QWidget& child, const char* name) {
    SCOPED_TRACE(name);
    child.show();
    QApplication::processEvents();
    // The dialog type is what makes Qt set WM_TRANSIENT_FOR under X11 (a plain window gets none).
    EXPECT_EQ(child.windowType(), Qt::Dialog);
    // windowHandle() is null until the native window exists, hence the show() above. A failure
    // here leaves just the lambda, and the next child is still checked.
    ASSERT_NE(child.windowHandle(), nullptr);
    EXPECT_EQ(child.windowHandle()->transientParent(), window->windowHandle());
    // Only the centre has to lie inside the main window, so a child larger than its parent can
    // pass.
    EXPECT_TRUE(window->frameGeometry().contains(child.frameGeometry().center())) << name;
  };
  std::vector<CatalogEntry> rows = {toei_row()};
  check(*window->choose_catalog(rows, std::string(ODPT_PUBLIC_BASE), "open", std::nullopt), "catalogue picker");
  jreast::StationEntry station;
  station.name = "新宿";
  station.page_url = "https://timetables.jreast.co.jp/timetable/list0866.html";
  check(*window->choose_jreast_station({station}), "JR East station picker");
  updater::append_log("updated routes=3 queued=0 failed=0 warnings=0", state.path());
  check(*window->open_log(), "log window");
  // This dialog and the editor below are locals, destroyed before TearDown resets their parent
  // window, so the parent does not delete them a second time.
  PalmUserDialog users(window.get(), {"Alice"}, {});
  users.place();
  check(users, "Palm user picker");
  RouteEditor editor(window.get(), services, dialogs, window->document(), std::nullopt);
  check(editor, "route editor");
}

TEST_F(WindowWiringTest, OneWindowPerStateFolder) {
  // This fixture's window holds no lock: it was made without show_setup_window.
  SetupWindowLock first(state.path());
  ASSERT_TRUE(first.acquired());
  FakeServices second_services{state.path()};
  ScriptedDialogs second_dialogs;
  EXPECT_EQ(show_setup_window(second_services, second_dialogs), 1);
  // Stops the test before boxes[0] is read from an empty list.
  ASSERT_EQ(second_dialogs.boxes.size(), 1u);
  EXPECT_EQ(second_dialogs.boxes[0].kind, QStringLiteral("error"));
  EXPECT_EQ(second_dialogs.boxes[0].text, QStringLiteral("セットアップ画面は既に開いています"));
  // Another folder is another window's.
  TempDir elsewhere;
  SetupWindowLock other(elsewhere.path());
  // The first lock is still held here, which shows that the folder decides.
  EXPECT_TRUE(other.acquired());
}

TEST_F(WindowWiringTest, AHandEditIsReadAgainInsteadOfOverwritten) {
  // Edited beside the window: one route gone, the timeout changed.
  Document edited = updater::load_config_document(updater::config_path(state.path()));
  edited["routes"].erase(0);
  // A value outside the routes shows that the whole document was read again, not just the table.
  edited["timeout"] = 45;
  updater::save_config_document(edited, updater::config_path(state.path()));
  const std::string by_hand = kivanto::testing::read_bytes(updater::config_path(state.path()));

  select(0);
  QTest::mouseClick(button(*window, QStringLiteral("▼下へ")), Qt::LeftButton);
  ASSERT_TRUE(saves_ended(*window));
  // Byte equality proves that the click wrote nothing over the edit, not even the same content in
  // another layout.
  EXPECT_EQ(kivanto::testing::read_bytes(updater::config_path(state.path())), by_hand);
  ASSERT_TRUE(dialogs.last("information"));
  EXPECT_EQ(dialogs.last("information")->text, QStringLiteral("設定ファイルが外部で変更されたため読み直しました"));
  EXPECT_EQ(window->route_table()->topLevelItemCount(), 2);
  EXPECT_EQ(window->document()["timeout"], 45);
  // From the file read again, the next change is saved as usual.
  select(0);
  QTest::mouseClick(button(*window, QStringLiteral("▼下へ")), Qt::LeftButton);
  ASSERT_TRUE(saves_ended(*window));
  // The file read again holds 駅2 and 駅3, so moving row 0 down gives 駅3, 駅2.
  EXPECT_EQ(stations(), (std::vector<std::string>{"駅3", "駅2"}));
  // Still the one box from the first click: the second save raised no further message.
  EXPECT_EQ(dialogs.boxes.size(), 1u);
}

TEST_F(WindowWiringTest, SeveralTasksShowEachAndTheButtonSaysItEndsThemAll) {
  // Closed before the first click, so neither task can finish while the counts and texts are
  // compared.
  services.source_gate.close();
  QTest::mouseClick(button(*window, QStringLiteral("都営地下鉄")), Qt::LeftButton);
  EXPECT_EQ(window->cancel_button()->text(), QStringLiteral("キャンセル"));
  QTest::mouseClick(button(*window, QStringLiteral("GTFSリポジトリから追加")), Qt::LeftButton);
  ASSERT_TRUE(wait_until([&] { return services.source_gate.waiting() == 2; }));
  EXPECT_EQ(window->running_tasks(), 2);
  EXPECT_EQ(window->cancel_button()->text(), QStringLiteral("すべてキャンセル"));
  EXPECT_TRUE(window->status_text().contains(QStringLiteral("ODPTカタログを取得中...")));
  EXPECT_TRUE(window->status_text().contains(QStringLiteral("GTFSデータリポジトリを検索中...")));
  QTest::mouseClick(window->cancel_button(), Qt::LeftButton);
  // The count drops at once, although both workers are still held at the gate.
  EXPECT_EQ(window->running_tasks(), 0);
  EXPECT_FALSE(window->cancel_button()->isVisible());
  services.source_gate.open();
  // Both late results must have arrived and been dropped before the next check, or the absence of
  // a picker would prove nothing.
  ASSERT_TRUE(wait_until([&] { return window->dropped_results() == 2; }));
  EXPECT_TRUE(widgets_of<PickerWindow>(*window).empty());
}

}  // namespace
}  // namespace kivanto::gui::testing
