// The picker flows end to end against fake sources: the questions, the background fetch with its
// status texts, the picker's rows and filter, the accepted entry appended and saved, and the
// refusals (route limit, profile, missing token).

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "updater/core/state.hpp"
#include "updater/gui/gui_test_support.hpp"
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
    wait_until([&] { return window->running_tasks() == 0; });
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

}  // namespace
}  // namespace kivanto::gui::testing
