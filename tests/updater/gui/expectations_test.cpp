// The window as a user of a desktop program expects it: failures that name their route, the
// update's steps in the status line, the Palm preview read as kivanto-show reads the database,
// the profile guard, the keys, undo of a deletion, and a second click on a source button.

#include <semaphore>
#include <sstream>

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builder/update.hpp"
#include "core/pdb.hpp"
#include "show/show_command.hpp"
#include "support/fake_transport.hpp"
#include "updater/core/state.hpp"
#include "updater/gui/gui_test_support.hpp"
#include "updater/gui/log_view.hpp"
#include "updater/gui/preview_panel.hpp"

namespace kivanto::gui::testing {
namespace {

namespace fs = std::filesystem;
using kivanto::testing::TempDir;
using nlohmann::json;

GenerationStep route_step(int index, int count, int number) {
  GenerationStep step = step_of(GenerationStep::Kind::route);
  step.route_index = index;
  step.route_count = count;
  step.operator_name = "東急電鉄";
  step.line = "東横線";
  step.station = "駅" + std::to_string(number);
  step.direction = "横浜方面";
  return step;
}

class ExpectationsTest : public ::testing::Test {
 protected:
  void SetUp() override { application(); }
  void TearDown() override {
    if (window) {
      services.update_gate.open();
      services.source_gate.open();
      wait_until([&] { return window->running_tasks() == 0; });
      wait_until([] { return background_workers() == 0; });
      window.reset();
    }
  }
  void open_with(const std::vector<Document>& routes) {
    Document document = updater::default_config_document(state.path());
    for (const auto& route : routes) document["routes"].push_back(route);
    updater::save_config_document(document, updater::config_path(state.path()));
    window = std::make_unique<SetupWindow>(services, dialogs);
    ASSERT_TRUE(window->start());
    window->show();
  }
  void open_with(int count) {
    std::vector<Document> routes;
    for (int i = 1; i <= count; ++i) routes.push_back(csv_route(i));
    open_with(routes);
  }
  Document stored() const {
    if (window) saves_ended(*window);
    return updater::load_config_document(updater::config_path(state.path()));
  }
  void select_row(int index) { window->route_table()->setCurrentItem(window->route_table()->topLevelItem(index)); }

  TempDir state;
  FakeServices services{state.path()};
  ScriptedDialogs dialogs;
  std::unique_ptr<SetupWindow> window;
};

TEST_F(ExpectationsTest, TheStatusLineFollowsTheUpdatesStepsAndItsRetryCountdown) {
  open_with(3);
  GenerationStep retry = step_of(GenerationStep::Kind::retry_wait);
  retry.attempt = 2;
  retry.max_attempts = 3;
  retry.wait_seconds = 1.5;
  const std::vector<GenerationStep> steps = {
      step_of(GenerationStep::Kind::holidays), route_step(1, 3, 1), route_step(2, 3, 2), retry, route_step(3, 3, 3),
      step_of(GenerationStep::Kind::writing)};
  // The fake run reports a step and waits until the test has seen it in the status line.
  std::counting_semaphore<16> seen(0);
  services.report_steps = [&](const GenerationProgress& progress) {
    for (const auto& step : steps) {
      progress(step);
      seen.acquire();
    }
  };
  window->update_clicked();
  const QString second = QStringLiteral("更新中 (2/3) 東急電鉄 東横線 駅2...");
  for (const QString& expected :
       {QStringLiteral("祝日を取得中..."), QStringLiteral("更新中 (1/3) 東急電鉄 東横線 駅1..."), second,
        // The wait counts down, then says which attempt runs.
        second + QStringLiteral(" 再試行 2/3, あと2秒"), second + QStringLiteral(" 再試行 2/3, あと1秒"),
        second + QStringLiteral(" 再試行 2/3"), QStringLiteral("更新中 (3/3) 東急電鉄 東横線 駅3..."),
        QStringLiteral("データベースを書き込み中...")}) {
    ASSERT_TRUE(wait_until([&] { return window->status_text() == expected; }))
        << expected.toStdString() << " / " << window->status_text().toStdString();
    // The countdown's texts come from the window's own timer, not from further steps.
    if (!expected.contains(QStringLiteral("あと"))) seen.release();
  }
  ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
  EXPECT_EQ(window->status_text(), QStringLiteral("更新完了"));
}

TEST_F(ExpectationsTest, RoutesWhoseTimetableEndsWithinTwoWeeksAreMarkedAndNamedAfterAnUpdate) {
  using namespace std::chrono;
  open_with(3);
  const sys_days today{tokyo_today()};
  const auto value = [](sys_days day) { return date_value(year_month_day{day}); };
  services.report_steps = [&](const GenerationProgress& progress) {
    progress(step_of(GenerationStep::Kind::holidays));
    for (int route = 1; route <= 3; ++route) {
      GenerationStep done = route_step(route, 3, route);
      done.kind = GenerationStep::Kind::route_done;
      done.validity_end = route == 2 ? value(today + days(5)) : route == 3 ? value(today + days(40)) : 0;
      progress(done);
    }
  };
  window->update_clicked();
  ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
  ASSERT_TRUE(dialogs.last("information"));
  const QString note =
      QStringLiteral("#2 の時刻表は") + date_text(year_month_day{today + days(5)}) + QStringLiteral("まで");
  EXPECT_TRUE(dialogs.last("information")->text.endsWith(QStringLiteral("\n\n") + note))
      << dialogs.last("information")->text.toStdString();
  EXPECT_EQ(window->route_table()->topLevelItem(1)->text(0), QStringLiteral("2 ⚠"));
  EXPECT_EQ(window->route_table()->topLevelItem(1)->toolTip(0), note);
  EXPECT_EQ(window->route_table()->topLevelItem(0)->text(0), QStringLiteral("1"));
  EXPECT_EQ(window->route_table()->topLevelItem(2)->text(0), QStringLiteral("3"));
  // The mark follows the route when it moves.
  select_row(1);
  window->move(-1);
  EXPECT_EQ(window->route_table()->topLevelItem(0)->text(0), QStringLiteral("1 ⚠"));
}

TEST_F(ExpectationsTest, AFailedUpdateNamesItsRouteSelectsItsRowAndShowsTheSourcesMessageDecoded) {
  open_with(3);
  // As the builder reports a route's failure: the route's number, and its names before the source's words.
  services.update = []() -> UpdateOutcome {
    throw UpdaterError(
        "route 2 (東急電鉄 / 東横線 / 駅2 / 横浜方面): HTTP 404 for "
        "https://api-public.odpt.org/api/v4/odpt:StationTimetable?odpt%3Astation=odpt.Station%3AToei",
        2);
  };
  window->update_clicked();
  ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
  ASSERT_TRUE(dialogs.last("error"));
  EXPECT_EQ(dialogs.last("error")->title, QStringLiteral("更新失敗"));
  EXPECT_EQ(dialogs.last("error")->text,
            QStringLiteral("#2 東急電鉄 / 東横線 / 駅2 / 横浜方面 の時刻表を取得できませんでした"));
  EXPECT_EQ(
      dialogs.last_detail(),
      QStringLiteral(
          "HTTP 404 for https://api-public.odpt.org/api/v4/odpt:StationTimetable?odpt:station=odpt.Station:Toei"));
  EXPECT_EQ(window->selected_index(), 1);
  EXPECT_EQ(window->status_text(), QStringLiteral("更新失敗"));

  // A whole-build failure selects nothing new and has its own sentence.
  services.update = []() -> UpdateOutcome {
    throw UpdaterError(
        "holiday refresh failed (cannot fetch https://www8.cao.go.jp/x.csv (timed out)); no valid cache (x)");
  };
  window->update_clicked();
  ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0 && dialogs.boxes.size() == 2; }));
  EXPECT_EQ(dialogs.last("error")->text, QStringLiteral("祝日データを取得できませんでした"));
}

TEST_F(ExpectationsTest, ThePreviewShowsTheSelectedRouteAsKivantoShowReadsTheLastDatabase) {
  fs::copy_file(kivanto::testing::source_dir("examples/timetables/oedo-roppongi.csv"), state / "route1.csv");
  fs::copy_file(kivanto::testing::source_dir("examples/timetables/shibu11-shibuya.csv"), state / "route2.csv");
  kivanto::testing::write_bytes(state / "holidays.csv",
                                kivanto::testing::read_bytes(kivanto::testing::source_dir("examples/holidays.csv")));
  Document second = csv_route(2);
  second["direction"] = "田園調布駅経由 多摩川駅行き直通";  // longer than the handheld keeps
  open_with({csv_route(1), second});
  auto* panel = window->preview_panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->title(), QStringLiteral("Palmでの表示"));
  EXPECT_EQ(panel->date_edit()->date(), QDate(static_cast<int>(tokyo_today().year()),
                                              static_cast<int>(static_cast<unsigned>(tokyo_today().month())),
                                              static_cast<int>(static_cast<unsigned>(tokyo_today().day()))));
  select_row(0);
  ASSERT_TRUE(wait_until([&] { return panel->preview().state == updater::PalmPreview::State::no_database; }));
  EXPECT_EQ(panel->reason_label()->text(),
            QStringLiteral("データベースはまだありません（「今すぐ更新」で作成されます）"));

  // The update writes the database; the panel reads it afterwards.
  services.update = [this]() -> UpdateOutcome {
    Document document = stored();
    document["holiday_cache"] = "holidays.csv";
    updater::save_config_document(document, updater::config_path(state.path()));
    kivanto::testing::FakeTransport offline;
    update_database(updater::config_path(state.path()), updater::output_path(state.path()), offline);
    return UpdateOutcome{};
  };
  window->update_clicked();
  ASSERT_TRUE(wait_until([&] { return panel->preview().state == updater::PalmPreview::State::shown; }));

  const auto shown_by_show = [&](const QDate& date, int route) {
    std::ostringstream out, err;
    EXPECT_EQ(kivanto::show::run_show({updater::output_path(state.path()).string(), "--date",
                                       date.toString(Qt::ISODate).toStdString(), "--json"},
                                      out, err),
              0)
        << err.str();
    const json day = json::parse(out.str())["days"][0];
    QStringList departures;
    for (const auto& departure : day["routes"][route]["departures"]) {
      departures << QString::fromStdString(departure.get<std::string>());
    }
    return departures;
  };
  const auto shown_in_panel = [&] {
    return panel->departures_view()->toPlainText().split(QRegularExpression(QStringLiteral("\\s+")),
                                                         Qt::SkipEmptyParts);
  };
  QDate date = panel->date_edit()->date();
  for (int offset = 0; offset < 8; ++offset) {
    SCOPED_TRACE(offset);
    panel->date_edit()->setDate(date.addDays(offset));
    for (int route = 0; route < 2; ++route) {
      select_row(route);
      EXPECT_EQ(shown_in_panel(), shown_by_show(date.addDays(offset), route));
    }
  }
  select_row(1);
  EXPECT_TRUE(panel->names_label()->text().contains(QStringLiteral("田園調布駅経由 多摩川駅 ✂（23バイトで切り詰め）")))
      << panel->names_label()->text().toStdString();
  // Outside the database's coverage the panel says so and lists nothing.
  panel->date_edit()->setDate(date.addDays(-3));
  EXPECT_TRUE(panel->reason_label()->text().startsWith(QStringLiteral("この日はデータベースの収録期間外です")));
  EXPECT_TRUE(shown_in_panel().isEmpty());
  // Nothing selected, nothing shown.
  window->route_table()->clearSelection();
  EXPECT_FALSE(panel->has_route());
}

TEST_F(ExpectationsTest, PublicIsRefusedAtOnceWhileRoutesNeedPersonal) {
  open_with({csv_route(1, "public_allowed"), csv_route(2), csv_route(3)});
  window->profile_box()->setCurrentText(QStringLiteral("public"));
  ASSERT_TRUE(dialogs.last("error"));
  EXPECT_EQ(dialogs.last("error")->title, QStringLiteral("利用profile"));
  EXPECT_EQ(dialogs.last("error")->text,
            QStringLiteral("次の路線はpersonalでのみ使えるため、publicにできません:\n"
                           "#2 東急電鉄 / 東横線 / 駅2 / 横浜方面\n#3 東急電鉄 / 東横線 / 駅3 / 横浜方面"));
  EXPECT_EQ(window->profile_box()->currentText(), QStringLiteral("personal"));
  ASSERT_TRUE(save_and_wait(*window));
  EXPECT_EQ(stored()["profile"], "personal");

  // Once only public routes are listed, public is taken.
  select_row(2);
  window->delete_selected();
  select_row(1);
  window->delete_selected();
  const std::size_t boxes = dialogs.boxes.size();
  window->profile_box()->setCurrentText(QStringLiteral("public"));
  EXPECT_EQ(dialogs.boxes.size(), boxes);
  ASSERT_TRUE(save_and_wait(*window));
  EXPECT_EQ(stored()["profile"], "public");
}

TEST_F(ExpectationsTest, DeleteKeyUndoAndTheButtonsThatNeedASelection) {
  open_with(3);
  const auto enabled = [&] {
    std::vector<bool> states;
    for (auto* button : window->selection_buttons()) states.push_back(button->isEnabled());
    return states;
  };
  EXPECT_EQ(enabled(), std::vector<bool>(4, false));
  EXPECT_FALSE(window->undo_button()->isEnabled());
  EXPECT_EQ(window->undo_button()->text(), QStringLiteral("元に戻す"));

  QApplication::setActiveWindow(window.get());
  select_row(1);
  EXPECT_EQ(enabled(), std::vector<bool>(4, true));
  window->route_table()->setFocus();
  QTest::keyClick(window->route_table(), Qt::Key_Delete);
  ASSERT_TRUE(saves_ended(*window));
  ASSERT_EQ(stored()["routes"].size(), 2u);
  EXPECT_EQ(stored()["routes"][1]["station"], "駅3");
  EXPECT_EQ(window->status_text(), QStringLiteral("保存しました"));
  EXPECT_TRUE(window->undo_button()->isEnabled());

  // Ctrl+Z puts it back where it was, saved; there is one level only.
  QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
  ASSERT_EQ(stored()["routes"].size(), 3u);
  EXPECT_EQ(stored()["routes"][1]["station"], "駅2");
  EXPECT_EQ(window->selected_index(), 1);
  EXPECT_EQ(window->status_text(), QStringLiteral("保存しました"));
  EXPECT_FALSE(window->undo_button()->isEnabled());
  window->undo_delete();
  EXPECT_EQ(stored()["routes"].size(), 3u);

  // The button undoes too, also after other changes in between.
  select_row(0);
  window->delete_selected();
  window->move(+1);
  window->undo_button()->click();
  ASSERT_EQ(stored()["routes"].size(), 3u);
  EXPECT_EQ(stored()["routes"][0]["station"], "駅1");

  window->route_table()->clearSelection();
  EXPECT_EQ(enabled(), std::vector<bool>(4, false));
}

TEST_F(ExpectationsTest, PickersAnswerReturnDoubleClickAndEscape) {
  open_with(0);
  std::vector<std::size_t> chosen;
  const PickerLayout layout{QStringLiteral("テスト"), 400, 300, {}, {{QStringLiteral("名前"), 100}},
                            QStringLiteral("追加")};
  auto* picker = new PickerWindow(window.get(), layout, {{QStringLiteral("a")}, {QStringLiteral("b")}},
                                  [&chosen](PickerWindow&, std::size_t position) { chosen.push_back(position); });
  picker->show();
  // Without a row chosen, Return does nothing.
  QTest::keyClick(picker->table(), Qt::Key_Return);
  EXPECT_TRUE(chosen.empty());
  picker->table()->setCurrentItem(picker->table()->topLevelItem(1));
  QTest::keyClick(picker->table(), Qt::Key_Return);
  QTest::keyClick(picker->table(), Qt::Key_Enter);
  EXPECT_EQ(chosen, (std::vector<std::size_t>{1, 1}));
  QTreeWidgetItem* first = picker->table()->topLevelItem(0);
  const QRect cell = picker->table()->visualItemRect(first);
  QTest::mouseClick(picker->table()->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(picker->table()->viewport(), Qt::LeftButton, {}, cell.center());
  EXPECT_EQ(chosen.back(), 0u);
  QTest::keyClick(picker->table(), Qt::Key_Escape);
  EXPECT_TRUE(wait_until([&] { return widgets_of<PickerWindow>(*window).empty(); }));

  // With a filter, Return in the filter searches instead of adding.
  chosen.clear();
  auto* filtered = new PickerWindow(
      window.get(), layout, {{QStringLiteral("a")}, {QStringLiteral("b")}},
      [&chosen](PickerWindow&, std::size_t position) { chosen.push_back(position); },
      [](const QString& text) {
        std::vector<std::size_t> rows;
        if (text.isEmpty() || text == QStringLiteral("a")) rows.push_back(0);
        if (text.isEmpty() || text == QStringLiteral("b")) rows.push_back(1);
        return std::make_pair(rows, std::size_t{2});
      });
  filtered->show();
  filtered->table()->setCurrentItem(filtered->table()->topLevelItem(0));
  filtered->filter_entry()->setText(QStringLiteral("b"));
  QTest::keyClick(filtered->filter_entry(), Qt::Key_Return);
  EXPECT_TRUE(chosen.empty());
  EXPECT_EQ(filtered->table()->topLevelItemCount(), 1);
  filtered->close();
}

TEST_F(ExpectationsTest, ASecondClickOnASourceButtonBringsItsPickerForwardInsteadOfFetchingAgain) {
  open_with(0);
  services.stations = {{"新宿", "東京都", {"山手線"}, "https://timetables.jreast.co.jp/timetable/list0866.html"}};
  dialogs.answers = {Answer::yes};
  dialogs.replies = {QStringLiteral("新宿")};
  services.source_gate.close();
  QPushButton* jreast = button(*window, QStringLiteral("JR東日本"));
  jreast->click();
  ASSERT_TRUE(wait_until([&] { return services.source_gate.waiting() == 1; }));
  // While its fetch runs, a second click neither asks nor fetches again (no answers are left).
  jreast->click();
  services.source_gate.open();
  PickerWindow* stations = picker_titled(*window, QStringLiteral("JR東日本 駅を選択"));
  ASSERT_NE(stations, nullptr) << window->status_text().toStdString();
  stations->showMinimized();
  jreast->click();
  EXPECT_EQ(services.station_queries.size(), 1u);
  EXPECT_EQ(widgets_of<PickerWindow>(*window).size(), 1u);
  EXPECT_FALSE(stations->isMinimized());
  // Another source's button is not taken for this one.
  EXPECT_TRUE(window->pickers_of(QStringLiteral("東京メトロ")).empty());
  stations->close();
}

TEST_F(ExpectationsTest, EndedFeedsAreMarkedAndRefusedAndEndingOnesAddedWithAWarning) {
  using namespace std::chrono;
  open_with(0);
  const sys_days today{tokyo_today()};
  const auto feed = [](const char* id, sys_days to) {
    GtfsRepositoryFeed made;
    made.organization_id = "keio";
    made.organization_name = "京王電鉄バス株式会社";
    made.feed_id = id;
    made.feed_name = id;
    made.license_id = "CC BY 4.0";
    made.valid_from = year{2026} / October / 1;
    made.valid_to = year_month_day{to};
    made.download_url = std::string("https://api.gtfs-data.jp/v2/organizations/keio/feeds/") + id + "/files/feed.zip";
    return made;
  };
  services.repository_feeds = {feed("ended", today - days(1)), feed("ending", today + days(14)),
                               feed("open", today + days(15))};
  services.gtfs_rows = {};
  window->gtfs_repository_clicked();
  PickerWindow* feeds = picker_titled(*window, QStringLiteral("GTFSデータリポジトリから選択"));
  ASSERT_NE(feeds, nullptr);
  const QString ended_on = date_text(year_month_day{today - days(1)});
  EXPECT_TRUE(feeds->table()->topLevelItem(0)->text(3).endsWith(ended_on + QStringLiteral("（終了）")));
  EXPECT_TRUE(feeds->table()->topLevelItem(1)->text(3).endsWith(QStringLiteral("（まもなく終了）")));
  EXPECT_TRUE(feeds->table()->topLevelItem(2)->text(3).endsWith(date_text(year_month_day{today + days(15)})));

  feeds->table()->setCurrentItem(feeds->table()->topLevelItem(0));
  feeds->action_button()->click();
  ASSERT_TRUE(dialogs.last("error"));
  EXPECT_EQ(dialogs.last("error")->text, QStringLiteral("このfeedは") + ended_on + QStringLiteral("で終了しています"));
  EXPECT_EQ(dialogs.last("error")->parent, feeds);
  EXPECT_TRUE(services.gtfs_requests.empty());
  EXPECT_TRUE(feeds->isVisible());

  feeds->table()->setCurrentItem(feeds->table()->topLevelItem(1));
  feeds->action_button()->click();
  ASSERT_TRUE(dialogs.last("information"));
  EXPECT_TRUE(dialogs.last("information")
                  ->text.startsWith(QStringLiteral("このfeedは") + date_text(year_month_day{today + days(14)}) +
                                    QStringLiteral("で終了します")));
  ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
  ASSERT_EQ(services.gtfs_requests.size(), 1u);
  EXPECT_EQ(services.gtfs_requests[0].source, services.repository_feeds[1].download_url);
}

TEST_F(ExpectationsTest, TheGtfsPickerMarksAndRefusesAnEndedFeedAndWarnsForOneEndingSoon) {
  using namespace std::chrono;
  open_with(0);
  const sys_days today{tokyo_today()};
  const auto rows_ending = [](std::optional<sys_days> end) {
    std::vector<CatalogEntry> rows;
    for (const char* stop : {"S1", "S2", "S3"}) {
      CatalogEntry row;
      row.mode = "bus";
      row.operator_name = "京王バス";
      row.line = "宿51";
      row.station = stop;
      row.direction = "方向0";
      row.line_id = "R51";
      row.station_id = stop;
      row.direction_id = "0";
      if (end) row.valid_to = year_month_day{*end};
      rows.push_back(std::move(row));
    }
    return rows;
  };
  const auto open_zip = [&](std::vector<CatalogEntry> rows) -> PickerWindow* {
    services.gtfs_rows = std::move(rows);
    dialogs.answers = {Answer::no};
    dialogs.replies = {QStringLiteral("/data/feeds/keio.zip")};
    window->gtfs_catalog_clicked();
    if (!wait_until([&] { return window->running_tasks() == 0; })) return nullptr;
    return picker_titled(*window, QStringLiteral("GTFSカタログから選択"));
  };

  // Ended yesterday: every row is marked, and 追加 is refused over the picker, which stays open.
  PickerWindow* ended = open_zip(rows_ending(today - days(1)));
  ASSERT_NE(ended, nullptr);
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(ended->table()->topLevelItem(row)->text(3), QStringLiteral("方向0（終了）"));
  }
  ended->table()->setCurrentItem(ended->table()->topLevelItem(1));
  ended->action_button()->click();
  ASSERT_TRUE(dialogs.last("error"));
  EXPECT_EQ(dialogs.last("error")->text, QStringLiteral("このfeedは") + date_text(year_month_day{today - days(1)}) +
                                             QStringLiteral("で終了しています"));
  EXPECT_EQ(dialogs.last("error")->parent, ended);
  EXPECT_TRUE(ended->isVisible());
  EXPECT_TRUE(stored()["routes"].empty());
  ended->close();

  // Ending in 14 days: marked, added after a warning.
  PickerWindow* ending = open_zip(rows_ending(today + days(14)));
  ASSERT_NE(ending, nullptr);
  EXPECT_EQ(ending->table()->topLevelItem(0)->text(3), QStringLiteral("方向0（まもなく終了）"));
  ending->table()->setCurrentItem(ending->table()->topLevelItem(0));
  ending->action_button()->click();
  ASSERT_TRUE(dialogs.last("information"));
  EXPECT_TRUE(dialogs.last("information")
                  ->text.startsWith(QStringLiteral("このfeedは") + date_text(year_month_day{today + days(14)}) +
                                    QStringLiteral("で終了します")));
  ASSERT_EQ(stored()["routes"].size(), 1u);
  EXPECT_EQ(stored()["routes"][0]["station_id"], "S1");

  // A day later than that, or no known end: no mark, no question.
  int row = 0;
  for (const std::optional<sys_days> end : {std::optional<sys_days>(today + days(15)), std::optional<sys_days>()}) {
    ++row;
    PickerWindow* open = open_zip(rows_ending(end));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->table()->topLevelItem(row)->text(3), QStringLiteral("方向0"));
    open->table()->setCurrentItem(open->table()->topLevelItem(row));
    const std::size_t boxes = dialogs.boxes.size();
    open->action_button()->click();
    EXPECT_EQ(dialogs.boxes.size(), boxes);
    EXPECT_FALSE(open->isVisible());
  }
  EXPECT_EQ(stored()["routes"].size(), 3u);
}

TEST_F(ExpectationsTest, TheWindowOpensAtItsSizeWhereItFitsAndAtTheScreensAreaElse) {
  EXPECT_EQ(SetupWindow::opening_size(QSize(1904, 1000)), QSize(980, 700));
  // A 1920x1080 laptop at 150 %: about 690 logical pixels of height are free.
  EXPECT_EQ(SetupWindow::opening_size(QSize(1264, 650)), QSize(980, 650));
  EXPECT_EQ(SetupWindow::opening_size(QSize(900, 560)), QSize(900, 560));
  open_with(3);
  // Even so the rows below the table keep their room: the table is what gives up height.
  EXPECT_LE(window->layout()->minimumSize().height(), 600);
  // A long step in the status line is cut at the edge, never widening the window.
  window->update_button()->setEnabled(false);
  GenerationStep step = route_step(12, 15, 1);
  step.operator_name = "港区コミュニティバス港区コミュニティバス";
  step.line = "ちぃばす 田町ルート ちぃばす 田町ルート ちぃばす 田町ルート";
  window->show_update_step(step);
  EXPECT_TRUE(window->status_text().startsWith(QStringLiteral("更新中 (12/15) 港区コミュニティバス")));
  EXPECT_LE(window->layout()->minimumSize().width(), 880);
  window->update_button()->setEnabled(true);
}

TEST_F(ExpectationsTest, TheAboutBoxTheLastUpdateAndTheAutomaticUpdate) {
  updater::append_log("updated routes=3 queued=0 failed=0 warnings=0", state.path());
  services.task_installed = true;
  open_with(1);
  ASSERT_TRUE(
      wait_until([&] { return window->automatic_update_label()->text() == QStringLiteral("自動更新: 設定済み"); }));
  button(*window, QStringLiteral("自動更新を解除"))->click();  // the removal runs on a worker
  ASSERT_TRUE(
      wait_until([&] { return window->automatic_update_label()->text() == QStringLiteral("自動更新: 未設定"); }));
  window->show_automatic_update_state(std::nullopt);
  EXPECT_EQ(window->automatic_update_label()->text(), QStringLiteral("自動更新: 不明"));
  ASSERT_TRUE(
      wait_until([&] { return window->last_update_label()->text().contains(QStringLiteral("成功（3路線）")); }));
  button(*window, QStringLiteral("KivantoTokyoについて"))->click();
  ASSERT_TRUE(dialogs.last("information"));
  EXPECT_EQ(dialogs.last("information")->title, QStringLiteral("KivantoTokyoについて"));
  EXPECT_TRUE(dialogs.last("information")->text.contains(QStringLiteral("バージョン 0.1.5")));
  EXPECT_TRUE(dialogs.last("information")->text.contains(QStringLiteral("公共交通オープンデータ")));
  EXPECT_EQ(dialogs.last("information")->parent, window.get());
}

TEST_F(ExpectationsTest, AnOpenLogWindowFollowsTheFile) {
  updater::append_log("updated routes=1 queued=0 failed=0 warnings=0", state.path());
  open_with(1);
  LogWindow* log = window->open_log();
  ASSERT_NE(log, nullptr);
  // Another run (the scheduled one, say) writes to the log while it is open.
  updater::append_log("update failed: HTTP 404 for https://x.example/a", state.path());
  ASSERT_TRUE(wait_until([&] { return log->text_view()->toPlainText().contains(QStringLiteral("update failed")); }));
  ASSERT_TRUE(wait_until([&] { return window->last_update_label()->text().endsWith(QStringLiteral("失敗")); }));
  log->close();
}

}  // namespace
}  // namespace kivanto::gui::testing
