#include "sources/gtfs/gtfs_catalog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/test_support.hpp"
#include "support/zip_writer.hpp"

namespace kivanto::gtfs {
namespace {

using detail::catalog_entries_from_index;
using detail::catalog_index_from_feed;

GtfsFeed feed_of(std::map<std::string, std::string> tables) {
  tables.try_emplace("calendar_dates.txt", "service_id,date,exception_type\n");
  std::vector<testing::ZipWriterEntry> entries;
  for (const auto& [name, data] : tables) {
    testing::ZipWriterEntry e;
    e.name = name;
    e.data = data;
    entries.push_back(std::move(e));
  }
  return detail::parse_gtfs_feed(testing::make_zip(entries));
}

std::string describe(const CatalogEntry& e) {
  return e.mode + "|" + e.operator_name + "|" + e.line + "|" + e.station + "|" + e.direction + "|" + e.operator_id +
         "|" + e.line_id + "|" + e.station_id + "|" + e.direction_id;
}

std::vector<std::string> rows_of(const GtfsFeed& feed) {
  std::vector<std::string> rows;
  for (const CatalogEntry& entry : catalog_entries_from_index(catalog_index_from_feed(feed))) {
    EXPECT_EQ(entry.variant_count, 1);
    EXPECT_EQ(entry.catalog_note, "");
    rows.push_back(describe(entry));
  }
  return rows;
}

std::string updater_failure(const GtfsFeed& feed) {
  try {
    catalog_entries_from_index(catalog_index_from_feed(feed));
  } catch (const UpdaterError& error) {
    return error.what();
  }
  return "accepted";
}

TEST(GtfsCatalog, OneRowPerRouteStopAndDirection) {
  const GtfsFeed feed = feed_of({
      {"agency.txt", "agency_id,agency_name\nA, Agency A \nB,Agency B\n"},
      {"routes.txt",
       "route_id,agency_id,route_type,route_short_name,route_long_name\n"
       "R2,A,3,, Long Two \n"
       "R10,B,11,10,\n"
       "R3,,4,,\n"
       "R9,A,3,nine,\n"},
      {"stops.txt", "stop_id,stop_name\nS2,Second\nS1, \nS10,Tenth\n"},
      {"trips.txt",
       "route_id,service_id,trip_id,direction_id\n"
       "R2,X,T1,1\nR2,X,T2,0\nR10,X,T3,\nR3,X,T4,\n"},
      {"stop_times.txt",
       "trip_id,stop_id,departure_time\n"
       "T1,S2,08:00:00\nT1,S1,08:05:00\nT2,S1,09:00:00\nT3,S10,10:00:00\nT3,S2,10:05:00\nT4,S2,11:00:00\n"},
  });
  const GtfsCatalogIndex index = catalog_index_from_feed(feed);
  std::vector<std::string> route_order;
  for (const GtfsRecord& route : index.routes) route_order.emplace_back(route.get("route_id"));
  EXPECT_EQ(route_order, (std::vector<std::string>{"R10", "R2", "R3", "R9"}));
  EXPECT_EQ(index.route_stops.at("R2"), (std::vector<std::string>{"S1", "S2"}));
  EXPECT_EQ(index.route_stops.at("R9"), std::vector<std::string>{});
  EXPECT_EQ(index.route_directions.at("R2"), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(index.route_directions.at("R10"), std::vector<std::string>{});
  EXPECT_TRUE(index.feed_info.empty());

  EXPECT_EQ(rows_of(feed), (std::vector<std::string>{
                               "rail|Agency B|10|Tenth|全方向|B|R10|S10|",
                               "rail|Agency B|10|Second|全方向|B|R10|S2|",
                               "bus|Agency A|Long Two|S1|方向0|A|R2|S1|0",
                               "bus|Agency A|Long Two|S1|方向1|A|R2|S1|1",
                               "bus|Agency A|Long Two|Second|方向0|A|R2|S2|0",
                               "bus|Agency A|Long Two|Second|方向1|A|R2|S2|1",
                               // Two named agencies: a route without agency_id is "GTFS".
                               "bus|GTFS|R3|Second|全方向|GTFS|R3|S2|",
                           }));
}

TEST(GtfsCatalog, SingleAgencyNamesRoutesWithoutAgencyId) {
  const GtfsFeed feed = feed_of({
      {"agency.txt", "agency_name\nOnly Agency\n"},
      {"routes.txt", "route_id,route_type,route_short_name\nR1,0,Red\n"},
      {"stops.txt", "stop_id,stop_name\nS1,One\n"},
      {"trips.txt", "route_id,service_id,trip_id\nR1,X,T1\n"},
      // A stop where passengers only alight is still offered.
      {"stop_times.txt", "trip_id,stop_id,departure_time,pickup_type\nT1,S1,08:00:00,1\n"},
      {"feed_info.txt", "feed_publisher_name\nPublisher\n"},
  });
  EXPECT_EQ(rows_of(feed), (std::vector<std::string>{"rail|Only Agency|Red|One|全方向|GTFS|R1|S1|"}));
  EXPECT_EQ(catalog_index_from_feed(feed).feed_info.size(), 1u);
}

TEST(GtfsCatalog, RefusesEmptyAndOversizedCatalogues) {
  const std::string agency = "agency_name\nA\n";
  const GtfsFeed no_trips = feed_of({
      {"agency.txt", agency},
      {"routes.txt", "route_id,route_type\nR1,3\n"},
      {"stops.txt", "stop_id,stop_name\nS1,One\n"},
      {"trips.txt", "route_id,service_id,trip_id\n"},
      {"stop_times.txt", "trip_id,stop_id,departure_time\n"},
  });
  EXPECT_EQ(updater_failure(no_trips), "選択できるGTFS路線・停留所がありません");

  // One route in both directions over 10000 stops: exactly 20000 rows.
  std::string stops = "stop_id,stop_name\n";
  std::string stop_times = "trip_id,stop_id,departure_time\nT1,S0,08:00:00\n";
  for (int i = 0; i < 10000; ++i) {
    stops += "S" + std::to_string(i) + ",Stop\n";
    stop_times += "T0,S" + std::to_string(i) + ",08:00:00\n";
  }
  std::map<std::string, std::string> tables = {
      {"agency.txt", agency},         {"routes.txt", "route_id,route_type\nR1,3\nR2,3\n"},
      {"stops.txt", stops},           {"trips.txt", "route_id,service_id,trip_id,direction_id\nR1,X,T0,0\nR1,X,T1,1\n"},
      {"stop_times.txt", stop_times},
  };
  EXPECT_EQ(updater_failure(feed_of(tables)), "accepted");
  tables["trips.txt"] += "R2,X,T2,\n";
  tables["stop_times.txt"] += "T2,S5,09:00:00\n";
  EXPECT_EQ(updater_failure(feed_of(tables)), "GTFSカタログが大きすぎます");
}

TEST(GtfsCatalog, PassesFeedFailuresThrough) {
  const GtfsFeed feed = feed_of({
      {"agency.txt", "agency_name\nA\n"},
      {"routes.txt", "route_id,route_type\nR1,3\n"},
      {"stops.txt", "stop_id,stop_name\nS1,One\n"},
      {"trips.txt", "route_id,service_id,trip_id\nR1,X,T1\n"},
      {"stop_times.txt", "trip_id,stop_id,departure_time\nT1,S9,08:00:00\n"},
  });
  EXPECT_THROW(catalog_index_from_feed(feed), ValidationError);
}

TEST(GtfsCatalog, RealFeed) {
  const GtfsFeed feed =
      detail::parse_gtfs_feed(testing::zip_folder(testing::shared_data("gtfs/tokyo-minato-chiibus-2026")));
  const std::vector<CatalogEntry> entries = catalog_entries_from_index(catalog_index_from_feed(feed));
  ASSERT_FALSE(entries.empty());
  for (const CatalogEntry& entry : entries) {
    // No trip of this feed carries a direction, and every route is a bus route of one agency.
    EXPECT_EQ(entry.direction, "全方向");
    EXPECT_EQ(entry.direction_id, "");
    EXPECT_EQ(entry.mode, "bus");
    EXPECT_EQ(entry.operator_name, entries.front().operator_name);
  }
  // Rows are ordered by route, then stop identifier.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    const auto key = [](const CatalogEntry& e) { return std::pair(e.line_id, e.station_id); };
    EXPECT_LT(key(entries[i - 1]), key(entries[i]));
  }
}

TEST(GtfsCatalog, TheFeedsEndComesFromFeedInfoElseItsLatestServiceDay) {
  using namespace std::chrono;
  const std::string week = "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n";
  struct Case {
    const char* what;
    std::map<std::string, std::string> tables;
    std::optional<year_month_day> end;
  };
  const std::vector<Case> cases = {
      {"feed_info wins over later calendars",
       {{"feed_info.txt", "feed_publisher_name,feed_start_date,feed_end_date\nP,20260101,20261231\n"},
        {"calendar.txt", week + "X,1,1,1,1,1,0,0,20260101,20270331\n"}},
       year{2026} / December / 31},
      {"feed_info without an end date falls back to the calendar",
       {{"feed_info.txt", "feed_publisher_name,feed_end_date\nP,\n"},
        {"calendar.txt", week + "X,1,1,1,1,1,0,0,20260101,20270331\nY,0,0,0,0,0,1,1,20260101,20270630\n"}},
       year{2027} / June / 30},
      {"only calendar.txt: its latest end_date",
       {{"calendar.txt", week + "Y,0,0,0,0,0,1,1,20260101,20270630\nX,1,1,1,1,1,0,0,20260101,20270331\n"}},
       year{2027} / June / 30},
      {"an added date after the calendars",
       {{"calendar.txt", week + "X,1,1,1,1,1,0,0,20260101,20270331\n"},
        {"calendar_dates.txt", "service_id,date,exception_type\nX,20270405,1\nX,20270410,2\n"}},
       year{2027} / April / 5},
      {"a removed date never extends the feed",
       {{"calendar.txt", week + "X,1,1,1,1,1,0,0,20260101,20270331\n"},
        {"calendar_dates.txt", "service_id,date,exception_type\nX,20270501,2\nX,20270301,1\n"}},
       year{2027} / March / 31},
      {"only calendar_dates.txt",
       {{"calendar_dates.txt", "service_id,date,exception_type\nX,20270102,1\nX,20270101,1\n"}},
       year{2027} / January / 2},
      {"no service days at all", {}, std::nullopt},
      // A malformed date leaves the end unknown; building the route names the fault.
      {"a malformed calendar date", {{"calendar.txt", week + "X,1,1,1,1,1,0,0,20260101,20270231\n"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> tables = c.tables;
    tables.emplace("agency.txt", "agency_name\nA\n");
    tables.emplace("routes.txt", "route_id,route_type\nR1,3\n");
    tables.emplace("stops.txt", "stop_id,stop_name\nS1,One\n");
    tables.emplace("trips.txt", "route_id,service_id,trip_id\nR1,X,T1\n");
    tables.emplace("stop_times.txt", "trip_id,stop_id,departure_time\nT1,S1,08:00:00\n");
    const GtfsFeed feed = feed_of(tables);
    EXPECT_EQ(detail::gtfs_service_end(feed), c.end) << c.what;
    // Every row of the listing carries it, for the picker to judge.
    for (const CatalogEntry& entry : catalog_entries_from_index(catalog_index_from_feed(feed))) {
      EXPECT_EQ(entry.valid_to, c.end) << c.what;
    }
  }
}

}  // namespace
}  // namespace kivanto::gtfs
