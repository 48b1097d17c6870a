// The picker flows end to end against fake sources: the questions, the background fetch with its
// status texts, the picker's rows and filter, the accepted entry appended and saved, and the
// refusals (route limit, profile, missing token).

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "updater/core/state.hpp"
#include "updater/gui/gui_test_support.hpp"
#include "core/addresses.hpp"
#include "updater/gui/picker_window.hpp"

namespace kivanto::gui::testing {
namespace {

using kivanto::testing::TempDir;

CatalogEntry rail_row(int number, const std::string& station) {
  CatalogEntry row;
  row.mode = "rail";
  row.operator_name = "東京都交通局";
  row.line = "都営大江戸線";
  row.station = station;
  row.direction = "光が丘方面";
  row.operator_id = "odpt.Operator:Toei";
  row.line_id = "odpt.Railway:Toei.Oedo";
  row.station_id = "odpt.Station:Toei.Oedo.S" + std::to_string(number);
  row.direction_id = "odpt.RailDirection:Toei.Hikarigaoka";
  return row;
}

CatalogEntry gtfs_row(int number) {
  CatalogEntry row;
  row.mode = "bus";
  row.operator_name = "京王バス";
  row.line = "宿51";
  row.station = "停留所" + std::to_string(number);
  row.direction = "若林営業所行";
  row.line_id = "R51";
  row.station_id = "S" + std::to_string(number);
  row.direction_id = number % 2 ? "0" : "";
  return row;
}

class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    qunsetenv("ODPT_CONSUMER_KEY");
    Document document = updater::default_config_document(state.path());
    updater::save_config_document(document, updater::config_path(state.path()));
    window = std::make_unique<SetupWindow>(services, dialogs);
    ASSERT_TRUE(window->start());
    window->show();
  }
  void TearDown() override {
    services.source_gate.open();
    services.update_gate.open();
    if (window) wait_until([&] { return window->running_tasks() == 0; });
    // Cancelled workers may still be inside the fake services.
    wait_until([] { return background_workers() == 0; });
    window.reset();
    qunsetenv("ODPT_CONSUMER_KEY");
  }
  void fill_routes(int count) {
    for (int i = 0; i < count; ++i) {
      Document route = Document::object();
      route["provider"] = "csv";
      route["mode"] = "rail";
      route["operator"] = "A";
      route["line"] = "B";
      route["station"] = "C" + std::to_string(i);
      route["direction"] = "D";
      route["path"] = "x.csv";
      route["license_class"] = "local";
      route["source"] = "CSV";
      window->routes().push_back(route);
    }
    window->refresh_tree(std::nullopt);
  }
  PickerWindow* open_picker() {
    PickerWindow* found = nullptr;
    wait_until([&] {
      const auto pickers = widgets_of<PickerWindow>(*window);
      found = pickers.empty() ? nullptr : pickers.back();
      return found != nullptr;
    });
    return found;
  }
  static void select(PickerWindow& picker, int row) {
    picker.table()->setCurrentItem(picker.table()->topLevelItem(row));
  }
  nlohmann::json stored() const {
    return nlohmann::json::parse(kivanto::testing::read_bytes(updater::config_path(state.path())));
  }

  TempDir state;
  FakeServices services{state.path()};
  ScriptedDialogs dialogs;
  std::unique_ptr<SetupWindow> window;
};

TEST_F(FlowTest, ToeiSubwayListsFiltersAndAddsTheChosenRow) {
  for (int i = 0; i < 1500; ++i) services.odpt_rows.push_back(rail_row(i, i < 12 ? "都庁前" : "六本木"));
  services.source_gate.close();
  button(*window, QStringLiteral("都営地下鉄"))->click();
  EXPECT_EQ(window->status_text(), QStringLiteral("ODPTカタログを取得中..."));
  ASSERT_TRUE(wait_until([&] { return services.source_gate.waiting() == 1; }));
  services.source_gate.open();

  PickerWindow* picker = open_picker();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(window->status_text(), QStringLiteral("カタログ取得完了"));
  ASSERT_EQ(services.odpt_requests.size(), 1u);
  EXPECT_EQ(services.odpt_requests[0].mode, "rail");
  EXPECT_EQ(services.odpt_requests[0].api_base, "https://api-public.odpt.org/api/v4");
  EXPECT_EQ(services.odpt_requests[0].operator_filter, "odpt.Operator:Toei");
  EXPECT_FALSE(services.odpt_requests[0].token);

  EXPECT_EQ(picker->windowTitle(), QStringLiteral("ODPTカタログから選択"));
  EXPECT_EQ(picker->size(), QSize(980, 480));
  EXPECT_EQ(picker->table()->topLevelItemCount(), 1000);
  EXPECT_EQ(picker->filter_status()->text(), QStringLiteral("1500件中1000件を表示（語を追加して絞り込み）"));
  EXPECT_FALSE(picker->isModal());

  picker->filter_entry()->setText(QStringLiteral("都庁前"));
  QTest::keyClick(picker->filter_entry(), Qt::Key_Return);
  EXPECT_EQ(picker->table()->topLevelItemCount(), 12);
  EXPECT_EQ(picker->filter_status()->text(), QStringLiteral("12件中12件を表示"));

  // Nothing happens without a selection.
  picker->action_button()->click();
  EXPECT_TRUE(picker->isVisible());

  // The fifth shown row is candidate 4 of the full list.
  select(*picker, 4);
  picker->action_button()->click();
  ASSERT_TRUE(wait_until([&] { return widgets_of<PickerWindow>(*window).empty(); }));
  const auto routes = stored()["routes"];
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0]["provider"], "odpt");
  EXPECT_EQ(routes[0]["station_id"], "odpt.Station:Toei.Oedo.S4");
  EXPECT_EQ(routes[0]["publication_policy"], "public_allowed");
  EXPECT_EQ(routes[0]["license_class"], "open");
  EXPECT_EQ(stored()["challenge_opt_in"], false);
  EXPECT_EQ(window->selected_index(), 0);
}

TEST_F(FlowTest, UnresolvedBusDirectionKeepsThePickerOpen) {
  CatalogEntry bus = rail_row(1, "銀座四丁目");
  bus.mode = "bus";
  bus.line_id = "odpt.Busroute:Toei.To05";
  bus.direction_id = "";
  services.odpt_rows = {bus};
  services.resolve = [](const CatalogEntry&) -> CatalogEntry {
    throw UpdaterError("都営バスの方面を1つに決められません");
  };
  window->toei_bus_clicked();
  PickerWindow* picker = open_picker();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(services.odpt_requests[0].mode, "bus");
  select(*picker, 0);
  picker->action_button()->click();
  ASSERT_TRUE(dialogs.last("error"));
  EXPECT_EQ(dialogs.last("error")->title, QStringLiteral("ODPTカタログ"));
  EXPECT_EQ(dialogs.last("error")->text, QStringLiteral("都営バスの方面を1つに決められません"));
  EXPECT_EQ(dialogs.last("error")->parent, picker);
  EXPECT_TRUE(picker->isVisible());
  EXPECT_TRUE(window->routes().empty());
}

TEST_F(FlowTest, OtherOdptPrefillsTheOperatorByApiAndClass) {
  struct Case {
    std::vector<Answer> answers;
    const char* prefill;
  };
  const std::vector<Case> cases = {
      {{Answer::yes, Answer::no}, "odpt.Operator:Toei"},
      {{Answer::yes, Answer::yes, Answer::no}, "odpt.Operator:TokyoMetro"},
      {{Answer::no, Answer::yes, Answer::no}, ""},
      {{Answer::yes, Answer::yes, Answer::yes, Answer::yes}, ""},
  };
  for (const auto& one : cases) {
    dialogs.boxes.clear();
    dialogs.answers.assign(one.answers.begin(), one.answers.end());
    dialogs.replies = {std::nullopt};  // cancel the prompt: the flow ends there
    window->catalog_clicked();
    ASSERT_TRUE(dialogs.last("text"));
    EXPECT_EQ(dialogs.last("text")->title, QStringLiteral("ODPTカタログ"));
    EXPECT_EQ(dialogs.last("text")->initial, QString::fromUtf8(one.prefill));
  }
  EXPECT_TRUE(services.odpt_requests.empty());
}

TEST_F(FlowTest, DecliningOrCancellingFetchesNothing) {
  // Cancel at the first question; decline the Challenge consent.
  dialogs.answers = {Answer::cancel};
  window->catalog_clicked();
  dialogs.answers = {Answer::yes, Answer::yes, Answer::yes, Answer::no};
  window->catalog_clicked();
  EXPECT_EQ(dialogs.last("yes_no")->title, QStringLiteral("Challenge利用条件の確認"));
  EXPECT_TRUE(services.odpt_requests.empty());
  EXPECT_EQ(window->running_tasks(), 0);
}

TEST_F(FlowTest, AuthenticatedCatalogueWithoutTokenStopsAtOnce) {
  dialogs.answers = {Answer::yes, Answer::yes, Answer::no};
  dialogs.replies = {QStringLiteral("odpt.Operator:TokyoMetro")};
  window->catalog_clicked();
  ASSERT_TRUE(dialogs.last("error"));
  EXPECT_EQ(dialogs.last("error")->title, QStringLiteral("ODPT token"));
  EXPECT_EQ(dialogs.last("error")->text,
            QStringLiteral("東京メトロ等の認証データにはODPT tokenが必要です。\n先に「ODPT token設定」で保存してください。"));
  EXPECT_EQ(window->running_tasks(), 0);
  EXPECT_TRUE(services.odpt_requests.empty());

  // With a token the worker gets it, and the entry is personal with the chosen class.
  qputenv("ODPT_CONSUMER_KEY", "secret-token");
  services.odpt_rows = {rail_row(1, "池袋")};
  dialogs.answers = {Answer::yes, Answer::yes, Answer::no};
  dialogs.replies = {QStringLiteral("odpt.Operator:TokyoMetro")};
  window->catalog_clicked();
  PickerWindow* picker = open_picker();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(services.odpt_requests[0].token, std::optional<std::string>("secret-token"));
  EXPECT_EQ(services.odpt_requests[0].api_base, "https://api.odpt.org/api/v4");
  select(*picker, 0);
  picker->action_button()->click();
  const auto routes = stored()["routes"];
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0]["license_class"], "odpt_basic");
  EXPECT_EQ(routes[0]["publication_policy"], "personal_only");
  // The token is never written into the configuration.
  EXPECT_EQ(kivanto::testing::read_bytes(updater::config_path(state.path())).find("secret-token"), std::string::npos);
}

TEST_F(FlowTest, FetchFailureSetsTheStatusAndShowsTheMessage) {
  services.odpt_failure = "ODPT API request failed: HTTP 503";
  window->toei_subway_clicked();
  ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
  EXPECT_EQ(window->status_text(), QStringLiteral("カタログ取得失敗"));
  ASSERT_TRUE(dialogs.last("error"));
  EXPECT_EQ(dialogs.last("error")->title, QStringLiteral("ODPTカタログ"));
  EXPECT_EQ(dialogs.last("error")->parent, window.get());
  services.odpt_failure.reset();
  window->toei_subway_clicked();
  ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
  EXPECT_EQ(dialogs.last("information")->text, QStringLiteral("条件に一致する候補がありません"));
  EXPECT_TRUE(widgets_of<PickerWindow>(*window).empty());
}

TEST_F(FlowTest, LocalZipGivesALocalPersonalRoute) {
  services.gtfs_rows = {gtfs_row(1), gtfs_row(2)};
  dialogs.answers = {Answer::no};
  dialogs.replies = {QStringLiteral("/data/feeds/keio.zip")};
  window->gtfs_catalog_clicked();
  EXPECT_EQ(dialogs.last("file")->title, QStringLiteral("GTFS ZIPを選択"));
  EXPECT_EQ(dialogs.last("file")->text, QStringLiteral("GTFS ZIP (*.zip);;すべて (*.*)"));
  PickerWindow* picker = open_picker();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(window->status_text(), QStringLiteral("GTFSカタログ解析完了"));
  EXPECT_EQ(picker->windowTitle(), QStringLiteral("GTFSカタログから選択"));
  EXPECT_EQ(picker->table()->columnCount(), 4);
  EXPECT_FALSE(services.gtfs_requests[0].is_url);
  select(*picker, 1);
  picker->action_button()->click();
  const auto routes = stored()["routes"];
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0]["path"], "/data/feeds/keio.zip");
  EXPECT_FALSE(routes[0].contains("feed_url"));
  EXPECT_FALSE(routes[0].contains("direction_id"));  // empty direction: no member
  EXPECT_EQ(routes[0]["license_class"], "local");
  EXPECT_EQ(routes[0]["publication_policy"], "personal_only");
}

TEST_F(FlowTest, AuthenticatedGtfsUrlAsksTheClassAndPassesTheToken) {
  qputenv("ODPT_CONSUMER_KEY", "tok");
  services.gtfs_rows = {gtfs_row(1)};
  dialogs.answers = {Answer::yes, Answer::no};
  dialogs.replies = {QStringLiteral("https://API.odpt.org/api/v4/files/odpt/Keio/AllLines.zip")};
  window->gtfs_catalog_clicked();
  EXPECT_EQ(dialogs.last("yes_no_cancel")->title, QStringLiteral("ODPT GTFSデータ区分"));
  PickerWindow* picker = open_picker();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(services.gtfs_requests[0].token, std::optional<std::string>("tok"));
  EXPECT_TRUE(services.gtfs_requests[0].is_url);
  select(*picker, 0);
  picker->action_button()->click();
  const auto routes = stored()["routes"];
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0]["license_class"], "odpt_basic");
  EXPECT_EQ(routes[0]["feed_url"], "https://API.odpt.org/api/v4/files/odpt/Keio/AllLines.zip");
}

TEST_F(FlowTest, RouteLimitIsAppliedOverThePicker) {
  services.gtfs_rows = {gtfs_row(1)};
  dialogs.answers = {Answer::no};
  dialogs.replies = {QStringLiteral("/data/feed.zip")};
  window->gtfs_catalog_clicked();
  PickerWindow* picker = open_picker();
  ASSERT_NE(picker, nullptr);
  fill_routes(15);
  select(*picker, 0);
  picker->action_button()->click();
  ASSERT_TRUE(dialogs.last("information"));
  EXPECT_EQ(dialogs.last("information")->title, QStringLiteral("登録上限"));
  EXPECT_EQ(dialogs.last("information")->parent, picker);
  EXPECT_TRUE(picker->isVisible());
  EXPECT_EQ(window->routes().size(), 15u);
}

TEST_F(FlowTest, PersonalOnlySourcesRefuseThePublicProfile) {
  window->profile_box()->setCurrentText(QStringLiteral("public"));
  window->jreast_clicked();
  window->tokyo_metro_clicked();
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("JR東日本"));
  EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("JR東日本公式時刻表の取込は個人用profileだけで利用できます"));
  EXPECT_EQ(dialogs.boxes[1].title, QStringLiteral("東京メトロ"));
  EXPECT_EQ(dialogs.boxes[1].text, QStringLiteral("東京メトロ公開時刻表の取込は個人用profileだけで利用できます"));
  EXPECT_EQ(window->running_tasks(), 0);
}

TEST_F(FlowTest, TwoFlowsCanRunAtOnce) {
  services.odpt_rows = {rail_row(1, "都庁前")};
  services.source_gate.close();
  window->toei_subway_clicked();
  window->toei_bus_clicked();
  ASSERT_TRUE(wait_until([&] { return services.source_gate.waiting() == 2; }));
  EXPECT_EQ(window->running_tasks(), 2);
  services.source_gate.open();
  ASSERT_TRUE(wait_until([&] { return widgets_of<PickerWindow>(*window).size() == 2; }));
}

GtfsRepositoryFeed repository_feed() {
  using namespace std::chrono;
  GtfsRepositoryFeed feed;
  feed.organization_id = "keio";
  feed.organization_name = "京王電鉄バス株式会社";
  feed.feed_id = "kb";
  feed.feed_name = "京王バス路線";
  feed.license_id = "CC BY 4.0";
  feed.valid_from = year{2026} / October / 1;
  feed.valid_to = year{2027} / March / 31;
  feed.download_url = "https://api.gtfs-data.jp/v2/organizations/keio/feeds/kb/files/feed.zip?uid=0b3c51c6-2c1d-4a5b-9f7e-1d2e3f4a5b6c";
  return feed;
}

TEST_F(FlowTest, RepositoryFeedLeadsToAnOpenPersonalRouteWithBothIdentifiers) {
  services.repository_feeds = {repository_feed()};
  services.gtfs_rows = {gtfs_row(1)};
  window->gtfs_repository_clicked();
  PickerWindow* feeds = open_picker();
  ASSERT_NE(feeds, nullptr);
  EXPECT_EQ(window->status_text(), QStringLiteral("GTFSデータリポジトリ検索完了"));
  EXPECT_EQ(feeds->windowTitle(), QStringLiteral("GTFSデータリポジトリから選択"));
  EXPECT_EQ(feeds->size(), QSize(920, 440));
  const auto* above = feeds->findChild<QLabel*>(QStringLiteral("text_above"));
  ASSERT_NE(above, nullptr);
  EXPECT_EQ(above->text(), QStringLiteral("東京都・%1に有効なfeed（最大15路線まで登録）").arg(date_text(tokyo_today())));
  EXPECT_EQ(feeds->table()->topLevelItem(0)->text(3), QStringLiteral("2026-10-01 - 2027-03-31"));
  EXPECT_EQ(feeds->action_button()->text(), QStringLiteral("路線・停留所を選ぶ"));
  select(*feeds, 0);
  feeds->action_button()->click();

  ASSERT_TRUE(wait_until([&] {
    const auto open = widgets_of<PickerWindow>(*window);
    return open.size() == 1 && open[0]->windowTitle() == QStringLiteral("GTFSカタログから選択");
  }));
  EXPECT_EQ(services.gtfs_requests[0].source, repository_feed().download_url);
  EXPECT_FALSE(services.gtfs_requests[0].token);
  PickerWindow* rows = widgets_of<PickerWindow>(*window)[0];
  select(*rows, 0);
  rows->action_button()->click();
  const auto routes = stored()["routes"];
  ASSERT_EQ(routes.size(), 1u) << (dialogs.last("error") ? dialogs.last("error")->text.toStdString() : "");
  EXPECT_EQ(routes[0]["license_class"], "open");
  EXPECT_EQ(routes[0]["publication_policy"], "personal_only");
  EXPECT_EQ(routes[0]["feed_url"], repository_feed().download_url);
  EXPECT_EQ(routes[0]["repository_org_id"], "keio");
  EXPECT_EQ(routes[0]["repository_feed_id"], "kb");
}

TEST_F(FlowTest, RepositoryFeedChosenWithAFullListStartsNoAnalysis) {
  services.repository_feeds = {repository_feed()};
  window->gtfs_repository_clicked();
  PickerWindow* feeds = open_picker();
  ASSERT_NE(feeds, nullptr);
  fill_routes(15);
  select(*feeds, 0);
  feeds->action_button()->click();
  EXPECT_EQ(dialogs.last("information")->title, QStringLiteral("登録上限"));
  EXPECT_EQ(dialogs.last("information")->parent, feeds);
  EXPECT_EQ(window->running_tasks(), 0);
  EXPECT_TRUE(services.gtfs_requests.empty());
  // And with the list full the button itself refuses at once.
  window->gtfs_repository_clicked();
  EXPECT_EQ(window->running_tasks(), 0);
}

TEST_F(FlowTest, OdptBusDatasetNeedsATokenForBasicData) {
  services.datasets = {{"京王バス GTFS", "https://ckan.odpt.org/dataset/keio_bus_gtfs", "京王バスの路線バス", {}}};
  services.resolved_feed.dataset.license_class = "odpt_basic";
  services.resolved_feed.feed_url = "https://api.odpt.org/api/v4/files/odpt/KeioBus/AllLines.zip?date=20261201";
  dialogs.replies = {QString()};
  window->odpt_bus_gtfs_clicked();
  PickerWindow* datasets = open_picker();
  ASSERT_NE(datasets, nullptr);
  EXPECT_EQ(services.dataset_queries, std::vector<std::string>{""});
  EXPECT_EQ(datasets->windowTitle(), QStringLiteral("ODPT配布バスGTFS"));
  select(*datasets, 0);
  datasets->action_button()->click();
  ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0 && dialogs.last("error"); }));
  EXPECT_EQ(window->status_text(), QStringLiteral("ODPT配布GTFS解析失敗"));
  EXPECT_EQ(dialogs.last("error")->title, QStringLiteral("ODPT配布GTFS"));
  EXPECT_EQ(dialogs.last("error")->text, QStringLiteral("このGTFSにはODPT tokenが必要です。先にtokenを設定してください"));
  // The crawl delay and the resolution came first.
  EXPECT_EQ(services.crawl_delays, 1);
  EXPECT_EQ(services.resolutions, 1);
  EXPECT_TRUE(services.gtfs_requests.empty());
}

TEST_F(FlowTest, OpenOdptBusDatasetIsStoredAsPublicWithItsPage) {
  services.datasets = {{"都営バス GTFS", "https://ckan.odpt.org/dataset/b_bus_gtfs_jp-toei", "都営バス", {}}};
  services.resolved_feed.dataset.license_class = "open";
  services.resolved_feed.feed_url = "https://api-public.odpt.org/api/v4/files/Toei/data/ToeiBus-GTFS.zip";
  services.gtfs_rows = {gtfs_row(1)};
  dialogs.replies = {QStringLiteral("都営")};
  window->odpt_bus_gtfs_clicked();
  PickerWindow* datasets = open_picker();
  ASSERT_NE(datasets, nullptr);
  select(*datasets, 0);
  datasets->action_button()->click();
  ASSERT_TRUE(wait_until([&] {
    const auto open = widgets_of<PickerWindow>(*window);
    return open.size() == 1 && open[0]->windowTitle() == QStringLiteral("GTFSカタログから選択");
  }));
  PickerWindow* rows = widgets_of<PickerWindow>(*window)[0];
  select(*rows, 0);
  rows->action_button()->click();
  const auto routes = stored()["routes"];
  ASSERT_EQ(routes.size(), 1u) << (dialogs.last("error") ? dialogs.last("error")->text.toStdString() : "");
  EXPECT_EQ(routes[0]["license_class"], "open");
  EXPECT_EQ(routes[0]["publication_policy"], "public_allowed");
  EXPECT_EQ(routes[0]["odpt_dataset_url"], "https://ckan.odpt.org/dataset/b_bus_gtfs_jp-toei");
}

TEST_F(FlowTest, JrEastSearchStationAndLineGiveAPersonalRoute) {
  services.stations = {{"新宿", "東京都", {"山手線", "中央線快速"}, "https://timetables.jreast.co.jp/timetable/list0866.html"}};
  services.jreast_routes = {{"新宿", "山手線", "渋谷・品川方面", "https://timetables.jreast.co.jp/timetable/list0866.html",
                             "", ""}};
  dialogs.answers = {Answer::yes};
  dialogs.replies = {QStringLiteral("新宿")};
  window->jreast_clicked();
  EXPECT_EQ(dialogs.last("yes_no")->title, QStringLiteral("JR東日本公式時刻表"));
  PickerWindow* stations = open_picker();
  ASSERT_NE(stations, nullptr);
  EXPECT_EQ(services.station_queries, std::vector<std::string>{"新宿"});
  EXPECT_EQ(stations->table()->topLevelItem(0)->text(2), QStringLiteral("山手線、中央線快速"));
  select(*stations, 0);
  stations->action_button()->click();
  ASSERT_TRUE(wait_until([&] {
    const auto open = widgets_of<PickerWindow>(*window);
    return open.size() == 1 && open[0]->windowTitle() == QStringLiteral("JR東日本 路線・方面を選択");
  }));
  EXPECT_EQ(window->status_text(), QStringLiteral("JR東日本 路線一覧取得完了"));
  PickerWindow* lines = widgets_of<PickerWindow>(*window)[0];
  select(*lines, 0);
  lines->action_button()->click();
  const auto routes = stored()["routes"];
  ASSERT_EQ(routes.size(), 1u) << (dialogs.last("error") ? dialogs.last("error")->text.toStdString() : "");
  EXPECT_EQ(routes[0]["operator"], "JR東日本");
  EXPECT_EQ(routes[0]["source"], "JREastWeb");
  EXPECT_EQ(routes[0]["license_class"], "local");
  EXPECT_EQ(routes[0]["publication_policy"], "personal_only");
  EXPECT_EQ(routes[0]["station_page_url"], "https://timetables.jreast.co.jp/timetable/list0866.html");
}

TEST_F(FlowTest, JrEastEmptyResultsShowTheirBoxes) {
  dialogs.answers = {Answer::yes};
  dialogs.replies = {QStringLiteral("存在しない駅")};
  window->jreast_clicked();
  ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
  EXPECT_EQ(dialogs.last("information")->text, QStringLiteral("条件に一致する駅がありません"));
  // Declining the question asks nothing more and searches nothing.
  dialogs.answers = {Answer::no};
  window->jreast_clicked();
  EXPECT_EQ(services.station_queries.size(), 1u);
}

TEST(TokyoMetroNumbering, IsNormalisedBeforeItIsChecked) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"y21", "Y21"}, {"m17", "M17"}, {"mb03", "Mb03"}, {"MB03", "Mb03"}, {"  Mb03 ", "Mb03"}, {"mB3x", "Mb3x"}};
  for (const auto& [typed, expected] : cases) EXPECT_EQ(normalize_numbering(typed), expected) << typed.toStdString();
}

TEST_F(FlowTest, TokyoMetroRefusesAnInvalidNumberingBeforeAnyRequest) {
  dialogs.answers = {Answer::yes};
  dialogs.replies = {QStringLiteral("x99")};
  window->tokyo_metro_clicked();
  ASSERT_TRUE(dialogs.last("error"));
  EXPECT_EQ(dialogs.last("error")->title, QStringLiteral("東京メトロ"));
  EXPECT_EQ(window->running_tasks(), 0);
}

TEST_F(FlowTest, TokyoMetroDirectionBecomesAPersonalPdfRoute) {
  tokyometro::TimetablePdf timetable;
  timetable.station = "池袋";
  timetable.line = "有楽町線";
  timetable.numbering = "Y09";
  timetable.source_url = tokyometro::build_pdf_url("202603", "Y09");
  timetable.directions = {{"A", "新木場方面", {300, 310, 320}, {300}}, {"B", "和光市方面", {301}, {302, 303}}};
  services.preview = {timetable, {"202603", {}, {}}};
  dialogs.answers = {Answer::yes};
  dialogs.replies = {QStringLiteral(" y09 ")};
  window->tokyo_metro_clicked();
  EXPECT_EQ(dialogs.last("yes_no")->title, QStringLiteral("東京メトロ公開時刻表"));
  PickerWindow* picker = open_picker();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(services.previews, std::vector<std::string>{"Y09"});
  EXPECT_EQ(window->status_text(), QStringLiteral("東京メトロ公式PDF解析完了"));
  EXPECT_EQ(picker->windowTitle(), QStringLiteral("東京メトロ 方面を選択"));
  EXPECT_EQ(picker->findChild<QLabel*>(QStringLiteral("text_above"))->text(),
            QStringLiteral("池袋駅 / 有楽町線\u3000印刷用時刻表 202603版（個人用のみ）"));
  const auto* row = picker->table()->topLevelItem(0);
  EXPECT_EQ(row->text(2), QStringLiteral("3本"));
  EXPECT_EQ(row->text(3), QStringLiteral("1本"));
  select(*picker, 1);
  picker->action_button()->click();
  const auto routes = stored()["routes"];
  ASSERT_EQ(routes.size(), 1u) << (dialogs.last("error") ? dialogs.last("error")->text.toStdString() : "");
  EXPECT_EQ(routes[0]["operator"], "東京メトロ");
  EXPECT_EQ(routes[0]["source"], "TokyoMetroPDF");
  EXPECT_EQ(routes[0]["feed_url"], timetable.source_url);
  EXPECT_EQ(routes[0]["station_id"], "Y09");
  EXPECT_EQ(routes[0]["direction_id"], "B");
  EXPECT_EQ(routes[0]["direction"], "和光市方面");
}

}  // namespace
}  // namespace kivanto::gui::testing

namespace kivanto::gui::testing {
namespace {

// ---- Cancelling long work and closing the window while it runs ----

class LongWorkTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    fill_routes(2);
    ASSERT_TRUE(window->save_now());
    before = kivanto::testing::read_bytes(updater::config_path(state.path()));
    saves = services.document_saves;
  }
  // Nothing the task could have led to happened: no picker, no box, no route, no save.
  void expect_nothing_changed() {
    EXPECT_TRUE(widgets_of<PickerWindow>(*window).empty());
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().title.toStdString();
    EXPECT_EQ(window->routes().size(), 2u);
    EXPECT_EQ(window->route_table()->topLevelItemCount(), 2);
    EXPECT_EQ(services.document_saves, saves);
    EXPECT_EQ(kivanto::testing::read_bytes(updater::config_path(state.path())), before);
  }
  // Lets every held worker finish and waits until each has returned.
  void release_workers() {
    services.source_gate.open();
    ASSERT_TRUE(wait_until([] { return background_workers() == 0; }));
  }

  std::string before;
  int saves = 0;
};

TEST_F(LongWorkTest, CancellingHeldWorkDropsItsResultAndLeavesTheWindowIdle) {
  struct Case {
    const char* name;
    std::function<void()> start;
    QString busy;  // the status line while the worker is held
    bool fails = false;
  };
  const std::vector<Case> cases = {
      {"ODPT catalogue", [&] { window->toei_subway_clicked(); }, QStringLiteral("ODPTカタログを取得中...")},
      {"ODPT catalogue that fails", [&] { window->toei_subway_clicked(); }, QStringLiteral("ODPTカタログを取得中..."),
       true},
      {"GTFS download",
       [&] {
         dialogs.answers = {Answer::yes};
         dialogs.replies = {QStringLiteral("https://example.jp/feed.zip")};
         window->gtfs_catalog_clicked();
       },
       QStringLiteral("GTFSカタログを解析中...（GTFSをダウンロード・解析中）")},
      {"JR East search",
       [&] {
         dialogs.answers = {Answer::yes};
         dialogs.replies = {QStringLiteral("新宿")};
         window->jreast_clicked();
       },
       QStringLiteral("JR東日本の駅を検索中...")},
  };
  services.odpt_rows = {rail_row(1, "都庁前")};
  services.gtfs_rows = {gtfs_row(1)};
  services.stations = {{"新宿", "東京都", {"山手線"}, "https://timetables.jreast.co.jp/timetable/list0866.html"}};
  int dropped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fails) services.odpt_failure = "ODPT API request failed: HTTP 503";
    services.source_gate.close();
    EXPECT_FALSE(window->cancel_button()->isVisible());
    c.start();
    ASSERT_TRUE(wait_until([&] { return services.source_gate.waiting() == 1 && window->status_text() == c.busy; }))
        << window->status_text().toStdString();
    EXPECT_TRUE(window->cancel_button()->isVisible());
    dialogs.boxes.clear();

    QTest::mouseClick(window->cancel_button(), Qt::LeftButton);
    EXPECT_EQ(window->status_text(), QStringLiteral("処理をキャンセルしました"));
    EXPECT_EQ(window->running_tasks(), 0);
    EXPECT_FALSE(window->cancel_button()->isVisible());

    release_workers();
    ASSERT_TRUE(wait_until([&] { return window->dropped_results() == dropped + 1; }));
    ++dropped;
    EXPECT_EQ(window->status_text(), QStringLiteral("処理をキャンセルしました"));
    expect_nothing_changed();
    services.odpt_failure.reset();
  }
}

TEST_F(LongWorkTest, CrawlDelayCountsDownAndACancelEndsItAtOnce) {
  services.datasets = {{"都営バス GTFS", "https://ckan.odpt.org/dataset/b_bus_gtfs_jp-toei", "都営バス", {}}};
  services.resolved_feed.dataset.license_class = "open";
  services.resolved_feed.feed_url = "https://api-public.odpt.org/api/v4/files/Toei/data/ToeiBus-GTFS.zip";
  services.gtfs_rows = {gtfs_row(1)};
  // Far longer than the test may take: only the cancel can end it.
  services.crawl_delay_seconds = 3600;
  dialogs.replies = {QString()};
  window->odpt_bus_gtfs_clicked();
  PickerWindow* datasets = open_picker();
  ASSERT_NE(datasets, nullptr);
  select(*datasets, 0);
  datasets->action_button()->click();
  ASSERT_TRUE(wait_until([&] {
    return window->status_text() == QStringLiteral("ODPT配布GTFSを10秒間隔で確認中...（次の取得まであと3600秒）");
  })) << window->status_text().toStdString();
  ASSERT_TRUE(window->cancel_button()->isVisible());
  dialogs.boxes.clear();

  window->cancel_button()->click();
  EXPECT_EQ(window->status_text(), QStringLiteral("処理をキャンセルしました"));
  ASSERT_TRUE(wait_until([] { return background_workers() == 0; }));
  ASSERT_TRUE(wait_until([&] { return window->dropped_results() == 1; }));
  // The worker stopped in the wait: nothing after it was asked for.
  EXPECT_EQ(services.crawl_delays, 1);
  EXPECT_EQ(services.resolutions, 0);
  EXPECT_TRUE(services.gtfs_requests.empty());
  // A countdown tick posted before the cancel does not overwrite the idle text.
  QTest::qWait(0);
  EXPECT_EQ(window->status_text(), QStringLiteral("処理をキャンセルしました"));
  expect_nothing_changed();
}

TEST_F(LongWorkTest, CancelLeavesARunningUpdateAlone) {
  services.update_gate.close();
  services.source_gate.close();
  window->update_clicked();
  ASSERT_TRUE(wait_until([&] { return services.update_gate.waiting() == 1; }));
  // An update alone offers no cancel.
  EXPECT_FALSE(window->cancel_button()->isVisible());
  window->toei_subway_clicked();
  ASSERT_TRUE(wait_until([&] { return services.source_gate.waiting() == 1; }));
  EXPECT_EQ(window->running_tasks(), 2);

  window->cancel_button()->click();
  EXPECT_EQ(window->running_tasks(), 1);
  EXPECT_FALSE(window->update_button()->isEnabled());
  EXPECT_EQ(window->status_text(), QStringLiteral("処理をキャンセルしました（更新は続行中です）"));
  services.update_gate.open();
  release_workers();
  ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0 && window->dropped_results() == 1; }));
  EXPECT_EQ(window->status_text(), QStringLiteral("更新完了"));
  EXPECT_TRUE(window->update_button()->isEnabled());
  EXPECT_EQ(services.updates, 1);
  EXPECT_TRUE(widgets_of<PickerWindow>(*window).empty());
}

TEST_F(LongWorkTest, ClosingWhileWorkIsHeldGivesItUpWithoutAsking) {
  services.odpt_rows = {rail_row(1, "都庁前")};
  services.source_gate.close();
  window->toei_subway_clicked();
  ASSERT_TRUE(wait_until([&] { return services.source_gate.waiting() == 1; }));
  dialogs.boxes.clear();
  // The scripted dialogs hold no answer: a question here would fail the test.
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(window->running_tasks(), 0);
  release_workers();
  ASSERT_TRUE(wait_until([&] { return window->dropped_results() == 1; }));
  expect_nothing_changed();
}

TEST_F(LongWorkTest, WorkOutlivingItsWindowIsDroppedSafely) {
  services.odpt_rows = {rail_row(1, "都庁前")};
  services.update_gate.close();
  services.source_gate.close();
  window->update_clicked();
  window->toei_subway_clicked();
  ASSERT_TRUE(wait_until([&] { return services.source_gate.waiting() == 1 && services.update_gate.waiting() == 1; }));
  dialogs.boxes.clear();
  window->close();
  window.reset();
  services.update_gate.open();
  release_workers();
  // Both results were posted to a window that no longer exists; let them come back.
  bool later = false;
  QTimer::singleShot(0, [&] { later = true; });
  ASSERT_TRUE(wait_until([&] { return later; }));
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_EQ(services.updates, 1);
  EXPECT_EQ(kivanto::testing::read_bytes(updater::config_path(state.path())), before);
}

}  // namespace
}  // namespace kivanto::gui::testing
