// The picker flows end to end against fake sources: the questions, the background fetch with its
// status texts, the picker's rows and filter, the accepted entry appended and saved, and the
// refusals (route limit, profile, missing token).

#include <QComboBox>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "updater/core/state.hpp"
#include "updater/gui/gui_test_support.hpp"
#include "sources/tokyometro/tokyometro_addresses.hpp"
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

catalog::DatasetEntry keio_dataset() {
  return {"京王バス GTFS", "https://ckan.odpt.org/dataset/keio_bus_gtfs", "京王バスの路線バス", {}};
}

jreast::StationEntry shinjuku() {
  return {"新宿", "東京都", {"山手線", "中央線快速"}, "https://timetables.jreast.co.jp/timetable/list0866.html"};
}

jreast::RouteEntry yamanote() {
  return {"新宿", "山手線", "渋谷・品川方面", "https://timetables.jreast.co.jp/timetable/list0866.html", "", ""};
}

std::pair<tokyometro::TimetablePdf, TokyoMetroPdfPeriod> ikebukuro() {
  tokyometro::TimetablePdf timetable;
  timetable.station = "池袋";
  timetable.line = "有楽町線";
  timetable.numbering = "Y09";
  timetable.source_url = tokyometro::build_pdf_url("202603", "Y09");
  timetable.directions = {{"A", "新木場方面", {300, 310, 320}, {300}}, {"B", "和光市方面", {301}, {302, 303}}};
  return {timetable, {"202603", {}, {}}};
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
    if (window) saves_ended(*window);
    return nlohmann::json::parse(kivanto::testing::read_bytes(updater::config_path(state.path())));
  }
  // A new window over the stored document after `change`.
  void restart(const std::function<void(Document&)>& change) {
    window.reset();
    Document document = updater::load_config_document(updater::config_path(state.path()));
    change(document);
    updater::save_config_document(document, updater::config_path(state.path()));
    window = std::make_unique<SetupWindow>(services, dialogs);
    ASSERT_TRUE(window->start());
    window->show();
  }
  // Until the window runs no task (a picker's choice may still be checked on a worker).
  void settle() {
    ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
  }
  // Chooses the first row and presses the action button.
  static void accept_first(PickerWindow* picker) {
    ASSERT_NE(picker, nullptr);
    select(*picker, 0);
    picker->action_button()->click();
  }
  // The open picker with that title, once it is there.
  PickerWindow* picker_titled(const QString& title) { return kivanto::gui::testing::picker_titled(*window, title); }
  void close_pickers() {
    for (auto* picker : widgets_of<PickerWindow>(*window)) picker->close();
  }
  // A flow with its questions and its prompt answered, up to its first background task.
  void answered(void (SetupWindow::*handler)(), std::vector<Answer> answers, const QString& reply) {
    dialogs.answers.assign(answers.begin(), answers.end());
    dialogs.replies = {reply};
    (window.get()->*handler)();
  }
  void search_jreast(const QString& text) { answered(&SetupWindow::jreast_clicked, {Answer::yes}, text); }
  void open_local_zip(const QString& path) { answered(&SetupWindow::gtfs_catalog_clicked, {Answer::no}, path); }
  void search_datasets(const QString& text) { answered(&SetupWindow::odpt_bus_gtfs_clicked, {}, text); }
  void ask_tokyo_metro(const QString& typed) { answered(&SetupWindow::tokyo_metro_clicked, {Answer::yes}, typed); }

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
  settle();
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
  settle();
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
  settle();
  ASSERT_TRUE(dialogs.last("error"));
  EXPECT_EQ(dialogs.last("error")->title, QStringLiteral("ODPT token"));
  EXPECT_EQ(
      dialogs.last("error")->text,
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
  settle();
  const auto routes = stored()["routes"];
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0]["license_class"], "odpt_basic");
  EXPECT_EQ(routes[0]["publication_policy"], "personal_only");
  // The token is never written into the configuration.
  EXPECT_EQ(kivanto::testing::read_bytes(updater::config_path(state.path())).find("secret-token"), std::string::npos);
}

TEST_F(FlowTest, FetchFailureSetsTheStatusAndShowsTheMessage) {
  services.failures["odpt"] = "ODPT API request failed: HTTP 503";
  window->toei_subway_clicked();
  ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
  EXPECT_EQ(window->status_text(), QStringLiteral("カタログ取得失敗"));
  ASSERT_TRUE(dialogs.last("error"));
  EXPECT_EQ(dialogs.last("error")->title, QStringLiteral("ODPTカタログ"));
  EXPECT_EQ(dialogs.last("error")->parent, window.get());
  services.failures.erase("odpt");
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
  feed.download_url =
      "https://api.gtfs-data.jp/v2/organizations/keio/feeds/kb/files/feed.zip?uid=0b3c51c6-2c1d-4a5b-9f7e-1d2e3f4a5b6c";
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
  EXPECT_EQ(above->text(),
            QStringLiteral("東京都・%1に有効なfeed（最大15路線まで登録）").arg(date_text(tokyo_today())));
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
  EXPECT_EQ(dialogs.last("error")->text,
            QStringLiteral("このGTFSにはODPT tokenが必要です。先にtokenを設定してください"));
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
  services.stations = {shinjuku()};
  services.jreast_routes = {yamanote()};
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
  const std::vector<std::pair<QString, QString>> cases = {{"y21", "Y21"},   {"m17", "M17"},      {"mb03", "Mb03"},
                                                          {"MB03", "Mb03"}, {"  Mb03 ", "Mb03"}, {"mB3x", "Mb3x"},
                                                          {"M-16", "M16"},  {"ｇ－０１", "G01"}};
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
  services.preview = ikebukuro();
  const tokyometro::TimetablePdf& timetable = services.preview.first;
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
    ASSERT_TRUE(save_and_wait(*window));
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
    if (c.fails) services.failures["odpt"] = "ODPT API request failed: HTTP 503";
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
    services.failures.erase("odpt");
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

namespace kivanto::gui::testing {
namespace {

// ---- The pickers, the questions, the task texts and the empty results, case by case ----

using namespace std::chrono;

const year_month_day kPickerDate = year{2027} / January / 2;

struct PickerLook {
  const char* name;
  std::function<PickerWindow*(SetupWindow&)> open;
  QString title;
  QSize size;
  std::vector<std::pair<QString, int>> columns;
  QString action;
  bool filter;
  QString text_above;  // empty: none
  int rows = 1;
};

TEST_F(FlowTest, EveryPickerHasItsTitleSizeColumnsTextAndButtons) {
  const std::vector<PickerLook> looks = {
      {"ODPT catalogue",
       [](SetupWindow& w) {
         return w.choose_catalog({rail_row(1, "都庁前")}, std::string(ODPT_PUBLIC_BASE), "open", std::nullopt);
       },
       QStringLiteral("ODPTカタログから選択"),
       {980, 480},
       {{"事業者", 140}, {"路線・系統", 190}, {"駅・停留所", 190}, {"方面", 190}, {"のりば/備考", 120}},
       QStringLiteral("追加"),
       true,
       {}},
      {"GTFS catalogue",
       [](SetupWindow& w) {
         return w.choose_gtfs_catalog({gtfs_row(1)}, {"/data/feed.zip", false, {}, {}, {}});
       },
       QStringLiteral("GTFSカタログから選択"),
       {900, 480},
       {{"事業者", 150}, {"路線・系統", 190}, {"駅・停留所", 190}, {"方面", 120}},
       QStringLiteral("追加"),
       true,
       {}},
      {"repository feeds",
       [](SetupWindow& w) { return w.choose_gtfs_repository_feed({repository_feed()}, kPickerDate); },
       QStringLiteral("GTFSデータリポジトリから選択"),
       {920, 440},
       {{"提供者", 210}, {"feed", 270}, {"ライセンス", 100}, {"有効期間", 210}},
       QStringLiteral("路線・停留所を選ぶ"),
       false,
       QStringLiteral("東京都・2027-01-02に有効なfeed（最大15路線まで登録）")},
      {"ODPT bus datasets",
       [](SetupWindow& w) { return w.choose_odpt_bus_dataset({keio_dataset()}, kPickerDate); },
       QStringLiteral("ODPT配布バスGTFS"),
       {900, 450},
       {{"データセット", 310}, {"説明", 560}},
       QStringLiteral("時刻表を確認"),
       false,
       QStringLiteral("2027-01-02に有効期間が確認できるBasic/公開GTFSだけを登録します")},
      {"JR East stations",
       [](SetupWindow& w) { return w.choose_jreast_station({shinjuku()}); },
       QStringLiteral("JR東日本 駅を選択"),
       {820, 420},
       {{"駅", 150}, {"都県", 100}, {"路線", 530}},
       QStringLiteral("路線を選ぶ"),
       false,
       {}},
      {"JR East lines",
       [](SetupWindow& w) { return w.choose_jreast_route({yamanote()}); },
       QStringLiteral("JR東日本 路線・方面を選択"),
       {760, 460},
       {{"路線", 260}, {"方面", 450}},
       QStringLiteral("追加"),
       false,
       QStringLiteral("平日と土曜・休日の公式時刻表を登録します（個人用のみ）")},
      {"Tokyo Metro directions",
       [](SetupWindow& w) {
         auto [timetable, period] = ikebukuro();
         return w.choose_tokyometro_direction(std::move(timetable), period);
       },
       QStringLiteral("東京メトロ 方面を選択"),
       {720, 360},
       {{"方面ID", 70}, {"方面", 360}, {"平日", 100}, {"土休日", 100}},
       QStringLiteral("追加"),
       false,
       QStringLiteral("池袋駅 / 有楽町線\u3000印刷用時刻表 202603版（個人用のみ）"),
       2},
  };
  for (const PickerLook& look : looks) {
    SCOPED_TRACE(look.name);
    PickerWindow* picker = look.open(*window);
    ASSERT_NE(picker, nullptr);
    QTest::qWait(0);
    picker->layout()->activate();
    EXPECT_EQ(picker->windowTitle(), look.title);
    EXPECT_EQ(picker->size(), look.size);
    // A window of its own over the main window that leaves the main window usable.
    EXPECT_EQ(picker->parentWidget(), window.get());
    EXPECT_TRUE(picker->isWindow());
    EXPECT_FALSE(picker->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    QTreeWidget* table = picker->table();
    ASSERT_EQ(table->columnCount(), static_cast<int>(look.columns.size()));
    for (int column = 0; column < table->columnCount(); ++column) {
      EXPECT_EQ(table->headerItem()->text(column), look.columns[column].first) << column;
      EXPECT_EQ(table->columnWidth(column), look.columns[column].second) << column;
    }
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(table->topLevelItemCount(), look.rows);
    EXPECT_EQ(table->geometry().left(), 8);
    EXPECT_EQ(picker->width() - 1 - table->geometry().right(), 8);

    // "キャンセル" to the left of the action button, 6 apart, below the table at the right.
    const QRect cancel = picker->cancel_button()->geometry();
    const QRect action = picker->action_button()->geometry();
    EXPECT_EQ(picker->cancel_button()->text(), QStringLiteral("キャンセル"));
    EXPECT_EQ(picker->action_button()->text(), look.action);
    EXPECT_EQ(action.left() - cancel.right() - 1, 6);
    EXPECT_EQ(action.top(), cancel.top());
    EXPECT_GT(cancel.top(), table->geometry().bottom());
    EXPECT_GT(cancel.left(), picker->width() / 2);

    const auto* above = picker->findChild<QLabel*>(QStringLiteral("text_above"));
    if (look.text_above.isEmpty()) {
      EXPECT_EQ(above, nullptr);
    } else {
      ASSERT_NE(above, nullptr);
      EXPECT_EQ(above->text(), look.text_above);
      EXPECT_EQ(above->geometry().left() + above->contentsMargins().left(), 8);
      EXPECT_EQ(above->geometry().top() + above->contentsMargins().top(), 8);
      EXPECT_EQ(above->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    }

    QLineEdit* entry = picker->filter_entry();
    if (!look.filter) {
      EXPECT_EQ(entry, nullptr);
      EXPECT_EQ(button(*picker, QStringLiteral("検索")), nullptr);
    } else {
      ASSERT_NE(entry, nullptr);
      QLabel* label = nullptr;
      for (auto* candidate : picker->findChildren<QLabel*>()) {
        if (candidate->text() == QStringLiteral("絞り込み:")) label = candidate;
      }
      ASSERT_NE(label, nullptr);
      QPushButton* search = button(*picker, QStringLiteral("検索"));
      ASSERT_NE(search, nullptr);
      const QRect status = picker->filter_status()->geometry();
      EXPECT_EQ(label->geometry().left(), 8);
      EXPECT_EQ(entry->width(), text_width(entry, 36));
      EXPECT_EQ(entry->geometry().left() - label->geometry().right() - 1, 5);
      EXPECT_EQ(status.left() - entry->geometry().right() - 1, 5 + 6);
      EXPECT_EQ(search->geometry().left() - status.right() - 1, 6);
      EXPECT_EQ(picker->filter_status()->text(), QStringLiteral("1件中1件を表示"));
      EXPECT_EQ(label->buddy(), entry);
    }
    // A screen reader can tell the candidate tables of two open pickers apart.
    EXPECT_EQ(table->accessibleName(), look.title + QStringLiteral(" 候補"));
    // Nothing looks chosen when the picker comes up: the keyboard is on the filter or nowhere.
    QApplication::setActiveWindow(picker);
    QApplication::processEvents();
    EXPECT_NE(QApplication::focusWidget(), table);
    EXPECT_EQ(table->currentItem(), nullptr);
    if (look.filter) {
      EXPECT_EQ(QApplication::focusWidget(), entry);
    }
    picker->cancel_button()->click();
    EXPECT_FALSE(picker->isVisible());
  }
  EXPECT_TRUE(widgets_of<PickerWindow>(*window).empty());
}

TEST_F(FlowTest, FilterBarKeepsRowsWithEveryWordAndLeadsBackToTheRightCandidate) {
  std::vector<CatalogEntry> rows;
  for (int i = 0; i < 6; ++i) rows.push_back(rail_row(i, i % 2 ? "都庁前" : "六本木"));
  rows[3].direction = "両国方面";
  rows[5].direction = "両国方面";
  PickerWindow* picker = window->choose_catalog(rows, std::string(ODPT_PUBLIC_BASE), "open", std::nullopt);
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->table()->topLevelItemCount(), 6);
  EXPECT_EQ(picker->filter_status()->text(), QStringLiteral("6件中6件を表示"));

  // Two words, one in the station, one in the direction, with the ideographic space between.
  picker->filter_entry()->setText(QStringLiteral("都庁前\u3000両国"));
  button(*picker, QStringLiteral("検索"))->click();
  ASSERT_EQ(picker->table()->topLevelItemCount(), 2);
  EXPECT_EQ(picker->filter_status()->text(), QStringLiteral("2件中2件を表示"));
  select(*picker, 1);
  EXPECT_EQ(picker->selected_candidate(), std::optional<std::size_t>(5));
  picker->action_button()->click();
  settle();
  const auto routes = stored()["routes"];
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes[0]["station_id"], "odpt.Station:Toei.Oedo.S5");
  EXPECT_EQ(routes[0]["direction"], "両国方面");

  // A word that nothing holds.
  picker = window->choose_catalog(rows, std::string(ODPT_PUBLIC_BASE), "open", std::nullopt);
  picker->filter_entry()->setText(QStringLiteral("大門"));
  QTest::keyClick(picker->filter_entry(), Qt::Key_Return);
  EXPECT_EQ(picker->table()->topLevelItemCount(), 0);
  EXPECT_EQ(picker->filter_status()->text(), QStringLiteral("0件中0件を表示"));
}

TEST_F(FlowTest, OtherOdptAsksItsQuestionsAndPassesTheAnswersOn) {
  const QString kind = QStringLiteral(
      "鉄道とバスのどちらを登録しますか？\n\n  はい: 鉄道（東京メトロ・都営地下鉄など）\n  いいえ: "
      "バス（都営バスなど）\n"
      "  キャンセル: 中止");
  const QString api = QStringLiteral("認証API（通常token）を使いますか？");
  const QString data_class = QStringLiteral(
      "ODPTデータカタログで対象データの区分を確認してください。\n\nChallenge 2026限定データですか？\n"
      "  はい: Challenge 2026\n  いいえ: ODPT基本ライセンス\n  キャンセル: 中止");
  const QString consent = QStringLiteral(
      "このデータは単なる個人利用向けではありません。\n\n公共交通オープンデータチャレンジ2026へ応募する意思があり、"
      "応募作品の開発目的だけに利用します。応募締切と2027年3月14日の利用期限も確認しました。\n\n同意して続行しますか"
      "？");
  const QString prompt = QStringLiteral("事業者IDで絞り込みます。必要なら変更または空欄にしてください。");
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    QString reply;
    std::vector<std::pair<QString, QString>> asked;  // (title, text) of every question and the prompt
    std::string mode, api_base, operator_filter, license_class, publication_policy;
    bool challenge_opt_in;
  };
  const std::vector<Case> cases = {
      {"public rail",
       {Answer::yes, Answer::no},
       QStringLiteral("  odpt.Operator:Toei "),
       {{"ODPT交通種別", kind}, {"ODPTカタログ", api}, {"ODPTカタログ", prompt}},
       "rail",
       std::string(ODPT_PUBLIC_BASE),
       "odpt.Operator:Toei",
       "open",
       "public_allowed",
       false},
      {"authenticated basic bus",
       {Answer::no, Answer::yes, Answer::no},
       QString(),
       {{"ODPT交通種別", kind}, {"ODPTカタログ", api}, {"ODPTデータ区分", data_class}, {"ODPTカタログ", prompt}},
       "bus",
       std::string(ODPT_AUTH_BASE),
       "",
       "odpt_basic",
       "personal_only",
       false},
      {"authenticated Challenge rail",
       {Answer::yes, Answer::yes, Answer::yes, Answer::yes},
       QStringLiteral("odpt.Operator:TWR"),
       {{"ODPT交通種別", kind},
        {"ODPTカタログ", api},
        {"ODPTデータ区分", data_class},
        {"Challenge利用条件の確認", consent},
        {"ODPTカタログ", prompt}},
       "rail",
       std::string(ODPT_AUTH_BASE),
       "odpt.Operator:TWR",
       "challenge",
       "personal_only",
       true},
  };
  qputenv("ODPT_CONSUMER_KEY", "tok3n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window->routes().clear();
    dialogs.boxes.clear();
    services.odpt_requests.clear();
    services.resolutions_asked.clear();
    CatalogEntry row = rail_row(7, "新宿");
    row.mode = c.mode;
    services.odpt_rows = {row};
    dialogs.answers.assign(c.answers.begin(), c.answers.end());
    dialogs.replies = {c.reply};
    window->catalog_clicked();
    ASSERT_EQ(dialogs.boxes.size(), c.asked.size());
    for (std::size_t i = 0; i < c.asked.size(); ++i) {
      EXPECT_EQ(dialogs.boxes[i].title, c.asked[i].first) << i;
      EXPECT_EQ(dialogs.boxes[i].text, c.asked[i].second) << i;
      EXPECT_EQ(dialogs.boxes[i].parent, window.get()) << i;
    }
    PickerWindow* picker = open_picker();
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(services.odpt_requests.size(), 1u);
    EXPECT_EQ(services.odpt_requests[0].mode, c.mode);
    EXPECT_EQ(services.odpt_requests[0].api_base, c.api_base);
    EXPECT_EQ(services.odpt_requests[0].operator_filter, c.operator_filter);
    const bool public_api = c.api_base == ODPT_PUBLIC_BASE;
    EXPECT_EQ(services.odpt_requests[0].token, public_api ? std::nullopt : std::optional<std::string>("tok3n"));

    accept_first(picker);
    settle();
    ASSERT_EQ(services.resolutions_asked.size(), 1u);
    EXPECT_EQ(services.resolutions_asked[0].api_base, c.api_base);
    EXPECT_EQ(services.resolutions_asked[0].token, services.odpt_requests[0].token);
    const auto document = stored();
    ASSERT_EQ(document["routes"].size(), 1u)
        << (dialogs.last("error") ? dialogs.last("error")->text.toStdString() : "");
    EXPECT_EQ(document["routes"][0]["license_class"], c.license_class);
    EXPECT_EQ(document["routes"][0]["publication_policy"], c.publication_policy);
    EXPECT_EQ(document["routes"][0]["api_base"], c.api_base);
    EXPECT_EQ(document["challenge_opt_in"], c.challenge_opt_in);
    EXPECT_EQ(window->document()["challenge_opt_in"], c.challenge_opt_in);
  }
}

TEST_F(FlowTest, CatalogueRowIsResolvedWithTheDocumentsTimeoutBeforeItIsConverted) {
  struct Case {
    const char* name;
    std::optional<int> timeout;  // the document's member; none: absent
    int expected;
  };
  const std::vector<Case> cases = {{"timeout 45", 45, 45}, {"no timeout member", std::nullopt, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart([&](Document& document) {
      document["routes"] = Document::array();
      if (c.timeout)
        document["timeout"] = *c.timeout;
      else
        document.erase("timeout");
    });
    services.resolutions_asked.clear();
    CatalogEntry bus = rail_row(1, "銀座四丁目");
    bus.mode = "bus";
    bus.line_id = "odpt.Busroute:Toei.To05";
    bus.direction_id = "";
    // The resolved identifier is what the route gets.
    services.resolve = [](const CatalogEntry& entry) {
      CatalogEntry resolved = entry;
      resolved.direction_id = "odpt.BusDirection:Toei.Harumi";
      return resolved;
    };
    PickerWindow* picker = window->choose_catalog({bus}, std::string(ODPT_PUBLIC_BASE), "open", std::nullopt);
    accept_first(picker);
    settle();
    ASSERT_EQ(services.resolutions_asked.size(), 1u);
    EXPECT_EQ(services.resolutions_asked[0].timeout, c.expected);
    // The pole's timetables are read on a worker, never on the window's thread.
    EXPECT_FALSE(services.resolutions_asked[0].on_window_thread);
    EXPECT_EQ(services.resolutions_asked[0].station_id, "odpt.Station:Toei.Oedo.S1");
    const auto routes = stored()["routes"];
    ASSERT_EQ(routes.size(), 1u) << (dialogs.last("error") ? dialogs.last("error")->text.toStdString() : "");
    EXPECT_EQ(routes[0]["direction_id"], "odpt.BusDirection:Toei.Harumi");
  }
}

TEST_F(FlowTest, ConversionAndValidationFailuresKeepThePickerOpenUnderItsTitle) {
  // A row that names no direction is refused by the conversion; a personal-only route by the
  // configuration rules of a public profile (the candidate carries the drop-down's value).
  CatalogEntry unresolved = rail_row(1, "銀座四丁目");
  unresolved.mode = "bus";
  unresolved.line_id = "odpt.Busroute:Toei.To05";
  unresolved.direction_id = "";
  struct Case {
    const char* name;
    QString profile;
    std::function<PickerWindow*()> open;
    QString title;
    std::optional<QString> text;  // none: the configuration rule's own message
  };
  const std::vector<Case> cases = {
      {"unresolved Toei bus row", QStringLiteral("personal"),
       [&] { return window->choose_catalog({unresolved}, std::string(ODPT_PUBLIC_BASE), "open", std::nullopt); },
       QStringLiteral("ODPTカタログ"), QStringLiteral("都営バスの方面IDが未解決です。候補を選び直してください")},
      {"authenticated catalogue row in a public build", QStringLiteral("public"),
       [&] { return window->choose_catalog({rail_row(1, "新宿")}, std::string(ODPT_AUTH_BASE), "odpt_basic", "tok"); },
       QStringLiteral("ODPTカタログ"), std::nullopt},
      {"GTFS row in a public build", QStringLiteral("public"),
       [&] {
         return window->choose_gtfs_catalog({gtfs_row(1)}, {"/data/feed.zip", false, {}, {}, {}});
       },
       QStringLiteral("GTFS"), std::nullopt},
      {"repository feed that is not the source", QStringLiteral("personal"),
       [&] {
         SetupWindow::GtfsChoice choice{"https://example.jp/other.zip", true, "open", {}, {}};
         choice.repository = updater::RepositoryFeedRef{"keio", "kb", repository_feed().download_url};
         return window->choose_gtfs_catalog({gtfs_row(1)}, choice);
       },
       QStringLiteral("GTFS"), QStringLiteral("GTFSリポジトリfeedとURLが一致しません")},
      {"JR East line in a public build", QStringLiteral("public"),
       [&] { return window->choose_jreast_route({yamanote()}); }, QStringLiteral("JR東日本"), std::nullopt},
      {"Tokyo Metro direction in a public build", QStringLiteral("public"),
       [&] {
         auto [timetable, period] = ikebukuro();
         return window->choose_tokyometro_direction(std::move(timetable), period);
       },
       QStringLiteral("東京メトロ"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.boxes.clear();
    const int saves = services.document_saves;
    // The pickers of personal sources open with "personal"; the user may switch afterwards.
    window->profile_box()->setCurrentText(QStringLiteral("personal"));
    PickerWindow* picker = c.open();
    window->profile_box()->setCurrentText(c.profile);
    accept_first(picker);
    settle();
    ASSERT_TRUE(dialogs.last("error"));
    EXPECT_EQ(dialogs.last("error")->title, c.title);
    if (c.text) {
      EXPECT_EQ(dialogs.last("error")->text, *c.text);
    } else {
      EXPECT_TRUE(dialogs.last("error")->text.endsWith(QStringLiteral(" is personal_only in a public build")))
          << dialogs.last("error")->text.toStdString();
    }
    EXPECT_EQ(dialogs.last("error")->parent, picker);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_TRUE(window->routes().empty());
    EXPECT_EQ(services.document_saves, saves);
    picker->close();
  }
}

TEST_F(FlowTest, GtfsUrlOrZipJudgesTheHostForClassQuestionsAndToken) {
  const QString first = QStringLiteral("HTTPSのGTFS URLを使いますか？\n「いいえ」でローカルZIPを選びます。");
  const QString data_class = QStringLiteral(
      "Challenge 2026限定データですか？\n  はい: Challenge 2026\n  いいえ: ODPT基本ライセンス\n  キャンセル: 中止");
  const QString consent =
      QStringLiteral("応募作品の開発目的、応募締切、2027年3月14日の利用期限に同意して続行しますか？");
  struct Case {
    const char* name;
    const char* token;  // stored token, or none
    std::vector<Answer> answers;
    std::optional<QString> reply;                    // the URL prompt's answer, or the chosen file
    std::vector<std::pair<QString, QString>> asked;  // (title, text) of every box after the first question
    bool fetched;
    std::optional<std::string> token_passed;
    std::string license_class;
  };
  const QString url_prompt = QStringLiteral("GTFS ZIPのHTTPS URL");
  const std::vector<Case> cases = {
      {"public ODPT host",
       "tok",
       {Answer::yes},
       QStringLiteral("https://api-public.odpt.org/api/v4/files/Toei/data/ToeiBus-GTFS.zip"),
       {{"GTFS URL", url_prompt}},
       true,
       std::nullopt,
       "open"},
      {"authenticated host, basic licence",
       "tok",
       {Answer::yes, Answer::no},
       QStringLiteral("https://api.odpt.org/api/v4/files/odpt/KeioBus/AllLines.zip"),
       {{"GTFS URL", url_prompt}, {"ODPT GTFSデータ区分", data_class}},
       true,
       "tok",
       "odpt_basic"},
      {"authenticated host in capitals, Challenge, no token stored",
       nullptr,
       {Answer::yes, Answer::yes, Answer::yes},
       QStringLiteral("https://API.ODPT.ORG/api/v4/files/odpt/TWR/AllLines.zip"),
       {{"GTFS URL", url_prompt}, {"ODPT GTFSデータ区分", data_class}, {"Challenge利用条件の確認", consent}},
       true,
       std::nullopt,
       "challenge"},
      {"other host",
       "tok",
       {Answer::yes},
       QStringLiteral("https://example.jp/gtfs/feed.zip"),
       {{"GTFS URL", url_prompt}},
       true,
       std::nullopt,
       "local"},
      {"local ZIP",
       "tok",
       {Answer::no},
       QStringLiteral("/data/feeds/keio.zip"),
       {{"GTFS ZIPを選択", QStringLiteral("GTFS ZIP (*.zip);;すべて (*.*)")}},
       true,
       std::nullopt,
       "local"},
      {"class question cancelled",
       "tok",
       {Answer::yes, Answer::cancel},
       QStringLiteral("https://api.odpt.org/api/v4/files/odpt/KeioBus/AllLines.zip"),
       {{"GTFS URL", url_prompt}, {"ODPT GTFSデータ区分", data_class}},
       false,
       std::nullopt,
       ""},
      {"Challenge consent declined",
       "tok",
       {Answer::yes, Answer::yes, Answer::no},
       QStringLiteral("https://api.odpt.org/api/v4/files/odpt/TWR/AllLines.zip"),
       {{"GTFS URL", url_prompt}, {"ODPT GTFSデータ区分", data_class}, {"Challenge利用条件の確認", consent}},
       false,
       std::nullopt,
       ""},
      {"URL prompt cancelled", "tok", {Answer::yes}, std::nullopt, {{"GTFS URL", url_prompt}}, false, std::nullopt, ""},
      {"empty URL", "tok", {Answer::yes}, QString(), {{"GTFS URL", url_prompt}}, false, std::nullopt, ""},
      {"no file chosen",
       "tok",
       {Answer::no},
       std::nullopt,
       {{"GTFS ZIPを選択", QStringLiteral("GTFS ZIP (*.zip);;すべて (*.*)")}},
       false,
       std::nullopt,
       ""},
  };
  services.gtfs_rows = {gtfs_row(1)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.token)
      qputenv("ODPT_CONSUMER_KEY", c.token);
    else
      qunsetenv("ODPT_CONSUMER_KEY");
    window->routes().clear();
    dialogs.boxes.clear();
    services.gtfs_requests.clear();
    dialogs.answers.assign(c.answers.begin(), c.answers.end());
    dialogs.replies = {c.reply};
    window->gtfs_catalog_clicked();
    ASSERT_EQ(dialogs.boxes.size(), c.asked.size() + 1);
    EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("GTFSカタログ"));
    EXPECT_EQ(dialogs.boxes[0].text, first);
    for (std::size_t i = 0; i < c.asked.size(); ++i) {
      EXPECT_EQ(dialogs.boxes[i + 1].title, c.asked[i].first) << i;
      EXPECT_EQ(dialogs.boxes[i + 1].text, c.asked[i].second) << i;
    }
    if (!c.fetched) {
      EXPECT_EQ(window->running_tasks(), 0);
      QTest::qWait(0);
      EXPECT_TRUE(services.gtfs_requests.empty());
      continue;
    }
    PickerWindow* picker = open_picker();
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(services.gtfs_requests.size(), 1u);
    // Passed on as typed or chosen.
    EXPECT_EQ(QString::fromStdString(services.gtfs_requests[0].source), *c.reply);
    EXPECT_EQ(services.gtfs_requests[0].is_url, c.answers[0] == Answer::yes);
    EXPECT_EQ(services.gtfs_requests[0].token, c.token_passed);
    accept_first(picker);
    const auto document = stored();
    ASSERT_EQ(document["routes"].size(), 1u)
        << (dialogs.last("error") ? dialogs.last("error")->text.toStdString() : "");
    EXPECT_EQ(document["routes"][0]["license_class"], c.license_class);
    EXPECT_EQ(document["routes"][0]["publication_policy"], "personal_only");
    EXPECT_EQ(document["challenge_opt_in"], c.license_class == "challenge");
  }
}

TEST_F(FlowTest, EveryTaskShowsItsStartSuccessAndFailureTexts) {
  services.odpt_rows = {rail_row(1, "都庁前")};
  services.gtfs_rows = {gtfs_row(1)};
  services.repository_feeds = {repository_feed()};
  services.datasets = {keio_dataset()};
  services.resolved_feed.dataset.license_class = "open";
  services.resolved_feed.feed_url = "https://api-public.odpt.org/api/v4/files/KeioBus/data/KeioBus-GTFS.zip";
  services.stations = {shinjuku()};
  services.jreast_routes = {yamanote()};
  services.preview = ikebukuro();
  struct Case {
    const char* operation;  // the failing source operation
    std::function<void()> start;
    QString starting, success, failure, title;
  };
  const std::vector<Case> cases = {
      {"odpt", [&] { window->toei_subway_clicked(); }, QStringLiteral("ODPTカタログを取得中..."),
       QStringLiteral("カタログ取得完了"), QStringLiteral("カタログ取得失敗"), QStringLiteral("ODPTカタログ")},
      {"datasets", [&] { search_datasets(QStringLiteral("京王")); }, QStringLiteral("ODPT配布バスGTFSを検索中..."),
       QStringLiteral("ODPT配布GTFS検索完了"), QStringLiteral("ODPT配布GTFS検索失敗"), QStringLiteral("ODPT配布GTFS")},
      {"dataset", [&] { accept_first(window->choose_odpt_bus_dataset({keio_dataset()}, kPickerDate)); },
       QStringLiteral("ODPT配布GTFSを10秒間隔で確認中..."), QStringLiteral("ODPT配布GTFS解析完了"),
       QStringLiteral("ODPT配布GTFS解析失敗"), QStringLiteral("ODPT配布GTFS")},
      {"repository", [&] { window->gtfs_repository_clicked(); }, QStringLiteral("GTFSデータリポジトリを検索中..."),
       QStringLiteral("GTFSデータリポジトリ検索完了"), QStringLiteral("GTFSデータリポジトリ検索失敗"),
       QStringLiteral("GTFSデータリポジトリ")},
      {"gtfs", [&] { accept_first(window->choose_gtfs_repository_feed({repository_feed()}, kPickerDate)); },
       QStringLiteral("京王バス路線を解析中..."), QStringLiteral("GTFSカタログ解析完了"),
       QStringLiteral("GTFSカタログ解析失敗"), QStringLiteral("GTFSデータリポジトリ")},
      {"gtfs", [&] { open_local_zip(QStringLiteral("/data/feed.zip")); }, QStringLiteral("GTFSカタログを解析中..."),
       QStringLiteral("GTFSカタログ解析完了"), QStringLiteral("GTFSカタログ解析失敗"), QStringLiteral("GTFSカタログ")},
      {"stations", [&] { search_jreast(QStringLiteral("新宿")); }, QStringLiteral("JR東日本の駅を検索中..."),
       QStringLiteral("JR東日本 駅検索完了"), QStringLiteral("JR東日本 駅検索失敗"), QStringLiteral("JR東日本")},
      {"lines", [&] { accept_first(window->choose_jreast_station({shinjuku()})); },
       QStringLiteral("新宿駅の路線を取得中..."), QStringLiteral("JR東日本 路線一覧取得完了"),
       QStringLiteral("JR東日本 路線一覧取得失敗"), QStringLiteral("JR東日本")},
      {"preview", [&] { ask_tokyo_metro(QStringLiteral("y09")); }, QStringLiteral("Y09 の公式PDFを取得中..."),
       QStringLiteral("東京メトロ公式PDF解析完了"), QStringLiteral("東京メトロ公式PDF取得失敗"),
       QStringLiteral("東京メトロ")},
  };
  for (const bool failing : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.operation) + (failing ? " failing" : " succeeding") + ": " + c.starting.toStdString());
      close_pickers();
      QTest::qWait(0);
      dialogs.boxes.clear();
      services.failures.clear();
      const std::string message = std::string(c.operation) + " に接続できません";
      if (failing) services.failures[c.operation] = message;
      c.start();
      // Set before the worker can report anything.
      EXPECT_EQ(window->status_text(), c.starting);
      ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
      QTest::qWait(0);
      const auto pickers = widgets_of<PickerWindow>(*window);
      if (!failing) {
        EXPECT_EQ(window->status_text(), c.success);
        EXPECT_FALSE(dialogs.last("error"));
        EXPECT_EQ(pickers.size(), 1u);
      } else {
        EXPECT_EQ(window->status_text(), c.failure);
        ASSERT_TRUE(dialogs.last("error"));
        EXPECT_EQ(dialogs.last("error")->title, c.title);
        EXPECT_EQ(dialogs.last("error")->text, QString::fromStdString(message));
        EXPECT_EQ(dialogs.last("error")->parent, window.get());
        EXPECT_TRUE(pickers.empty());
      }
    }
  }
  EXPECT_TRUE(window->routes().empty());
}

TEST_F(FlowTest, EmptyResultsShowAnInformationBoxInsteadOfAPicker) {
  services.resolved_feed.dataset.license_class = "open";
  services.resolved_feed.feed_url = "https://api-public.odpt.org/api/v4/files/KeioBus/data/KeioBus-GTFS.zip";
  struct Case {
    const char* name;
    std::function<void()> start;
    QString title, text;
  };
  const std::vector<Case> cases = {
      {"ODPT catalogue", [&] { window->toei_bus_clicked(); }, QStringLiteral("ODPTカタログ"),
       QStringLiteral("条件に一致する候補がありません")},
      {"GTFS URL or ZIP", [&] { open_local_zip(QStringLiteral("/data/feed.zip")); }, QStringLiteral("GTFSカタログ"),
       QStringLiteral("候補がありません")},
      {"repository feed", [&] { accept_first(window->choose_gtfs_repository_feed({repository_feed()}, kPickerDate)); },
       QStringLiteral("GTFSカタログ"), QStringLiteral("候補がありません")},
      {"ODPT dataset", [&] { accept_first(window->choose_odpt_bus_dataset({keio_dataset()}, kPickerDate)); },
       QStringLiteral("GTFSカタログ"), QStringLiteral("候補がありません")},
      {"repository search", [&] { window->gtfs_repository_clicked(); }, QStringLiteral("GTFSデータリポジトリ"),
       QStringLiteral("%1に東京都で利用できるCC0/CC BYのfeedはありません").arg(date_text(tokyo_today()))},
      {"dataset search", [&] { search_datasets(QString()); }, QStringLiteral("ODPT配布GTFS"),
       QStringLiteral("条件に一致するバスGTFSがありません")},
      {"JR East stations", [&] { search_jreast(QStringLiteral("新宿")); }, QStringLiteral("JR東日本"),
       QStringLiteral("条件に一致する駅がありません")},
      {"JR East lines", [&] { accept_first(window->choose_jreast_station({shinjuku()})); }, QStringLiteral("JR東日本"),
       QStringLiteral("選択できる路線・方面がありません")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.boxes.clear();
    c.start();
    ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0 && dialogs.last("information"); }));
    QTest::qWait(0);
    EXPECT_EQ(dialogs.last("information")->title, c.title);
    EXPECT_EQ(dialogs.last("information")->text, c.text);
    EXPECT_EQ(dialogs.last("information")->parent, window.get());
    EXPECT_FALSE(dialogs.last("error"));
    EXPECT_TRUE(widgets_of<PickerWindow>(*window).empty());
  }
}

TEST_F(FlowTest, OdptBusGtfsPromptDatasetAndTokenRules) {
  struct Case {
    const char* name;
    std::string license_class;
    std::string feed_url;
    const char* token;  // stored
    std::optional<std::string> token_passed;
  };
  const std::vector<Case> cases = {
      {"open dataset uses no token", "open", "https://api-public.odpt.org/api/v4/files/Toei/data/ToeiBus-GTFS.zip",
       "tok", std::nullopt},
      {"basic dataset takes the stored token", "odpt_basic",
       "https://api.odpt.org/api/v4/files/odpt/KeioBus/AllLines.zip?date=20270101", "tok", "tok"},
  };
  services.datasets = {keio_dataset(),
                       {"都営バス GTFS", "https://ckan.odpt.org/dataset/b_bus_gtfs_jp-toei", "都営バス", {}}};
  services.gtfs_rows = {gtfs_row(1)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qputenv("ODPT_CONSUMER_KEY", c.token);
    dialogs.boxes.clear();
    services.gtfs_requests.clear();
    services.resolved_datasets.clear();
    window->routes().clear();
    services.resolved_feed.dataset.license_class = c.license_class;
    services.resolved_feed.feed_url = c.feed_url;
    dialogs.replies = {QStringLiteral("バス")};
    window->odpt_bus_gtfs_clicked();
    ASSERT_TRUE(dialogs.last("text"));
    EXPECT_EQ(dialogs.last("text")->title, QStringLiteral("ODPT配布バスGTFS"));
    EXPECT_EQ(dialogs.last("text")->text, QStringLiteral("事業者名などを入力してください（例: 京王バス、空欄で一覧）"));
    EXPECT_EQ(dialogs.last("text")->initial, QString());
    PickerWindow* datasets = picker_titled(QStringLiteral("ODPT配布バスGTFS"));
    ASSERT_NE(datasets, nullptr);
    EXPECT_EQ(datasets->findChild<QLabel*>(QStringLiteral("text_above"))->text(),
              QStringLiteral("%1に有効期間が確認できるBasic/公開GTFSだけを登録します").arg(date_text(tokyo_today())));
    EXPECT_EQ(datasets->table()->topLevelItem(1)->text(0), QStringLiteral("都営バス GTFS"));
    EXPECT_EQ(datasets->table()->topLevelItem(1)->text(1), QStringLiteral("都営バス"));

    // The list is full, but choosing a dataset is not adding a route: the feed is still read.
    fill_routes(15);
    select(*datasets, 1);
    datasets->action_button()->click();
    EXPECT_FALSE(datasets->isVisible());
    PickerWindow* rows = picker_titled(QStringLiteral("GTFSカタログから選択"));
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(services.resolved_datasets.size(), 1u);
    EXPECT_EQ(services.resolved_datasets[0].first, "https://ckan.odpt.org/dataset/b_bus_gtfs_jp-toei");
    EXPECT_EQ(services.resolved_datasets[0].second, tokyo_today());
    ASSERT_EQ(services.gtfs_requests.size(), 1u);
    EXPECT_EQ(services.gtfs_requests[0].source, services.resolved_feed.feed_url);
    EXPECT_TRUE(services.gtfs_requests[0].is_url);
    EXPECT_EQ(services.gtfs_requests[0].token, c.token_passed);
    EXPECT_FALSE(dialogs.last("information"));

    // Adding is: over the feed's picker.
    accept_first(rows);
    ASSERT_TRUE(dialogs.last("information"));
    EXPECT_EQ(dialogs.last("information")->title, QStringLiteral("登録上限"));
    EXPECT_EQ(dialogs.last("information")->text, QStringLiteral("登録できるのは最大15件です"));
    EXPECT_EQ(dialogs.last("information")->parent, rows);
    EXPECT_TRUE(rows->isVisible());

    window->routes().clear();
    accept_first(rows);
    const auto routes = stored()["routes"];
    ASSERT_EQ(routes.size(), 1u) << (dialogs.last("error") ? dialogs.last("error")->text.toStdString() : "");
    EXPECT_EQ(routes[0]["license_class"], c.license_class);
    EXPECT_EQ(routes[0]["publication_policy"], c.license_class == "open" ? "public_allowed" : "personal_only");
    EXPECT_EQ(routes[0]["odpt_dataset_url"], "https://ckan.odpt.org/dataset/b_bus_gtfs_jp-toei");
    EXPECT_EQ(routes[0]["feed_url"], services.resolved_feed.feed_url);
  }
}

TEST_F(FlowTest, RouteLimitAtTheStartOfTheFlowsThatAddAndNotOfTheOthers) {
  fill_routes(15);
  struct Case {
    const char* name;
    std::function<void()> start;
    bool limited;  // "登録上限" over the main window and nothing else
    std::size_t catalogue_fetches;
  };
  const std::vector<Case> cases = {
      {"東京メトロ", [&] { window->tokyo_metro_clicked(); }, true, 0},
      {"JR東日本", [&] { window->jreast_clicked(); }, true, 0},
      {"ODPT配布バスGTFS", [&] { window->odpt_bus_gtfs_clicked(); }, true, 0},
      {"GTFSリポジトリから追加", [&] { window->gtfs_repository_clicked(); }, true, 0},
      // These ask or fetch first; the limit comes when a row is added.
      {"都営地下鉄", [&] { window->toei_subway_clicked(); }, false, 1},
      {"都営バス", [&] { window->toei_bus_clicked(); }, false, 1},
      {"その他ODPT",
       [&] {
         dialogs.answers = {Answer::cancel};
         window->catalog_clicked();
       },
       false, 0},
      {"GTFS URL/ZIPから追加",
       [&] {
         dialogs.answers = {Answer::no};
         dialogs.replies = {std::nullopt};
         window->gtfs_catalog_clicked();
       },
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.boxes.clear();
    const std::size_t fetches = services.odpt_requests.size();
    c.start();
    if (c.limited) {
      ASSERT_EQ(dialogs.boxes.size(), 1u);
      EXPECT_EQ(dialogs.boxes[0].kind, QStringLiteral("information"));
      EXPECT_EQ(dialogs.boxes[0].title, QStringLiteral("登録上限"));
      EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("登録できるのは最大15件です"));
      EXPECT_EQ(dialogs.boxes[0].parent, window.get());
      EXPECT_EQ(window->running_tasks(), 0);
    }
    ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
    if (!c.limited) {
      for (const Box& box : dialogs.boxes) EXPECT_NE(box.title, QStringLiteral("登録上限"));
    }
    EXPECT_EQ(services.odpt_requests.size(), fetches + c.catalogue_fetches);
  }
}

TEST_F(FlowTest, JrEastLinesAreFetchedForTheChosenStationAndLimitedOnlyWhenAdding) {
  services.jreast_routes = {yamanote(), {"新宿", "中央線快速", "東京方面", shinjuku().page_url, "", ""}};
  // An empty search text ends the flow before anything is fetched.
  dialogs.answers = {Answer::yes};
  dialogs.replies = {QString()};
  window->jreast_clicked();
  EXPECT_EQ(dialogs.last("text")->title, QStringLiteral("JR東日本 駅検索"));
  EXPECT_EQ(dialogs.last("text")->text, QStringLiteral("駅名を入力してください（例: 東京、新宿）"));
  EXPECT_EQ(
      dialogs.last("yes_no")->text,
      QStringLiteral("JR東日本の公開時刻表ページを、個人利用向けに低頻度で取得します。\n取得結果そのものを再配布せず、"
                     "サイト変更時には更新が停止する場合があります。\n\n続行しますか？"));
  EXPECT_EQ(window->running_tasks(), 0);
  EXPECT_TRUE(services.station_queries.empty());

  // The station picker accepts with a full list; the line picker does not.
  fill_routes(15);
  jreast::StationEntry other = shinjuku();
  other.name = "新宿三丁目";
  other.page_url = "https://timetables.jreast.co.jp/timetable/list9999.html";
  PickerWindow* stations = window->choose_jreast_station({other, shinjuku()});
  select(*stations, 1);
  stations->action_button()->click();
  PickerWindow* lines = picker_titled(QStringLiteral("JR東日本 路線・方面を選択"));
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(services.station_pages, std::vector<std::string>{shinjuku().page_url});
  EXPECT_EQ(lines->table()->topLevelItem(1)->text(0), QStringLiteral("中央線快速"));
  EXPECT_EQ(lines->table()->topLevelItem(1)->text(1), QStringLiteral("東京方面"));
  select(*lines, 1);
  lines->action_button()->click();
  EXPECT_EQ(dialogs.last("information")->title, QStringLiteral("登録上限"));
  EXPECT_EQ(dialogs.last("information")->parent, lines);
  EXPECT_TRUE(lines->isVisible());
  window->routes().clear();
  lines->action_button()->click();
  // Before the save is waited for: the closed picker is deleted then.
  EXPECT_FALSE(lines->isVisible());
  const auto routes = stored()["routes"];
  ASSERT_EQ(routes.size(), 1u) << (dialogs.last("error") ? dialogs.last("error")->text.toStdString() : "");
  EXPECT_EQ(routes[0]["line"], "中央線快速");
  EXPECT_EQ(routes[0]["direction"], "東京方面");
  EXPECT_EQ(window->selected_index(), 0);
}

TEST_F(FlowTest, TokyoMetroChecksTheNormalisedNumberingAndPassesTheDocumentsTimeout) {
  // Refused before any request, with the check's own message.
  const std::vector<QString> refused = {QStringLiteral("x99"), QStringLiteral("Y"),   QStringLiteral("Y211"),
                                        QStringLiteral("mB"),  QStringLiteral("Y-1"), QStringLiteral("   ")};
  for (const QString& typed : refused) {
    SCOPED_TRACE(typed.toStdString());
    dialogs.boxes.clear();
    ask_tokyo_metro(typed);
    std::string expected;
    try {
      tokyometro::validate_numbering(normalize_numbering(typed).toStdString());
      expected = "(accepted)";
    } catch (const std::exception& failure) {
      expected = failure.what();
    }
    ASSERT_TRUE(dialogs.last("error"));
    EXPECT_EQ(dialogs.last("error")->title, QStringLiteral("東京メトロ"));
    EXPECT_EQ(dialogs.last("error")->text, QString::fromStdString(expected));
    EXPECT_EQ(dialogs.last("error")->parent, window.get());
    EXPECT_EQ(window->running_tasks(), 0);
  }
  EXPECT_TRUE(services.previews.empty());
  EXPECT_EQ(dialogs.last("text")->title, QStringLiteral("東京メトロ 駅を指定"));
  EXPECT_EQ(dialogs.last("text")->text, QStringLiteral("駅ナンバリングを入力してください（例: Y21、M17、Mb03）"));
  EXPECT_EQ(dialogs.last("yes_no")->text, QStringLiteral("東京メトロの印刷用公開時刻表を低頻度で取得します。\nODPT "
                                                         "tokenは不要です。取得した時刻表やPDBは再配布しません。"
                                                         "\n\n続行しますか？"));

  services.preview = ikebukuro();
  restart([](Document& document) { document["timeout"] = 37; });
  const std::vector<std::pair<QString, std::string>> accepted = {
      {QStringLiteral(" mb03 "), "Mb03"}, {QStringLiteral("MB03"), "Mb03"}, {QStringLiteral("m17"), "M17"}};
  for (const auto& [typed, numbering] : accepted) {
    ask_tokyo_metro(typed);
    EXPECT_EQ(window->status_text(), QString::fromStdString(numbering) + QStringLiteral(" の公式PDFを取得中..."));
    ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0; }));
  }
  EXPECT_EQ(services.previews, (std::vector<std::string>{"Mb03", "Mb03", "M17"}));
  EXPECT_EQ(services.preview_timeouts, (std::vector<int>{37, 37, 37}));
}

TEST_F(FlowTest, AnUnreadableStoredTokenStopsTheFlowWithItsMessageAndTheWindowStaysUsable) {
  const std::string message = "Windows資格情報からtokenを読めません: 1312";
  services.token_failure = message;
  services.datasets = {keio_dataset()};
  services.resolved_feed.dataset.license_class = "odpt_basic";
  services.resolved_feed.feed_url = "https://api.odpt.org/api/v4/files/odpt/KeioBus/AllLines.zip";
  struct Case {
    const char* name;
    std::function<void()> start;
    QString title;
    std::optional<QString> status;  // a worker's failure also sets its failure text
  };
  const std::vector<Case> cases = {
      {"authenticated ODPT catalogue",
       [&] { window->start_odpt_catalog("rail", std::string(ODPT_AUTH_BASE), "odpt_basic", ""); },
       QStringLiteral("ODPT token"), QStringLiteral("ODPT tokenを読めません")},
      {"GTFS URL on the authenticated host",
       [&] {
         answered(&SetupWindow::gtfs_catalog_clicked, {Answer::yes, Answer::no},
                  QStringLiteral("https://api.odpt.org/api/v4/files/odpt/KeioBus/AllLines.zip"));
       },
       QStringLiteral("ODPT token"), QStringLiteral("ODPT tokenを読めません")},
      {"basic ODPT dataset", [&] { accept_first(window->choose_odpt_bus_dataset({keio_dataset()}, kPickerDate)); },
       QStringLiteral("ODPT配布GTFS"), QStringLiteral("ODPT配布GTFS解析失敗")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.boxes.clear();
    const QString before = window->status_text();
    c.start();
    ASSERT_TRUE(wait_until([&] { return window->running_tasks() == 0 && dialogs.last("error"); }));
    EXPECT_EQ(dialogs.last("error")->title, c.title);
    EXPECT_EQ(dialogs.last("error")->text, QString::fromStdString(message));
    EXPECT_EQ(dialogs.last("error")->parent, window.get());
    EXPECT_EQ(window->status_text(), c.status.value_or(before));
    EXPECT_TRUE(services.odpt_requests.empty());
    EXPECT_TRUE(services.gtfs_requests.empty());
    EXPECT_TRUE(widgets_of<PickerWindow>(*window).empty());
  }
  // Nothing is left blocked: the next flow runs as usual.
  services.token_failure.reset();
  services.odpt_rows = {rail_row(1, "都庁前")};
  window->toei_subway_clicked();
  EXPECT_NE(open_picker(), nullptr);
}

TEST_F(FlowTest, ClosingTheMainWindowEndsTheEventLoopWhilePickersAreOpen) {
  // The pickers belong to the main window: they neither keep the application running nor
  // outlive it.
  services.odpt_rows = {rail_row(1, "都庁前")};
  window->toei_subway_clicked();
  QPointer<PickerWindow> picker = open_picker();
  ASSERT_TRUE(picker);
  QPointer<PickerWindow> second = window->choose_jreast_station({shinjuku()});
  ASSERT_TRUE(picker->isVisible() && second->isVisible());
  bool ended_by_the_bound = false;
  QTimer close_soon;
  close_soon.setSingleShot(true);
  QObject::connect(&close_soon, &QTimer::timeout, window.get(), [&] { window->close(); });
  close_soon.start(0);
  // Only a bound so that a fault fails instead of hanging.
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, [&] {
    ended_by_the_bound = true;
    QApplication::quit();
  });
  bound.start(30000);
  QApplication::exec();
  EXPECT_FALSE(ended_by_the_bound);
  window.reset();
  EXPECT_FALSE(picker);
  EXPECT_FALSE(second);
}

}  // namespace
}  // namespace kivanto::gui::testing
