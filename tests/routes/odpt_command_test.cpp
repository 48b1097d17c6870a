// kivanto-routes odpt as a process against the loopback server answering as the ODPT hosts (reached
// through the server's https_proxy tunnel): the table, the JSON records, the word filter, the
// token from the environment, and the exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "routes/routes_process.hpp"
#include "support/https_test_server.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

using json = nlohmann::json;

class OdptRoutesCommand : public ::testing::Test {
 protected:
  OdptRoutesCommand() : server_({"api-public.odpt.org", "api.odpt.org"}) {}

  void SetUp() override {
    server_.set_route(
        "/api/v4/odpt:Operator",
        {{"body", R"([{"owl:sameAs": "odpt.Operator:Toei", "odpt:operatorTitle": {"ja": "東京都交通局"}}])"}});
    server_.set_route(
        "/api/v4/odpt:BusroutePattern",
        {{"body_file", testing::shared_data("odpt/v4-2017_BusRoutePattern_Toei_Ume77Kou_28603_2.json").string()}});
    server_.set_route("/api/v4/odpt:RailDirection",
                      {{"body", R"([{"owl:sameAs": "odpt.RailDirection:Toei.Tochomae", "dc:title": "都庁前方面"}])"}});
    server_.set_route("/api/v4/odpt:Railway",
                      {{"body", R"([{"owl:sameAs": "odpt.Railway:Toei.Oedo", "odpt:operator": "odpt.Operator:Toei",
        "odpt:railwayTitle": {"ja": "大江戸線", "en": "Oedo Line"}, "odpt:ascendingRailDirection": "odpt.RailDirection:Toei.Tochomae",
        "odpt:stationOrder": [{"odpt:station": "odpt.Station:Toei.Oedo.Roppongi", "odpt:stationTitle": {"ja": "六本木"}},
                              {"odpt:station": "odpt.Station:Toei.Oedo.Azabujuban", "odpt:stationTitle": {"ja": "麻布十番"}}]}])"}});
  }

  testing::ProcessResult routes(const std::vector<std::string>& arguments,
                                const std::optional<std::string>& token = std::nullopt) {
    return testing::run_routes(server_, arguments, {{"ODPT_CONSUMER_KEY", token}});
  }

  std::vector<std::string> targets() const { return testing::request_targets(server_); }

  testing::HttpsTestServer server_;
};

TEST_F(OdptRoutesCommand, RailTableFromThePublicBase) {
  const testing::ProcessResult result = routes({"odpt", "--mode", "rail"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "#  operator      line      station   direction\n"
            "1  東京都交通局  大江戸線  六本木    都庁前方面\n"
            "2  東京都交通局  大江戸線  麻布十番  都庁前方面\n");
  EXPECT_EQ(targets(), (std::vector<std::string>{"api-public.odpt.org/api/v4/odpt:Operator?",
                                                 "api-public.odpt.org/api/v4/odpt:RailDirection?",
                                                 "api-public.odpt.org/api/v4/odpt:Railway?"}));
}

TEST_F(OdptRoutesCommand, BusJsonFromTheAuthenticatedBaseWithTheWordFilter) {
  const testing::ProcessResult result = routes({"odpt", "--mode", "bus", "--api-base", "https://api.odpt.org/api/v4",
                                                "--operator", "odpt.Operator:Toei", "--query", "河辺 梅７７", "--json"},
                                               "k3y");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const json records = json::parse(result.out);
  ASSERT_EQ(records.size(), 2u);  // 河辺駅北口 and 河辺駅入口
  EXPECT_EQ(records[0],
            json::parse(R"({"mode": "bus", "operator": "東京都交通局", "line": "梅７７甲", "station": "河辺駅入口",
      "direction": "青梅駅前行", "operator_id": "odpt.Operator:Toei", "line_id": "odpt.Busroute:Toei.Ume77Kou",
      "station_id": "odpt.BusstopPole:Toei.KabeStationIriguchi.337.4", "direction_id": "", "variant_count": 1,
      "catalog_note": "337.4"})"));
  EXPECT_EQ(records[1]["station"], "河辺駅北口");
  EXPECT_EQ(
      targets(),
      (std::vector<std::string>{
          "api.odpt.org/api/v4/odpt:Operator?acl%3AconsumerKey=k3y&owl%3AsameAs=odpt.Operator%3AToei",
          "api.odpt.org/api/v4/odpt:BusroutePattern?acl%3AconsumerKey=k3y&odpt%3Aoperator=odpt.Operator%3AToei"}));
}

TEST_F(OdptRoutesCommand, ServerTextsReachTheTerminalWithoutControlsButJsonKeepsThemExactly) {
  // Escape sequences, a forged line, NUL, DEL, C1 controls and BiDi overrides in the names.
  const std::string hostile =
      R"(\u001b]0;pwn\u0007\u001b[2J東京\r\nerror: forged\u0000\u007f\u009b1m\u202eevil\u2066x\u2069\u200f)";
  const std::string shown =
      "\uFFFD]0;pwn\uFFFD\uFFFD[2J東京\uFFFD\uFFFDerror: forged\uFFFD\uFFFD\uFFFD1m\uFFFDevil\uFFFDx\uFFFD\uFFFD";
  server_.set_route(
      "/api/v4/odpt:Operator",
      {{"body", R"([{"owl:sameAs": "odpt.Operator:Toei", "odpt:operatorTitle": {"ja": ")" + hostile + R"("}}])"}});
  server_.set_route("/api/v4/odpt:Railway",
                    {{"body", R"([{"owl:sameAs": "odpt.Railway:Toei.Oedo", "odpt:operator": "odpt.Operator:Toei",
      "odpt:railwayTitle": ")" + hostile +
                                  R"(", "odpt:ascendingRailDirection": "odpt.RailDirection:Toei.Tochomae",
      "odpt:stationOrder": [{"odpt:station": "odpt.Station:Toei.Oedo.Roppongi", "odpt:stationTitle": {"ja": ")" +
                                  hostile + R"("}}]}])"}});
  testing::ProcessResult result = routes({"odpt", "--mode", "rail"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string row = result.out.substr(result.out.find('\n') + 1);
  EXPECT_EQ(row.rfind("1  " + shown + "  " + shown + "  " + shown + "  ", 0), 0u) << row;
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2);
  for (const char c : result.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);

  result = routes({"odpt", "--mode", "rail", "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string exact = json::parse("\"" + hostile + "\"").get<std::string>();
  EXPECT_EQ(json::parse(result.out)[0]["operator"], exact);
  EXPECT_EQ(json::parse(result.out)[0]["station"], exact);

  // A repeated key of a server's answer is told by its position; the key itself, control
  // characters and all, never reaches the error line.
  const std::string key = R"(\u001b[2J東京\r\nerror: forged\u007f\u009b1m\u202eevil)";
  server_.set_route("/api/v4/odpt:Operator", {{"body", R"([{")" + key + R"(": 1, ")" + key + R"(": 2}])"}});
  result = routes({"odpt", "--mode", "rail"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err,
            "error: https://api-public.odpt.org/api/v4/odpt:Operator is not valid JSON: duplicate key at line 1, "
            "column 127\n");
}

TEST_F(OdptRoutesCommand, FailuresAndMalformedCommandLines) {
  testing::ProcessResult result = routes({"odpt", "--mode", "bus", "--api-base", "https://api.odpt.org/api/v4"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "error: 認証APIのカタログにはODPT tokenが必要です\n");

  server_.set_route("/api/v4/odpt:Operator", {{"status", 404}});
  result = routes({"odpt", "--mode", "rail", "--api-base", "https://api.odpt.org/api/v4"}, "s3cret");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "error: HTTP 404 for https://api.odpt.org/api/v4/odpt:Operator?acl%3AconsumerKey=REDACTED\n");

  // The API's own host echoes the token in a hop that then leaves for plain HTTP.
  for (const auto& [hop, shown] :
       {std::pair<std::string, std::string>{"/copy?k=s3cret", "/copy?k=REDACTED"}, {"/p/s3cret/x", "/p/REDACTED/x"}}) {
    server_.set_route("/api/v4/odpt:Operator", {{"status", 302}, {"headers", {{"Location", hop}}}});
    server_.set_route(hop.substr(0, hop.find('?')),
                      {{"status", 302}, {"headers", {{"Location", "http://api.odpt.org/"}}}});
    result = routes({"odpt", "--mode", "rail", "--api-base", "https://api.odpt.org/api/v4"}, "s3cret");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err,
              "error: HTTP redirect left the permitted HTTPS origin for https://api.odpt.org" + shown + "\n");
  }

  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"odpt"}, std::vector<std::string>{"odpt", "--mode", "ferry"},
        std::vector<std::string>{"odpt", "--mode", "rail", "--bogus"}}) {
    result = routes(arguments);
    EXPECT_EQ(result.exit_code, 2) << arguments.back();
    EXPECT_EQ(result.err.rfind("error: ", 0), 0u) << result.err;
  }
}

TEST_F(OdptRoutesCommand, EntryIsTheRouteTheUpdaterAppends) {
  testing::ProcessResult result = routes({"odpt", "--mode", "rail", "--entry", "2"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "{\n"
            "  \"provider\": \"odpt\",\n"
            "  \"mode\": \"rail\",\n"
            "  \"operator\": \"東京都交通局\",\n"
            "  \"line\": \"大江戸線\",\n"
            "  \"station\": \"麻布十番\",\n"
            "  \"direction\": \"都庁前方面\",\n"
            "  \"publication_policy\": \"public_allowed\",\n"
            "  \"license_class\": \"open\",\n"
            "  \"source\": \"ODPT\",\n"
            "  \"api_base\": \"https://api-public.odpt.org/api/v4\",\n"
            "  \"operator_id\": \"odpt.Operator:Toei\",\n"
            "  \"line_id\": \"odpt.Railway:Toei.Oedo\",\n"
            "  \"station_id\": \"odpt.Station:Toei.Oedo.Azabujuban\",\n"
            "  \"direction_id\": \"odpt.RailDirection:Toei.Tochomae\"\n"
            "}\n");
  result = routes({"odpt", "--mode", "rail", "--api-base", "https://api.odpt.org/api/v4", "--license-class",
                   "odpt_basic", "--entry", "1"},
                  "s3cret");
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const json entry = json::parse(result.out);
  EXPECT_EQ(entry["license_class"], "odpt_basic");
  EXPECT_EQ(entry["publication_policy"], "personal_only");
  EXPECT_EQ(result.out.find("s3cret"), std::string::npos);
  // The authenticated API needs the licence class of the route that --entry prints.
  result = routes({"odpt", "--mode", "rail", "--api-base", "https://api.odpt.org/api/v4", "--entry", "1"}, "s3cret");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "error: 認証ODPTカタログはodpt_basicまたはchallengeを明示してください\n");
  // A Toei bus row names its route pattern, not yet one direction: the picker resolves it first.
  result = routes({"odpt", "--mode", "bus", "--api-base", "https://api.odpt.org/api/v4", "--operator",
                   "odpt.Operator:Toei", "--license-class", "odpt_basic", "--entry", "1"},
                  "k3y");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "error: 都営バスの方面IDが未解決です。候補を選び直してください\n");
}

}  // namespace
}  // namespace kivanto
