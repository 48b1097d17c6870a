// Picker flows through the real services: real transports, parsers and state files against the
// loopback HTTPS server, which answers under the real host names of the ODPT API, the ODPT data
// catalogue and the ODPT file downloads (through its proxy tunnel, as for a child process). Only
// the questions and the clicks are scripted. What the window saves is compared, byte for byte,
// with the document the updater's core makes of the same row; the catalogue's crawl delay is
// recorded instead of slept.

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QTreeWidget>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/hosts.hpp"
#include "core/url.hpp"
#include "network/url_transport.hpp"
#include "sources/gtfs/gtfs_catalog.hpp"
#include "sources/odpt/odpt_catalog.hpp"
#include "sources/odpt_catalogue/catalog_pages.hpp"
#include "support/fake_transport.hpp"
#include "support/https_test_server.hpp"
#include "support/odpt_catalog_pages.hpp"
#include "support/test_transport.hpp"
#include "support/zip_writer.hpp"
#include "entries/route_entries.hpp"
#include "updater/core/state.hpp"
#include "updater/gui/gui_test_support.hpp"
#include "updater/gui/picker_window.hpp"

namespace kivanto::gui::testing {
namespace {

// The Minato feed as published ended on 2026-12-31; the pickers refuse an ended feed, so these
// flows read it with its feed_info end moved well ahead (its routes and stops unchanged).
std::string running_chiibus_zip(const std::filesystem::path& dir) {
  // Builds the altered copy in a subfolder of the caller's directory, so the shared data stays as
  // it is. The iterator does not descend, so only the direct children of the shared folder reach
  // the zip.
  const std::filesystem::path folder = dir / "chiibus-running";
  std::filesystem::create_directories(folder);
  for (const auto& item :
       std::filesystem::directory_iterator(kivanto::testing::shared_data("gtfs/tokyo-minato-chiibus-2026"))) {
    std::string bytes = kivanto::testing::read_bytes(item.path());
    if (item.path().filename() == "feed_info.txt") {
      // The commas on both sides tie the match to one whole field, and old and new text are both
      // 10 characters long, so the rest of the row keeps its place. Only the first match is
      // changed; a file without it is copied as it stands.
      const std::size_t at = bytes.find(",20261231,");
      if (at != std::string::npos) bytes.replace(at, 10, ",20991231,");
    }
    kivanto::testing::write_bytes(folder / item.path().filename(), bytes);
  }
  return kivanto::testing::zip_folder(folder);
}

using kivanto::testing::HttpsTestServer;
using kivanto::testing::TempDir;
using nlohmann::json;

const std::string kPublic(ODPT_PUBLIC_BASE);
// The one operator the catalogue flows need, answered whatever query comes with the request; the
// tests check the query separately through targets().
const std::string kToeiOperator =
    R"([{"owl:sameAs": "odpt.Operator:Toei", "odpt:operatorTitle": {"ja": "東京都交通局"}}])";

// One server serves the whole suite, while each test gets its own state directory, scripted
// dialogs and window. A test sets server routes, queues answers, clicks, waits for the workers,
// then compares the saved file and the requests the server saw with what the core yields for the
// same input.
class LoopbackFlowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The host names handed over here are those the tests later expect at the front of each entry
    // of targets().
    server_ =
        new HttpsTestServer({std::string(hosts::ODPT_PUBLIC_API), std::string(hosts::ODPT_AUTH_API), "ckan.odpt.org"});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    application();
    // The server outlives each test, so its recorded requests must be dropped here or the exact
    // request lists below would include those of an earlier test.
    server_->reset();
    // A key set in the developer's own environment must not reach the requests, whose query
    // strings are compared exactly. The one test that needs a key sets it after this point.
    qunsetenv("ODPT_CONSUMER_KEY");
    // Before any worker starts; put back after the last one has returned.
    through_server_.emplace(*server_);
    // The file exists before the window starts, so saved() has something to read even if the flow
    // saves nothing. core_document() begins from the same default for the same path, which the
    // byte comparison relies on.
    updater::save_config_document(updater::default_config_document(state_.path()), updater::config_path(state_.path()));
    window_ = std::make_unique<SetupWindow>(services_, dialogs_);
    ASSERT_TRUE(window_->start());
    window_->show();
  }
  void TearDown() override {
    // The window is missing if SetUp stopped early. Otherwise the order matters: first the
    // window's tasks, then the remaining workers, then the window, and last the environment, which
    // must not change under a running worker.
    if (window_) wait_until([&] { return window_->running_tasks() == 0; });
    // Counted apart from the window's tasks because a cancelled task can leave its worker still
    // finishing; the cancel test waits on this same count.
    wait_until([] { return background_workers() == 0; });
    window_.reset();
    through_server_.reset();
    qunsetenv("ODPT_CONSUMER_KEY");
  }

  // The transport the core's own calls use here to reach the same server.
  static UrlTransport transport() {
    UrlTransportConfig config;
    // An empty sleep lets the comparison calls run without real waits. It affects only this
    // transport, not the one the window's services use.
    config.sleep = [](double) {};
    return kivanto::testing::test_transport(*server_, std::move(config));
  }
  // Each request as host followed by path and query, in the order the server recorded them, so one
  // comparison checks the host, the encoding, the order and the absence of extra requests.
  static std::vector<std::string> targets() {
    std::vector<std::string> result;
    for (const json& request : server_->requests()) {
      result.push_back(request["host"].get<std::string>() + request["target"].get<std::string>());
    }
    return result;
  }
  // What the updater's core writes for a new document holding these routes.
  std::string core_document(const std::vector<updater::RouteEntry>& routes) const {
    // Follows the sequence of a save: default document, routes appended, opt-in brought in line,
    // then serialised. The sync has to come after the routes are in, since it works on the
    // finished document.
    Document document = updater::default_config_document(state_.path());
    for (const auto& route : routes) document["routes"].push_back(route);
    updater::sync_challenge_opt_in(document);
    return updater::serialize_document(document);
  }
  std::string saved() const {
    // The result is read from disk rather than from the window's memory, so a test sees what was
    // really written.
    if (window_) saves_ended(*window_);
    return kivanto::testing::read_bytes(updater::config_path(state_.path()));
  }

  PickerWindow* picker_titled(const QString& title) {
    // The qualified name is needed: inside this class the plain name would find this method. The
    // predicate holds once no task is running and some box has been shown, which means the flow
    // ended in a message and no picker is to be expected.
    return kivanto::gui::testing::picker_titled(
        *window_, title, [&] { return window_->running_tasks() == 0 && !dialogs_.boxes.empty(); });
  }
  // Filters the picker and selects the first row shown; its position in the full list.
  static std::size_t choose(PickerWindow& picker, const QString& words) {
    // The refill is called directly as well, so the rows counted below belong to these words
    // whatever the entry does on a text change.
    picker.filter_entry()->setText(words);
    picker.refill(words);
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value. An empty table therefore records a failure and returns 0, which is also a valid
    // position.
    EXPECT_GT(picker.table()->topLevelItemCount(), 0) << words.toStdString();
    if (picker.table()->topLevelItemCount() == 0) return 0;
    picker.table()->setCurrentItem(picker.table()->topLevelItem(0));
    // The table may be filtered, so its row 0 can be, say, candidate 57 of the full list. The
    // tests use this number to index rows they fetched themselves, which works because both lists
    // come from the same data in the same order.
    return picker.selected_candidate().value_or(0);
  }
  // Gives the latest error box as title and text for use in assertion messages, or an empty string
  // if none was shown.
  std::string first_error() const {
    const auto error = dialogs_.last("error");
    return error ? error->title.toStdString() + ": " + error->text.toStdString() : std::string();
  }

  // One recorded crawl delay. The request count places the wait in the sequence of requests
  // without measuring time.
  struct Pause {
    int seconds;
    std::size_t requests_before;  // requests the server had seen when the wait began
  };
  std::vector<Pause> pauses() {
    // Returns a copy taken under the lock, because the recording callback runs during a task and
    // may be on another thread.
    std::lock_guard lock(pauses_mutex_);
    return pauses_;
  }

  static HttpsTestServer* server_;
  TempDir state_;
  // The mutex and the list are declared before services_, whose callback uses them, so they are
  // built earlier and destroyed later than it. state_ stands first for the same reason.
  std::mutex pauses_mutex_;
  std::vector<Pause> pauses_;
  CoreServices services_{state_.path(), [this](TaskControl& control, int seconds) {
                           // The count is read before the lock is taken, so the mutex is not held
                           // while the server is asked.
                           const std::size_t seen = server_->requests().size();
                           std::lock_guard lock(pauses_mutex_);
                           pauses_.push_back({seconds, seen});
                           // The task's control is still consulted although nothing sleeps, so a
                           // recorded wait remains a point where cancelling can take hold.
                           control.check();
                         }};
  ScriptedDialogs dialogs_;
  std::unique_ptr<SetupWindow> window_;
  // Optional so that SetUp and TearDown choose when the redirected environment begins and ends,
  // instead of leaving it to member construction and destruction.
  std::optional<kivanto::testing::LoopbackEnvironment> through_server_;
};

HttpsTestServer* LoopbackFlowTest::server_ = nullptr;

TEST_F(LoopbackFlowTest, ToeiSubwayWithThe2017RailwaysFindsNoDirectionsAndOffersNothing) {
  // The 2017 railway documents name no ascending or descending direction, and a railway without
  // directions gives no rows.
  server_->set_route("/api/v4/odpt:Operator", {{"body", kToeiOperator}});
  server_->set_route("/api/v4/odpt:RailDirection",
                     {{"body", R"([{"owl:sameAs": "odpt.RailDirection:Toei.Tochomae", "dc:title": "都庁前方面"}])"}});
  server_->set_route("/api/v4/odpt:Railway",
                     {{"body_file", kivanto::testing::shared_data("odpt/v4-2017_Railway_Toei.json").string()}});
  // Taken before the click; the last check compares against it to show that a search without
  // candidates leaves the file untouched.
  const std::string before = saved();
  button(*window_, QStringLiteral("都営地下鉄"))->click();
  EXPECT_EQ(window_->status_text(), QStringLiteral("ODPTカタログを取得中..."));
  ASSERT_TRUE(wait_until([&] { return window_->running_tasks() == 0; }));
  // Lets events still queued when the task count reached zero run before the status and the box
  // are read.
  QTest::qWait(0);
  EXPECT_EQ(window_->status_text(), QStringLiteral("カタログ取得完了"));
  ASSERT_EQ(dialogs_.boxes.size(), 1u) << first_error();
  EXPECT_EQ(dialogs_.boxes[0].title, QStringLiteral("ODPTカタログ"));
  EXPECT_EQ(dialogs_.boxes[0].text, QStringLiteral("条件に一致する候補がありません"));
  EXPECT_TRUE(widgets_of<PickerWindow>(*window_).empty());
  // The operator is looked up by its identifier, and the railways are filtered by that operator.
  // The direction request has no parameters, which leaves a bare question mark at its end. Colons
  // in names and values arrive as %3A.
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"api-public.odpt.org/api/v4/odpt:Operator?owl%3AsameAs=odpt.Operator%3AToei",
                                      "api-public.odpt.org/api/v4/odpt:RailDirection?",
                                      "api-public.odpt.org/api/v4/odpt:Railway?odpt%3Aoperator=odpt.Operator%3AToei"}));
  EXPECT_EQ(saved(), before);
}

TEST_F(LoopbackFlowTest, CancelStopsTheRetriesOfABusyServer) {
  // The server asks to come back later; the transport would try twice more after its waits.
  // The catalogue fetch, and the direction check of a bus row once the catalogue answered.
  for (const char* button_text : {"都営地下鉄", "方面"}) {
    SCOPED_TRACE(button_text);
    // Each round must start from zero recorded requests, since both wait for a count of exactly 1.
    server_->reset();
    for (const char* path : {"/api/v4/odpt:Operator", "/api/v4/odpt:BusstopPoleTimetable"})
      server_->set_route(path, {{"status", 503}, {"headers", {{"Retry-After", "3"}}}});
    if (std::string(button_text) == "都営地下鉄") {
      button(*window_, QStringLiteral("都営地下鉄"))->click();
    } else {
      // The row is built by hand without a direction_id, so adding it has to ask the stop for its
      // direction first.
      CatalogEntry row;
      row.mode = "bus";
      row.operator_name = "東京都交通局";
      row.operator_id = "odpt.Operator:Toei";
      row.line = "東43";
      row.line_id = "odpt.Busroute:Toei.Higashi43";
      row.station = "荒川土手操車所前";
      row.station_id = "odpt.BusstopPole:Toei.ArakawadoteSoshajomae.1.1";
      row.direction = "東京駅丸の内北口行";
      // Opens the picker on this row directly, without a catalogue fetch, so the first request the
      // server sees is the direction check.
      PickerWindow* picker = window_->choose_catalog({row}, kPublic, "open", std::nullopt);
      picker->table()->setCurrentItem(picker->table()->topLevelItem(0));
      picker->action_button()->click();
      EXPECT_EQ(window_->status_text(), QStringLiteral("方面を確認中..."));
    }
    // Cancelling only after the first request has arrived makes the later count meaningful: one
    // try was made, and any retry would raise it to 2.
    ASSERT_TRUE(wait_until([&] { return server_->requests().size() == 1; }));
    window_->cancel_button()->click();
    // The worker ends without another request or wait, and its failure is dropped unseen.
    const int dropped = std::string(button_text) == "都営地下鉄" ? 1 : 2;
    // With no worker left, nothing can send another request, so the count read next is final.
    ASSERT_TRUE(wait_until([&] { return background_workers() == 0 && window_->dropped_results() == dropped; }));
    EXPECT_EQ(server_->requests().size(), 1u);
    EXPECT_TRUE(dialogs_.boxes.empty());
  }
  EXPECT_TRUE(window_->routes().empty());
}

TEST_F(LoopbackFlowTest, ToeiBusRowOfThe2017PatternsIsResolvedAtTheStopAndSavedAsTheCoreWouldSaveIt) {
  server_->set_route("/api/v4/odpt:Operator", {{"body", kToeiOperator}});
  server_->set_route(
      "/api/v4/odpt:BusroutePattern",
      {{"body_file", kivanto::testing::shared_data("odpt/v4-2017_BusRoutePattern_Toei_Higashi43.json").string()}});
  // First the stop answers with the timetables of another route (the 2017 直行01 documents):
  // nothing there names this route's direction.
  server_->set_route(
      "/api/v4/odpt:BusstopPoleTimetable",
      {{"body_file", kivanto::testing::shared_data("odpt/v4-2017_BusStopPoleTimetable_Toei_Chokkou01.json").string()}});

  button(*window_, QStringLiteral("都営バス"))->click();
  PickerWindow* picker = picker_titled(QStringLiteral("ODPTカタログから選択"));
  ASSERT_NE(picker, nullptr) << first_error();
  EXPECT_EQ(window_->status_text(), QStringLiteral("カタログ取得完了"));
  UrlTransport core_transport = transport();
  // The core reads the same server documents on its own, giving the full list that the picker's
  // positions are checked against.
  const std::vector<CatalogEntry> rows =
      fetch_odpt_catalog("bus", kPublic, "odpt.Operator:Toei", std::nullopt, core_transport);
  ASSERT_FALSE(rows.empty());
  // The table stops at the display limit while the status text still reports the full number of
  // rows, so both figures are needed.
  const std::size_t shown = std::min<std::size_t>(rows.size(), CATALOG_DISPLAY_LIMIT);
  EXPECT_EQ(picker->table()->topLevelItemCount(), static_cast<int>(shown));
  EXPECT_EQ(picker->filter_status()->text(), filter_status_text(rows.size(), shown));
  // Drops the requests made by the window's catalogue fetch and by the core's fetch above, so the
  // list checked later holds only the direction lookups. The stop's route is set again after it.
  server_->reset();
  server_->set_route(
      "/api/v4/odpt:BusstopPoleTimetable",
      {{"body_file", kivanto::testing::shared_data("odpt/v4-2017_BusStopPoleTimetable_Toei_Chokkou01.json").string()}});

  const std::size_t position = choose(*picker, QStringLiteral("荒川土手操車所前"));
  const CatalogEntry& row = rows.at(position);
  ASSERT_EQ(row.direction_id, "");  // a grouped row: resolved when it is added
  ASSERT_EQ(row.line_id, "odpt.Busroute:Toei.Higashi43");
  picker->action_button()->click();
  // Read on a worker while the window goes on.
  EXPECT_EQ(window_->status_text(), QStringLiteral("方面を確認中..."));
  ASSERT_TRUE(wait_until([&] { return window_->running_tasks() == 0; }));
  ASSERT_TRUE(dialogs_.last("error"));
  EXPECT_EQ(dialogs_.last("error")->title, QStringLiteral("ODPTカタログ"));
  EXPECT_EQ(dialogs_.last("error")->text,
            QString::fromStdString(row.line + " / " + row.station + " の方面IDを一意に特定できません（候補0件）"));
  // A refused row leaves the picker open with its selection, and the error belongs to the picker
  // rather than the main window. The second click below depends on this.
  EXPECT_EQ(dialogs_.last("error")->parent, picker);
  EXPECT_TRUE(picker->isVisible());
  EXPECT_TRUE(window_->routes().empty());

  // Now the stop names one direction of the route; the same request again.
  const json timetable = json::array({{{"owl:sameAs", "odpt.BusstopPoleTimetable:Toei.Higashi43.X.Weekday"},
                                       {"odpt:busstopPole", row.station_id},
                                       {"odpt:busroute", row.line_id},
                                       {"odpt:busDirection", "odpt.BusDirection:Toei.Toukyouekimarunouchikitaguchi"},
                                       {"dc:title", "東４３:荒川土手操車所前:東京駅丸の内北口行:平日"}}});
  // Replaces the earlier answer for the same path. The stop and route identifiers are taken from
  // the row itself, so exactly one direction fits it.
  server_->set_route("/api/v4/odpt:BusstopPoleTimetable", {{"body", timetable.dump()}});
  // The picker may be deleted once its row is added. The QPointer then turns null, so the check
  // below accepts either a deleted or a hidden picker without touching freed memory.
  QPointer<PickerWindow> added(picker);
  picker->action_button()->click();
  ASSERT_TRUE(wait_until([&] { return window_->running_tasks() == 0; }));
  ASSERT_TRUE(!added || !added->isVisible()) << first_error();
  const std::string resolution =
      "api-public.odpt.org/api/v4/odpt:BusstopPoleTimetable?odpt%3AbusstopPole=" + url::form_encode(row.station_id) +
      "&odpt%3Abusroute=odpt.Busroute%3AToei.Higashi43";
  // Two equal entries: one from the refused click and one from the successful click. This has to
  // be checked before the core resolves the row below, because that call sends its own request to
  // the same server.
  EXPECT_EQ(targets(), (std::vector<std::string>{resolution, resolution}));

  // Resolves the original row through the core, so the saved route is compared with an independent
  // result and not with one taken from the window.
  const CatalogEntry resolved = resolve_odpt_bus_catalog_entry(row, kPublic, std::nullopt, core_transport);
  EXPECT_EQ(resolved.direction_id, "odpt.BusDirection:Toei.Toukyouekimarunouchikitaguchi");
  EXPECT_EQ(saved(), core_document({updater::route_from_catalog(resolved, kPublic, "open")}));
  const json route = json::parse(saved())["routes"][0];
  EXPECT_EQ(route["operator"], "東京都交通局");
  EXPECT_EQ(route["station_id"], row.station_id);
  EXPECT_EQ(route["publication_policy"], "public_allowed");
  EXPECT_EQ(window_->selected_index(), 0);
}

TEST_F(LoopbackFlowTest, GtfsUrlOnTheAuthenticatedHostDownloadsWithTheStoredTokenAndSavesWithoutIt) {
  const TempDir files;
  const std::string zip = running_chiibus_zip(files.path());
  // The same bytes are served from this file and parsed from memory further down, so the window's
  // rows and the test's rows cannot differ through their input.
  kivanto::testing::write_bytes(files.path() / "chiibus.zip", zip);
  server_->set_route("/api/v4/files/odpt/FujiExpress/chiibus.zip",
                     {{"body_file", (files.path() / "chiibus.zip").string()}});
  // Set after SetUp cleared the variable and before the click, because the flow reads it once
  // started. TearDown removes it again.
  qputenv("ODPT_CONSUMER_KEY", "k3y.S3cret");
  const std::string address = "https://api.odpt.org/api/v4/files/odpt/FujiExpress/chiibus.zip";
  dialogs_.answers = {Answer::yes, Answer::no};  // a URL; ODPT basic licence
  dialogs_.replies = {QString::fromStdString(address)};
  button(*window_, QStringLiteral("GTFS URL/ZIPから追加"))->click();
  // The token is read on a worker first.
  EXPECT_EQ(window_->status_text(), QStringLiteral("ODPT tokenを確認中..."));
  PickerWindow* picker = picker_titled(QStringLiteral("GTFSカタログから選択"));
  ASSERT_NE(picker, nullptr) << first_error();
  EXPECT_EQ(window_->status_text(), QStringLiteral("GTFSカタログ解析完了"));
  // The key travels only as a query parameter added to the request; the address typed by the user
  // does not contain it.
  EXPECT_EQ(targets(), std::vector<std::string>{"api.odpt.org/api/v4/files/odpt/FujiExpress/chiibus.zip"
                                                "?acl%3AconsumerKey=k3y.S3cret"});

  const std::vector<CatalogEntry> rows =
      fetch_gtfs_catalog_entries(gtfs::ZipBytes{zip}, kivanto::testing::no_network());
  EXPECT_EQ(picker->table()->topLevelItemCount(), static_cast<int>(rows.size()));
  const std::size_t position = choose(*picker, QStringLiteral("ちぃばす 赤羽橋駅"));
  picker->action_button()->click();
  // No wait is needed here, unlike for the grouped bus row: adding a GTFS row closes the picker
  // within the click.
  ASSERT_FALSE(picker->isVisible()) << first_error();
  // The expected route is made from the address as typed, so a key left in the saved URL would
  // already break the byte comparison.
  EXPECT_EQ(saved(), core_document({updater::route_from_gtfs_catalog(rows.at(position), address, true, "odpt_basic")}));
  const json route = json::parse(saved())["routes"][0];
  EXPECT_EQ(route["feed_url"], address);
  EXPECT_EQ(route["license_class"], "odpt_basic");
  EXPECT_EQ(route["publication_policy"], "personal_only");
  // Searches the whole file, so a copy of the key in any field would be found, not only one in
  // feed_url.
  EXPECT_EQ(saved().find("S3cret"), std::string::npos);
}

TEST_F(LoopbackFlowTest, OdptBusGtfsFromTheCatalogueWaitsBeforeEachPageAndSavesThePublicRoute) {
  const TempDir files;
  const std::string zip = running_chiibus_zip(files.path());
  kivanto::testing::write_bytes(files.path() / "chiibus.zip", zip);
  namespace pages = kivanto::testing;
  const std::string resource_id = "7a7a7a7a-1111-2222-3333-444444444444";
  const std::string resource = pages::resource_url("chiibus", resource_id);
  const std::string feed = "https://api-public.odpt.org/api/v4/files/Minato/chiibus.zip";
  // The routes form a chain: the search result names the dataset, the dataset page names the
  // resource, the resource page names the feed, and the feed is the zip itself.
  server_->set_route("/dataset/",
                     {{"body", pages::search_page(pages::search_item("/dataset/chiibus", "ちぃばす GTFS",
                                                                     {"GTFS/GTFS-JP"}, "港区のコミュニティバス"))}});
  // The stated validity ends in 2099, in step with the altered feed_info, so neither the page nor
  // the feed counts as ended. The open licence on this page is what the saved route's "open" class
  // rests on.
  server_->set_route("/dataset/chiibus",
                     {{"body", pages::dataset_page("港区", "ちぃばす GTFS", pages::OPEN_LICENCE,
                                                   pages::resource_item(resource, "GTFS-JP", "GTFS/GTFS-JP",
                                                                        "有効期間：2026年1月5日～2099年12月31日"))}});
  server_->set_route("/dataset/chiibus/resource/" + resource_id, {{"body", pages::resource_page({feed})}});
  server_->set_route("/api/v4/files/Minato/chiibus.zip", {{"body_file", (files.path() / "chiibus.zip").string()}});

  dialogs_.replies = {QStringLiteral("ちぃばす")};
  button(*window_, QStringLiteral("ODPT配布バスGTFS"))->click();
  PickerWindow* datasets = picker_titled(QStringLiteral("ODPT配布バスGTFS"));
  ASSERT_NE(datasets, nullptr) << first_error();
  EXPECT_EQ(window_->status_text(), QStringLiteral("ODPT配布GTFS検索完了"));
  ASSERT_EQ(datasets->table()->topLevelItemCount(), 1);
  EXPECT_EQ(datasets->table()->topLevelItem(0)->text(0), QStringLiteral("ちぃばす GTFS"));
  datasets->table()->setCurrentItem(datasets->table()->topLevelItem(0));
  datasets->action_button()->click();
  EXPECT_EQ(window_->status_text(), QStringLiteral("ODPT配布GTFSを10秒間隔で確認中..."));
  PickerWindow* picker = picker_titled(QStringLiteral("GTFSカタログから選択"));
  ASSERT_NE(picker, nullptr) << first_error();
  EXPECT_EQ(window_->status_text(), QStringLiteral("ODPT配布GTFS解析完了"));

  // The crawl delay before the dataset page (the search a moment ago read the catalogue) and
  // again between its two pages; the feed download is not a catalogue page.
  const std::vector<Pause> waits = pauses();
  // Two waits for four requests. The first falls after 1 request, the search; the second after 2,
  // the search and the dataset page. A wait before the zip would have been a third entry.
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits[0].seconds, 10);
  EXPECT_EQ(waits[0].requests_before, 1u);
  EXPECT_EQ(waits[1].seconds, 10);
  EXPECT_EQ(waits[1].requests_before, 2u);
  // The search URL is built by the catalogue code and its scheme and host are cut off, leaving the
  // path and query to follow the bare host name that targets() puts in front.
  EXPECT_EQ(targets(),
            (std::vector<std::string>{
                "ckan.odpt.org" +
                    catalog::build_bus_search_url("ちぃばす").substr(std::string("https://ckan.odpt.org").size()),
                "ckan.odpt.org/dataset/chiibus", "ckan.odpt.org/dataset/chiibus/resource/" + resource_id,
                "api-public.odpt.org/api/v4/files/Minato/chiibus.zip"}));

  const std::vector<CatalogEntry> rows =
      fetch_gtfs_catalog_entries(gtfs::ZipBytes{zip}, kivanto::testing::no_network());
  const std::size_t position = choose(*picker, QStringLiteral("ちぃばす 赤羽橋駅"));
  picker->action_button()->click();
  ASSERT_FALSE(picker->isVisible()) << first_error();
  // The feed address recorded is the one found on the resource page, and the dataset page is kept
  // along with it as the route's origin.
  EXPECT_EQ(saved(), core_document({updater::route_from_gtfs_catalog(rows.at(position), feed, true, "open",
                                                                     std::nullopt, pages::dataset_url("chiibus"))}));
  const json route = json::parse(saved())["routes"][0];
  EXPECT_EQ(route["publication_policy"], "public_allowed");
  EXPECT_EQ(route["odpt_dataset_url"], pages::dataset_url("chiibus"));
  EXPECT_EQ(route["feed_url"], feed);
}

TEST_F(LoopbackFlowTest, LocalZipWithAJapaneseNameIsReadAndSavedAsALocalRoute) {
  const TempDir files;
  const std::string zip = running_chiibus_zip(files.path());
  // The name goes through the UTF-8 helpers in both directions, because a path built from a plain
  // narrow string is read in the system's own encoding on Windows, which may not hold these
  // characters.
  const std::filesystem::path file = files.path() / updater::path_from_utf8("港区 ちぃばす.zip");
  kivanto::testing::write_bytes(file, zip);
  const QString chosen = QString::fromStdString(updater::utf8_of(file));
  // A single "no" chooses a file instead of a URL. No second answer is queued, as the licence
  // question belongs to the URL flow.
  dialogs_.answers = {Answer::no};
  dialogs_.replies = {chosen};
  button(*window_, QStringLiteral("GTFS URL/ZIPから追加"))->click();
  PickerWindow* picker = picker_titled(QStringLiteral("GTFSカタログから選択"));
  ASSERT_NE(picker, nullptr) << first_error();
  // A local file must be read without any contact with the server.
  EXPECT_TRUE(targets().empty());
  const std::vector<CatalogEntry> rows =
      fetch_gtfs_catalog_entries(gtfs::ZipBytes{zip}, kivanto::testing::no_network());
  const std::size_t position = choose(*picker, QStringLiteral("赤羽橋南"));
  picker->action_button()->click();
  ASSERT_FALSE(picker->isVisible()) << first_error();
  // The false flag marks the source as a file: the route then carries "path" instead of a feed
  // address, and its licence class comes out as "local" although none is passed.
  EXPECT_EQ(saved(), core_document({updater::route_from_gtfs_catalog(rows.at(position), chosen.toStdString(), false)}));
  const json route = json::parse(saved())["routes"][0];
  EXPECT_EQ(route["path"], chosen.toStdString());
  EXPECT_EQ(route["license_class"], "local");
}

}  // namespace
}  // namespace kivanto::gui::testing
