// The ODPT provider and catalogue over the real HTTPS transport against the loopback test server
// answering as the ODPT hosts: the requests made, their order and parameters, where the token
// goes, and that it never shows in a message.
#include <gtest/gtest.h>

#include <optional>

#include "core/errors.hpp"
#include "core/hosts.hpp"
#include "network/url_transport.hpp"
#include "sources/odpt/odpt_catalog.hpp"
#include "sources/odpt/odpt_route.hpp"
#include "support/https_test_server.hpp"
#include "support/test_transport.hpp"

namespace kivanto {
namespace {

using nlohmann::json;

constexpr const char* kToken = "Sekr3t.T0ken";

class OdptHttps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::HttpsTestServer({std::string(hosts::ODPT_PUBLIC_API), std::string(hosts::ODPT_AUTH_API)});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { server_->reset(); }

  UrlTransport transport() const {
    UrlTransportConfig settings;
    settings.sleep = [](double) {};
    return testing::test_transport(*server_, std::move(settings));
  }

  static RouteConfig auth_route() {
    RouteConfig route;
    route.provider = Provider::odpt;
    route.mode = Mode::rail;
    route.operator_name = "都営地下鉄";
    route.line = "大江戸線";
    route.station = "六本木";
    route.direction = "都庁前方面";
    route.publication_policy = PublicationPolicy::personal_only;
    route.source = "ODPT";
    route.license_class = LicenceClass::odpt_basic;
    route.api_base = std::string(ODPT_AUTH_BASE);
    route.line_id = "odpt.Railway:Toei.Oedo";
    route.station_id = "odpt.Station:Toei.Oedo.Roppongi";
    route.direction_id = "odpt.RailDirection:Toei.Tochomae";
    return route;
  }

  static std::vector<std::string> targets() {
    std::vector<std::string> result;
    for (const json& request : server_->requests())
      result.push_back(request["host"].get<std::string>() + request["target"].get<std::string>());
    return result;
  }

  static testing::HttpsTestServer* server_;
};

testing::HttpsTestServer* OdptHttps::server_ = nullptr;

TEST_F(OdptHttps, RouteRequestsInOrderWithTheTokenLast) {
  server_->set_route(
      "/api/v4/odpt:StationTimetable",
      {{"body",
        R"([{"odpt:calendar": "odpt.Calendar:Weekday", "odpt:stationTimetableObject": [{"odpt:departureTime": "06:00"}]},
                                   {"odpt:calendar": "odpt.Calendar:Toei.Z", "odpt:stationTimetableObject": [{"odpt:departureTime": "07:00"}]},
                                   {"odpt:calendar": "odpt.Calendar:Specific.Toei.A", "odpt:stationTimetableObject": [{"odpt:departureTime": "08:00"}]}])"}});
  server_->set_route("/api/v4/odpt:Calendar", json::array({{{"body", R"([{"odpt:day": ["2026-06-02"]}])"}},
                                                           {{"body", R"([{"odpt:day": ["2026-06-03"]}])"}}}));
  UrlTransport given = transport();
  const std::map<std::string, std::string> environment{{"ODPT_CONSUMER_KEY", kToken}};
  const RouteData data = fetch_odpt_route(auth_route(), Config{}, given, 20260601, 20260630, {}, &environment);
  EXPECT_EQ(data.weekday, DepartureList{360});
  EXPECT_EQ(data.exceptions, (std::vector<ExceptionEntry>{{20260602, 1}, {20260603, 2}}));
  EXPECT_EQ(
      targets(),
      (std::vector<std::string>{
          "api.odpt.org/api/v4/odpt:StationTimetable?odpt%3Astation=odpt.Station%3AToei.Oedo.Roppongi"
          "&odpt%3ArailDirection=odpt.RailDirection%3AToei.Tochomae&odpt%3Arailway=odpt.Railway%3AToei.Oedo"
          "&acl%3AconsumerKey=Sekr3t.T0ken",
          "api.odpt.org/api/v4/"
          "odpt:Calendar?owl%3AsameAs=odpt.Calendar%3ASpecific.Toei.A&acl%3AconsumerKey=Sekr3t.T0ken",
          "api.odpt.org/api/v4/odpt:Calendar?owl%3AsameAs=odpt.Calendar%3AToei.Z&acl%3AconsumerKey=Sekr3t.T0ken"}));
  for (const json& request : server_->requests()) {
    bool agent = false;
    for (const json& header : request["headers"]) agent = agent || header[0] == "User-Agent";
    EXPECT_TRUE(agent);
  }
}

TEST_F(OdptHttps, TheTokenNeverReachesAMessage) {
  UrlTransport given = transport();
  const std::map<std::string, std::string> environment{{"ODPT_CONSUMER_KEY", kToken}};
  const auto failure = [&](const json& step) {
    server_->set_route("/api/v4/odpt:StationTimetable", step);
    try {
      fetch_odpt_route(auth_route(), Config{}, given, 20260601, 20260630, {}, &environment);
    } catch (const KivantoUpdateError& error) {
      return std::string(error.what());
    }
    return std::string("(no error)");
  };
  const std::vector<json> steps{
      {{"status", 404}},
      {{"status", 503}},
      {{"body", "[{\"a\": 1, \"a\": 2}]"}},
      {{"body", "not json"}},
      {{"status", 302},
       {"headers", {{"Location", "https://api-public.odpt.org/api/v4/x?acl:consumerKey=" + std::string(kToken)}}}},
      {{"action", "reset"}},
  };
  for (const json& step : steps) {
    const std::string message = failure(step);
    EXPECT_EQ(message.find(kToken), std::string::npos) << message;
    EXPECT_NE(message, "(no error)") << step.dump();
  }
  EXPECT_EQ(
      failure(steps[0]),
      "HTTP 404 for https://api.odpt.org/api/v4/odpt:StationTimetable?odpt%3Astation=odpt.Station%3AToei.Oedo.Roppongi"
      "&odpt%3ArailDirection=odpt.RailDirection%3AToei.Tochomae&odpt%3Arailway=odpt.Railway%3AToei.Oedo"
      "&acl%3AconsumerKey=REDACTED");
  // The pinned transport refuses to follow the redirect to the other ODPT host.
  for (const json& request : server_->requests()) EXPECT_EQ(request["host"], "api.odpt.org");
}

TEST_F(OdptHttps, ATokenEchoedAnywhereInARedirectIsRedactedByItsValue) {
  // The API's own host may send the request on to addresses that carry the token under another
  // key, in the path or encoded, and then to plain HTTP: the refused hop is shown without it.
  UrlTransport given = transport();
  const std::map<std::string, std::string> environment{{"ODPT_CONSUMER_KEY", kToken}};
  const std::string token(kToken);
  const struct {
    std::string first;   // where the timetable request is sent
    std::string second;  // where that address sends it, empty for nowhere
    std::string shown;
  } cases[] = {
      {"/copy?k=" + token, "http://api.odpt.org/", "https://api.odpt.org/copy?k=REDACTED"},
      {"/p/" + token + "/x", "http://api.odpt.org/y", "https://api.odpt.org/p/REDACTED/x"},
      {"/p/%53ekr3t%2ET0ken/x", "http://api.odpt.org/y", "https://api.odpt.org/p/REDACTED/x"},
      {"/q?next=https%3A%2F%2Fh.example%2F%3Ft%3D" + token, "http://api.odpt.org/",
       "https://api.odpt.org/q?next=REDACTED"},
      {"/copy?k=" + token, "https://evil.example/", "https://api.odpt.org/copy?k=REDACTED"},
      {"/copy;" + token + "?x", "http://api.odpt.org/", "https://api.odpt.org/REDACTED?x="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    server_->reset();
    server_->set_route("/api/v4/odpt:StationTimetable", {{"status", 302}, {"headers", {{"Location", c.first}}}});
    const std::string path = c.first.substr(0, c.first.find('?'));
    server_->set_route(path, {{"status", 302}, {"headers", {{"Location", c.second}}}});
    std::string message = "(no error)";
    try {
      fetch_odpt_route(auth_route(), Config{}, given, 20260601, 20260630, {}, &environment);
    } catch (const KivantoUpdateError& error) {
      message = error.what();
    }
    EXPECT_EQ(message, "HTTP redirect left the permitted HTTPS origin for " + c.shown);
    EXPECT_EQ(message.find(kToken), std::string::npos);
  }
}

TEST_F(OdptHttps, CatalogueSendsTheTokenFirstThroughItsOwnPinnedTransport) {
  std::optional<testing::LoopbackEnvironment> through_server(std::in_place, *server_);
  UrlTransport network;  // a standard transport: the pins come with the catalogue's requests
  server_->set_route("/api/v4/odpt:Operator",
                     {{"body", R"([{"owl:sameAs": "odpt.Operator:Toei", "dc:title": "都営バス"}])"}});
  server_->set_route("/api/v4/odpt:BusroutePattern", {{"body", R"([{"owl:sameAs": "odpt.BusroutePattern:Toei.To01.1.1",
      "odpt:operator": "odpt.Operator:Toei", "odpt:busroute": "odpt.Busroute:Toei.To01", "odpt:note": "都01:渋谷駅前→新橋駅前:1:1",
      "odpt:busstopPoleOrder": [{"odpt:busstopPole": "odpt.BusstopPole:Toei.Shibuya.1.1", "odpt:busstopPoleTitle": "渋谷駅前"}]}])"}});
  server_->set_route("/api/v4/odpt:BusstopPoleTimetable",
                     {{"body", R"([{"odpt:busDirection": "odpt.BusDirection:Toei.Shimbashi",
      "dc:title": "都01 新橋駅前行"}])"}});
  const std::vector<CatalogEntry> rows =
      fetch_odpt_catalog("bus", std::string(ODPT_AUTH_BASE), "odpt.Operator:Toei", std::string(kToken), network);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].direction, "新橋駅前行");
  EXPECT_EQ(rows[0].direction_id, "");
  const CatalogEntry resolved =
      resolve_odpt_bus_catalog_entry(rows[0], std::string(ODPT_AUTH_BASE), std::string(kToken), network);
  through_server.reset();
  EXPECT_EQ(resolved.direction_id, "odpt.BusDirection:Toei.Shimbashi");
  EXPECT_EQ(targets(),
            (std::vector<std::string>{
                "api.odpt.org/api/v4/odpt:Operator?acl%3AconsumerKey=Sekr3t.T0ken&owl%3AsameAs=odpt.Operator%3AToei",
                "api.odpt.org/api/v4/"
                "odpt:BusroutePattern?acl%3AconsumerKey=Sekr3t.T0ken&odpt%3Aoperator=odpt.Operator%3AToei",
                "api.odpt.org/api/v4/odpt:BusstopPoleTimetable?odpt%3AbusstopPole=odpt.BusstopPole%3AToei.Shibuya.1.1"
                "&odpt%3Abusroute=odpt.Busroute%3AToei.To01&acl%3AconsumerKey=Sekr3t.T0ken"}));
}

}  // namespace
}  // namespace kivanto
