// The ODPT route catalogue: rail rows, the bus grouping rule, limits, duplicates and order, the
// word filter and bus direction resolution, on real 2017 responses and hand-made current ones.
#include "sources/odpt/odpt_catalog.hpp"

#include <set>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/hosts.hpp"
#include "core/query_url.hpp"
#include "support/fake_transport.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

using namespace odpt::detail;

const std::string kPublic(ODPT_PUBLIC_BASE);
const std::string kAuth(ODPT_AUTH_BASE);

std::string url(const std::string& resource, const QueryParameters& parameters = {},
                const std::string& base = kPublic) {
  return query_url(base, resource, parameters);
}

template <typename Function>
std::string failure(Function&& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

const Json kOperators = Json::parse(R"([
  {"owl:sameAs": "odpt.Operator:Toei", "odpt:operatorTitle": {"en": "Toei", "ja": "東京都交通局"}},
  {"owl:sameAs": "odpt.Operator:Blank", "odpt:operatorTitle": null, "dc:title": "ignored"},
  {"owl:sameAs": 5, "dc:title": "not an identifier"}
])");

TEST(OdptNames, TitlesAndKeys) {
  EXPECT_EQ(title(nullptr, "odpt.Operator:Toei"), "Toei");
  const Json values =
      Json::parse(R"([" 新宿 ", "  ", {"en": "Shinjuku", "ja-Hrkt": " しんじゅく ", "ja": " "}, {"fr": "x"}, 5])");
  EXPECT_EQ(title(&values[0], "a:b.c"), "新宿");
  EXPECT_EQ(title(&values[1], "a:b.c"), "c");
  EXPECT_EQ(title(&values[2], "a:b.c"), "しんじゅく");
  EXPECT_EQ(title(&values[3], "a:b.c"), "c");
  EXPECT_EQ(title(&values[4], "abc"), "abc");

  for (const auto& [text, key] :
       std::vector<std::pair<std::string, std::string>>{{"新宿駅西口行", "新宿駅西口"},
                                                        {"新宿駅 西口\u3000方面行", "新宿駅西口"},
                                                        {"渋谷行き", "渋谷"},
                                                        {"渋谷方面", "渋谷"},
                                                        {"行", ""},
                                                        {"行行", "行"},
                                                        {"Shibuya STATION", "shibuyastation"},
                                                        {"Straße", "strasse"},
                                                        {"ＡＢＣ行", "ａｂｃ"}}) {
    EXPECT_EQ(bus_destination_key(text), key) << text;
  }
  EXPECT_EQ(bus_destination_key("Shibuya Station"), bus_destination_key("SHIBUYA\tstation行"));

  for (const auto& [pole, suffix] :
       std::vector<std::pair<std::string, std::string>>{{"odpt.BusstopPole:Toei.Akihabaraekimae.123.1", "123.1"},
                                                        {"odpt.BusstopPole:Toei.Akihabaraekimae.1", "1"},
                                                        {"odpt.BusstopPole:Toei.Stop.A1.2", "2"},
                                                        {"odpt.BusstopPole:Toei", "Toei"},
                                                        {"plain", "plain"}}) {
    EXPECT_EQ(bus_pole_suffix(pole), suffix) << pole;
  }
}

TEST(OdptNames, BusLineAndDirectionTitles) {
  const auto pattern = [](const std::string& text) { return Json::parse(text); };
  EXPECT_EQ(bus_line_title(pattern(R"({"odpt:note": " 梅７７甲 :x", "dc:title": "t"})"), "p:a.b"), "梅７７甲");
  EXPECT_EQ(
      bus_line_title(pattern(R"({"odpt:note": ":x", "odpt:busroutePatternTitle": null, "dc:title": "t"})"), "p:a.b"),
      "b");
  EXPECT_EQ(bus_line_title(pattern(R"({"odpt:note": 3, "dc:title": "東４３"})"), "p:a.b"), "東４３");

  const std::string fallback = "odpt.BusDirection:Toei.Shinjuku";
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"odpt:destinationSign": "新宿駅西口"})", "新宿駅西口"},
      {R"({"odpt:destinationSign": {"en": "Shinjuku"}})", "Shinjuku"},
      // A sign that only repeats the identifier's last component does not count.
      {R"({"odpt:destinationSign": "Shinjuku", "odpt:note": "a:河辺駅北口→青梅駅前:1"})", "青梅駅前行"},
      {R"({"odpt:note": "梅７７甲:河辺駅北口→（経由）→ 青梅駅前 :28603:2"})", "青梅駅前行"},
      {R"({"odpt:note": "x:a→ :b→c", "dc:title": "梅７７甲 青梅駅前行"})", "青梅駅前行"},
      {R"({"odpt:note": "no arrow", "dc:title": "梅７７甲\u3000渋谷駅方面"})", "渋谷駅方面"},
      {R"({"dc:title": "梅７７甲 青梅駅前"})", "梅７７甲 青梅駅前"},
      {R"({"odpt:busroutePatternTitle": 7, "dc:title": "梅 行"})", "Shinjuku"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(bus_direction_title(pattern(text), fallback), expected) << text;
}

TEST(OdptCatalog, RailRowsWithDirectionsNamesAndRequests) {
  testing::FakeTransport transport;
  transport.serve(url("odpt:Operator"), kOperators.dump());
  transport.serve(url("odpt:RailDirection"), R"([
    {"owl:sameAs": "odpt.RailDirection:Toei.Nishimagome", "odpt:railDirectionTitle": {"ja": "西馬込方面"}},
    {"owl:sameAs": "odpt.RailDirection:Toei.Oshiage", "dc:title": "押上方面"}])");
  transport.serve(url("odpt:Railway"), R"([
    {"owl:sameAs": "odpt.Railway:Toei.Asakusa", "odpt:operator": "odpt.Operator:Toei", "odpt:railwayTitle": {"ja": "浅草線"},
     "odpt:ascendingRailDirection": "odpt.RailDirection:Toei.Oshiage",
     "odpt:descendingRailDirection": "odpt.RailDirection:Toei.Nishimagome",
     "odpt:stationOrder": [{"odpt:station": "odpt.Station:Toei.Asakusa.Oshiage", "odpt:stationTitle": {"ja": "押上"}}, 7,
                           {"odpt:stationTitle": "no id"}]},
    {"owl:sameAs": "odpt.Railway:Other.Loop", "odpt:operator": "odpt.Operator:Other",
     "odpt:ascendingRailDirection": "odpt.RailDirection:Other.Outer", "odpt:descendingRailDirection": "odpt.RailDirection:Other.Outer",
     "odpt:stationOrder": [{"odpt:station": "odpt.Station:Other.Loop.A"}, {"odpt:station": "odpt.Station:Other.Loop.A"}]},
    {"owl:sameAs": "odpt.Railway:Toei.NoDirections", "odpt:operator": "odpt.Operator:Toei",
     "odpt:stationOrder": [{"odpt:station": "odpt.Station:Toei.X"}]},
    {"owl:sameAs": "odpt.Railway:Toei.NoOrder", "odpt:operator": "odpt.Operator:Toei", "odpt:ascendingRailDirection": "d"},
    {"owl:sameAs": "odpt.Railway:Toei.NoOperator", "odpt:ascendingRailDirection": "d", "odpt:stationOrder": []}])");
  const std::vector<CatalogEntry> rows = fetch_odpt_catalog("rail", kPublic + "/", "", std::nullopt, transport, 7);
  EXPECT_EQ(transport.requests,
            (std::vector<std::string>{url("odpt:Operator"), url("odpt:RailDirection"), url("odpt:Railway")}));
  EXPECT_EQ(transport.timeouts, (std::vector<int>{7, 7, 7}));
  ASSERT_EQ(rows.size(), 3u);
  // Sorted by operator name: "Other" (last component, no operator entry) before the kanji name.
  EXPECT_EQ(rows[0], (CatalogEntry{"rail",
                                   "Other",
                                   "Loop",
                                   "A",
                                   "Outer",
                                   "odpt.Operator:Other",
                                   "odpt.Railway:Other.Loop",
                                   "odpt.Station:Other.Loop.A",
                                   "odpt.RailDirection:Other.Outer",
                                   1,
                                   "",
                                   {}}));
  EXPECT_EQ(rows[1].direction, "押上方面");
  EXPECT_EQ(rows[2].direction, "西馬込方面");
  EXPECT_EQ(rows[1].operator_name, "東京都交通局");
  EXPECT_EQ(rows[1].line, "浅草線");
  EXPECT_EQ(rows[1].station, "押上");
  EXPECT_EQ(rows[2].direction_id, "odpt.RailDirection:Toei.Nishimagome");
}

TEST(OdptCatalog, RealRailwaysOfTheOperatorFilterWithDirectionsAdded) {
  testing::FakeTransport transport;
  // The 2017 railways name no directions, which gives no rows; current documents do.
  Json railways = Json::parse(testing::read_bytes(testing::shared_data("odpt/v4-2017_Railway_Toei.json")));
  const QueryParameters filter{{"odpt:operator", "odpt.Operator:Toei"}};
  transport.serve(url("odpt:Operator", {{"owl:sameAs", "odpt.Operator:Toei"}}), kOperators.dump());
  transport.serve(url("odpt:RailDirection"), "[]");
  transport.serve(url("odpt:Railway", filter), railways.dump());
  EXPECT_TRUE(fetch_odpt_catalog("rail", kPublic, " odpt.Operator:Toei ", std::nullopt, transport).empty());

  // The Oedo line lists Tochomae at both ends of its loop: one row per (line, station, direction).
  std::set<std::pair<std::string, std::string>> stations;
  for (Json& railway : railways) {
    railway["odpt:ascendingRailDirection"] = "odpt.RailDirection:Toei.Up";
    for (const Json& stop : railway["odpt:stationOrder"]) stations.emplace(railway["owl:sameAs"], stop["odpt:station"]);
  }
  transport.serve(url("odpt:Railway", filter), railways.dump());
  const std::vector<CatalogEntry> rows =
      fetch_odpt_catalog("rail", kPublic, "odpt.Operator:Toei", std::nullopt, transport);
  EXPECT_EQ(rows.size(), stations.size());
  const auto arakawa = std::find_if(rows.begin(), rows.end(), [](const CatalogEntry& row) {
    return row.station_id == "odpt.Station:Toei.TodenArakawa.Minowabashi";
  });
  ASSERT_NE(arakawa, rows.end());
  EXPECT_EQ(arakawa->station, "三ノ輪橋");  // trailing blanks of the published title are trimmed
  EXPECT_EQ(arakawa->line, "都電荒川線");
  EXPECT_EQ(arakawa->direction, "Up");
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const CatalogEntry& a, const CatalogEntry& b) {
    return std::tie(a.operator_name, a.line, a.station, a.direction) <
           std::tie(b.operator_name, b.line, b.station, b.direction);
  }));
}

Json pattern(const std::string& id, const std::optional<std::string>& busroute, const Json& direction,
             const std::string& sign, const std::vector<std::string>& poles) {
  Json order = Json::array();
  for (const std::string& pole : poles)
    order.push_back({{"odpt:busstopPole", pole}, {"odpt:busstopPoleTitle", "停留所" + pole.substr(pole.size() - 5)}});
  Json document{{"owl:sameAs", id},
                {"odpt:operator", "odpt.Operator:Toei"},
                {"odpt:busstopPoleOrder", order},
                {"odpt:destinationSign", sign},
                {"odpt:note", "都01:a:1"}};
  if (busroute) document["odpt:busroute"] = *busroute;
  if (!direction.is_null()) document["odpt:busDirection"] = direction;
  return document;
}

std::vector<CatalogEntry> bus_catalog(const Json& patterns, testing::FakeTransport& transport) {
  transport.serve(url("odpt:Operator"), kOperators.dump());
  transport.serve(url("odpt:BusroutePattern"), patterns.dump());
  return fetch_odpt_catalog("bus", kPublic, "", std::nullopt, transport);
}

TEST(OdptCatalog, BusGroupingMergesPatternsOfOneDestinationAtOnePole) {
  const std::string pole = "odpt.BusstopPole:Toei.Shibuya.123.1";
  const std::string route = "odpt.Busroute:Toei.To01";
  testing::FakeTransport transport;
  // Same bus route, same pole, signs differing by a trailing 行: one row of two variants.
  std::vector<CatalogEntry> rows = bus_catalog(
      Json::array(
          {pattern("odpt.BusroutePattern:Toei.To01.1.1", route, "odpt.BusDirection:Toei.Shimbashi", "新橋駅前", {pole}),
           pattern("odpt.BusroutePattern:Toei.To01.2.1", route, "odpt.BusDirection:Toei.Shimbashi", "新橋駅前行",
                   {pole})}),
      transport);
  EXPECT_EQ(transport.requests, (std::vector<std::string>{url("odpt:Operator"), url("odpt:BusroutePattern")}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (CatalogEntry{"bus",
                                   "東京都交通局",
                                   "都01",
                                   "停留所123.1",
                                   "新橋駅前",
                                   "odpt.Operator:Toei",
                                   route,
                                   pole,
                                   "odpt.BusDirection:Toei.Shimbashi",
                                   2,
                                   "123.1 / 2経路統合",
                                   {}}));

  // Two different bus directions (or none at all) leave the direction to be resolved.
  for (const auto& [first, second] : std::vector<std::pair<Json, Json>>{
           {"odpt.BusDirection:Toei.A", "odpt.BusDirection:Toei.B"}, {Json(), Json()}, {"1", "2"}}) {
    rows = bus_catalog(Json::array({pattern("odpt.BusroutePattern:Toei.To01.1.1", route, first, "新橋駅前", {pole}),
                                    pattern("odpt.BusroutePattern:Toei.To01.2.1", route, second, "新橋駅前", {pole})}),
                       transport);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].direction_id, "");
    EXPECT_EQ(rows[0].variant_count, 2);
  }
}

TEST(OdptCatalog, PatternsWithoutABusRouteKeepTheirOwnIdentifiers) {
  testing::FakeTransport transport;
  Json with_direction =
      pattern("odpt.BusroutePattern:Kanto.X.1", std::nullopt, "2", "", {"odpt.BusstopPole:Kanto.Stop.10.1"});
  with_direction.erase("odpt:destinationSign");
  with_direction["odpt:direction"] = "ignored because odpt:busDirection is present";
  Json without =
      pattern("odpt.BusroutePattern:Kanto.Y.1", std::string(""), Json(), "Y", {"odpt.BusstopPole:Kanto.Stop.A"});
  without["odpt:operator"] = "odpt.Operator:Kanto";
  const std::vector<CatalogEntry> rows = bus_catalog(Json::array({with_direction, without}), transport);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].operator_name, "Kanto");
  EXPECT_EQ(rows[0].line_id, "odpt.BusroutePattern:Kanto.Y.1");
  EXPECT_EQ(rows[0].direction_id, "odpt.BusroutePattern:Kanto.Y.1.Direction");
  EXPECT_EQ(rows[0].catalog_note, "A");
  EXPECT_EQ(rows[1].line_id, "odpt.BusroutePattern:Kanto.X.1");
  EXPECT_EQ(rows[1].direction_id, "2");
  EXPECT_EQ(rows[1].catalog_note, "10.1");
  // Such rows are never resolved.
  EXPECT_EQ(resolve_odpt_bus_catalog_entry(rows[0], kPublic, std::nullopt, transport), rows[0]);
  EXPECT_EQ(transport.requests.size(), 2u);
}

TEST(OdptCatalog, RealBusPatternsGiveOneRowPerPoleAndDestination) {
  testing::FakeTransport transport;
  Json patterns =
      Json::parse(testing::read_bytes(testing::shared_data("odpt/v4-2017_BusRoutePattern_Toei_Ume77Kou_28603_2.json")));
  const Json more =
      Json::parse(testing::read_bytes(testing::shared_data("odpt/v4-2017_BusRoutePattern_Toei_Higashi43.json")));
  std::size_t poles = patterns[0]["odpt:busstopPoleOrder"].size();
  for (const Json& entry : more) patterns.push_back(entry);
  const std::vector<CatalogEntry> rows = bus_catalog(patterns, transport);
  std::size_t ume = 0;
  for (const CatalogEntry& row : rows) {
    EXPECT_EQ(row.mode, "bus");
    EXPECT_EQ(row.operator_name, "東京都交通局");
    EXPECT_TRUE(row.line_id.rfind("odpt.Busroute:Toei.", 0) == 0);
    EXPECT_EQ(row.direction_id, "");  // the 2017 patterns carry only "1"/"2" directions
    if (row.line_id == "odpt.Busroute:Toei.Ume77Kou") {
      ++ume;
      EXPECT_EQ(row.line, "梅７７甲");
      EXPECT_EQ(row.direction, "青梅駅前行");
    }
  }
  EXPECT_EQ(ume, poles);
  const auto higashi =
      std::count_if(rows.begin(), rows.end(), [](const CatalogEntry& row) { return row.line == "東４３"; });
  EXPECT_GT(higashi, 0);
}

TEST(OdptCatalog, RowLimitDuplicatesAndFailures) {
  testing::FakeTransport transport;
  std::vector<std::string> poles;
  for (int i = 0; i < 20000; ++i) poles.push_back("odpt.BusstopPole:Toei.S" + std::to_string(i) + ".1");
  const Json fits = Json::array({pattern("odpt.BusroutePattern:Toei.A.1", "odpt.Busroute:Toei.A", Json(), "X", poles)});
  EXPECT_EQ(bus_catalog(fits, transport).size(), 20000u);
  poles.push_back("odpt.BusstopPole:Toei.Extra.1");
  const Json too_many =
      Json::array({pattern("odpt.BusroutePattern:Toei.A.1", "odpt.Busroute:Toei.A", Json(), "X", poles)});
  EXPECT_EQ(failure([&] { bus_catalog(too_many, transport); }), "カタログが大きすぎます。事業者IDで絞り込んでください");

  // Rows of different groups that share (line, pole, direction) collapse to the last one.
  const std::string pole = "odpt.BusstopPole:Toei.P.1";
  Json first =
      pattern("odpt.BusroutePattern:Toei.A.1", "odpt.Busroute:Toei.A", "odpt.BusDirection:Toei.D", "甲", {pole});
  Json second =
      pattern("odpt.BusroutePattern:Toei.A.2", "odpt.Busroute:Toei.A", "odpt.BusDirection:Toei.D", "乙", {pole});
  const std::vector<CatalogEntry> rows = bus_catalog(Json::array({first, second}), transport);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].direction, "乙");

  EXPECT_EQ(failure([&] { fetch_odpt_catalog("ferry", kPublic, "", std::nullopt, transport); }), "交通種別が不正です");
  EXPECT_EQ(failure([&] { fetch_odpt_catalog("bus", kAuth, "", std::nullopt, transport); }),
            "認証APIのカタログにはODPT tokenが必要です");
  EXPECT_EQ(failure([&] { fetch_odpt_catalog("bus", kAuth, "", std::string(), transport); }),
            "認証APIのカタログにはODPT tokenが必要です");
  EXPECT_EQ(failure([&] {
              fetch_odpt_catalog("bus", "http://api.odpt.org/api/v4", "", std::string("CatalogTok3n"), transport);
            }).find("api_base"),
            0u);
  transport.serve(url("odpt:Operator"), R"({"a": 1})");
  EXPECT_EQ(failure([&] { fetch_odpt_catalog("bus", kPublic, "", std::nullopt, transport); }),
            "odpt:Operator must be an array");
}

TEST(OdptCatalog, AuthenticatedCatalogueSendsTheTokenFirst) {
  testing::FakeTransport transport;
  const std::string token = "t0k/en";
  const QueryParameters key{{"acl:consumerKey", token}};
  const QueryParameters filtered{{"acl:consumerKey", token}, {"odpt:operator", "odpt.Operator:Toei"}};
  transport.serve(url("odpt:Operator", {{"acl:consumerKey", token}, {"owl:sameAs", "odpt.Operator:Toei"}}, kAuth),
                  "[]");
  transport.serve(url("odpt:RailDirection", key, kAuth), "[]");
  transport.serve(url("odpt:Railway", filtered, kAuth), "[]");
  EXPECT_TRUE(fetch_odpt_catalog("rail", kAuth, "odpt.Operator:Toei", token, transport).empty());
  EXPECT_EQ(transport.requests[2],
            "https://api.odpt.org/api/v4/odpt:Railway?acl%3AconsumerKey=t0k%2Fen&odpt%3Aoperator=odpt.Operator%3AToei");
}

TEST(OdptCatalog, WordFilter) {
  std::vector<CatalogEntry> entries;
  for (int i = 0; i < 1500; ++i) {
    CatalogEntry row;
    row.operator_name = "東京都交通局";
    row.line = i % 2 == 0 ? "Oedo Line" : "浅草線";
    row.station = "駅" + std::to_string(i);
    row.direction = "Tochomae";
    row.catalog_note = i == 7 ? "123.1 / 2経路統合" : "";
    entries.push_back(row);
  }
  const CatalogFilterResult blank = filter_catalog_entries(entries, " \u3000\t");
  EXPECT_EQ(blank.total, 1500u);
  ASSERT_EQ(blank.rows.size(), 1000u);
  EXPECT_EQ(blank.rows.back().first, 999u);

  const CatalogFilterResult two = filter_catalog_entries(entries, "oedo\u3000TOCHOMAE 駅10", 3);
  EXPECT_EQ(two.total, 56u);  // 駅10, 駅100..駅109, 駅1000..駅1099 with an even number: 1 + 5 + 50
  ASSERT_EQ(two.rows.size(), 3u);
  EXPECT_EQ(two.rows[0].first, 10u);
  EXPECT_EQ(two.rows[0].second, entries[10]);
  EXPECT_EQ(filter_catalog_entries(entries, "経路統合").total, 1u);
  EXPECT_EQ(filter_catalog_entries(entries, "oedo 浅草").total, 0u);
  EXPECT_EQ(failure([&] { filter_catalog_entries(entries, "", 0); }), "カタログ表示上限が不正です");
}

TEST(OdptCatalog, DirectionResolution) {
  CatalogEntry row{"bus",
                   "東京都交通局",
                   "都01",
                   "渋谷駅前",
                   "新橋駅前行",
                   "odpt.Operator:Toei",
                   "odpt.Busroute:Toei.To01",
                   "odpt.BusstopPole:Toei.Shibuya.1.1",
                   "",
                   2,
                   "1.1 / 2経路統合",
                   {}};
  const std::string address =
      url("odpt:BusstopPoleTimetable", {{"odpt:busstopPole", row.station_id}, {"odpt:busroute", row.line_id}});
  const auto document = [&](const std::string& direction, const Json& sign, const Json& object_sign) {
    return Json{{"odpt:busstopPole", row.station_id},
                {"odpt:busroute", row.line_id},
                {"odpt:busDirection", direction},
                {"odpt:destinationSign", sign},
                {"odpt:busstopPoleTimetableObject", Json::array({{{"odpt:destinationSign", object_sign}}})}};
  };
  testing::FakeTransport transport;
  // Two directions, one showing the row's destination (here on a timetable object).
  transport.serve(address, Json::array({document("odpt.BusDirection:Toei.Shibuya", "渋谷駅", nullptr),
                                        document("odpt.BusDirection:Toei.Shimbashi", nullptr, {{"ja", "新橋駅前"}})})
                               .dump());
  EXPECT_EQ(resolve_odpt_bus_catalog_entry(row, kPublic, std::nullopt, transport, 9).direction_id,
            "odpt.BusDirection:Toei.Shimbashi");
  EXPECT_EQ(transport.requests.back(), address);
  EXPECT_EQ(transport.timeouts.back(), 9);

  // No destination match and a single direction: that one. Documents of other poles do not count.
  Json other_pole = document("odpt.BusDirection:Toei.Other", "新橋駅前", nullptr);
  other_pole["odpt:busstopPole"] = "odpt.BusstopPole:Toei.Elsewhere.1";
  transport.serve(address,
                  Json::array({document("odpt.BusDirection:Toei.Shibuya", "渋谷駅", nullptr), other_pole}).dump());
  EXPECT_EQ(resolve_odpt_bus_catalog_entry(row, kPublic, std::nullopt, transport).direction_id,
            "odpt.BusDirection:Toei.Shibuya");

  // No usable directions at all, or two without a match.
  transport.serve(address, Json::array({document("1", "新橋駅前", nullptr)}).dump());
  EXPECT_EQ(failure([&] { resolve_odpt_bus_catalog_entry(row, kPublic, std::nullopt, transport); }),
            "都01 / 渋谷駅前 の方面IDを一意に特定できません（候補0件）");
  transport.serve(address, Json::array({document("odpt.BusDirection:Toei.A", "甲", nullptr),
                                        document("odpt.BusDirection:Toei.B", "乙", nullptr)})
                               .dump());
  EXPECT_EQ(failure([&] { resolve_odpt_bus_catalog_entry(row, kPublic, std::nullopt, transport); }),
            "都01 / 渋谷駅前 の方面IDを一意に特定できません（候補2件）");

  // Rows that need nothing are returned without a request.
  const std::size_t before = transport.requests.size();
  CatalogEntry resolved = row;
  resolved.direction_id = "odpt.BusDirection:Toei.Shimbashi";
  EXPECT_EQ(resolve_odpt_bus_catalog_entry(resolved, kAuth, std::nullopt, transport), resolved);
  CatalogEntry rail = row;
  rail.mode = "rail";
  EXPECT_EQ(resolve_odpt_bus_catalog_entry(rail, kAuth, std::nullopt, transport), rail);
  EXPECT_EQ(transport.requests.size(), before);

  // The authenticated base needs a token, which goes last in this request.
  EXPECT_EQ(failure([&] { resolve_odpt_bus_catalog_entry(row, kAuth, std::nullopt, transport); }),
            "認証APIの方面ID解決にはODPT tokenが必要です");
  const std::string auth_address =
      url("odpt:BusstopPoleTimetable",
          {{"odpt:busstopPole", row.station_id}, {"odpt:busroute", row.line_id}, {"acl:consumerKey", "CatalogTok3n"}},
          kAuth);
  transport.serve(auth_address, Json::array({document("odpt.BusDirection:Toei.Shibuya", "渋谷駅", nullptr)}).dump());
  EXPECT_EQ(resolve_odpt_bus_catalog_entry(row, kAuth + "/", std::string("CatalogTok3n"), transport).direction_id,
            "odpt.BusDirection:Toei.Shibuya");
  EXPECT_EQ(transport.requests.back(), auth_address);
}

}  // namespace
}  // namespace kivanto
