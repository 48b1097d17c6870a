#include "sources/gtfs/gtfs_route.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/departures.hpp"
#include "core/errors.hpp"
#include "support/failure.hpp"
#include "support/zip_writer.hpp"

namespace kivanto::gtfs {
namespace {

using detail::gtfs_category;
using detail::route_data_from_gtfs;
using kivanto::departures::modal_schedule;

// 2026-06-01 is a Monday.
constexpr DateValue kMonday = 20260601;

struct Feed {
  std::map<std::string, std::string> tables = {
      {"agency.txt", "agency_id,agency_name\nA,Agency\n"},
      {"routes.txt", "route_id,agency_id,route_type\nR1,A,3\nR2,A,3\n"},
      {"stops.txt", "stop_id,stop_name\nS1,One\nS2,Two\n"},
      {"calendar.txt",
       "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
       "ALL,1,1,1,1,1,1,1,20260101,20261231\n"
       "WK,1,1,1,1,1,1,0,20260101,20261231\n"
       "SU,0,0,0,0,0,0,1,20260101,20261231\n"},
  };
  std::string trips = "route_id,service_id,trip_id,direction_id\n";
  std::string stop_times = "trip_id,stop_id,departure_time,pickup_type\n";

  // One trip of route R1 (unless told otherwise) leaving S1 at `time`.
  Feed& trip(const std::string& id, const std::string& service, const std::string& time,
             const std::string& direction = "0", const std::string& route = "R1", const std::string& pickup = "") {
    trips += route + "," + service + "," + id + "," + direction + "\n";
    stop_times += id + ",S1," + time + "," + pickup + "\n";
    stop_times += id + ",S2,23:59:00,\n";
    return *this;
  }
  Feed& set(const std::string& name, const std::string& data) {
    tables[name] = data;
    return *this;
  }
  GtfsFeed build() const {
    std::vector<testing::ZipWriterEntry> entries;
    auto all = tables;
    all["trips.txt"] = trips;
    all["stop_times.txt"] = stop_times;
    for (const auto& [name, data] : all) {
      testing::ZipWriterEntry e;
      e.name = name;
      e.data = data;
      entries.push_back(std::move(e));
    }
    return detail::parse_gtfs_feed(testing::make_zip(entries));
  }
};

RouteConfig route_config(std::optional<std::string> direction = std::nullopt) {
  RouteConfig route;
  route.provider = Provider::gtfs;
  route.mode = Mode::bus;
  route.operator_name = "Operator";
  route.line = "Line";
  route.station = "Station";
  route.direction = "Direction";
  route.source = "GTFS";
  route.line_id = "R1";
  route.station_id = "S1";
  route.direction_id = std::move(direction);
  return route;
}

RouteData extract(const Feed& feed, DateValue start = kMonday, DateValue end = 20260614,
                  const std::vector<DateValue>& holidays = {}, std::optional<std::string> direction = std::nullopt) {
  return route_data_from_gtfs(feed.build(), route_config(std::move(direction)), start, end, holidays);
}

using testing::failure;

std::string extract_failure(const Feed& feed, DateValue start = kMonday, DateValue end = 20260614,
                            std::optional<std::string> direction = std::nullopt) {
  return failure([&] { extract(feed, start, end, {}, std::move(direction)); });
}

TEST(GtfsDayTypes, SundaysAndHolidaysFirst) {
  EXPECT_EQ(gtfs_category(20260601, {}), DayType::weekday);
  EXPECT_EQ(gtfs_category(20260606, {}), DayType::saturday);
  EXPECT_EQ(gtfs_category(20260607, {}), DayType::holiday);
  EXPECT_EQ(gtfs_category(20260601, {20260601}), DayType::holiday);
  // A public holiday on a Saturday is a holiday.
  EXPECT_EQ(gtfs_category(20260606, {20260606}), DayType::holiday);
}

TEST(GtfsModalSchedule, MostFrequentThenSmallest) {
  EXPECT_EQ(modal_schedule({}), DepartureList{});
  EXPECT_EQ(modal_schedule({{1, 2}, {3}, {1, 2}}), (DepartureList{1, 2}));
  // Ties: the earlier first differing minute wins; a prefix is smaller; empty beats all.
  EXPECT_EQ(modal_schedule({{5}, {4, 9}}), (DepartureList{4, 9}));
  EXPECT_EQ(modal_schedule({{4, 9}, {4}}), (DepartureList{4}));
  EXPECT_EQ(modal_schedule({{600}, {}, {600}, {}}), DepartureList{});
}

TEST(GtfsExtraction, OneServiceEveryDayGivesThreeEqualListsAndNoExceptions) {
  Feed feed;
  feed.trip("T2", "ALL", "09:00:00").trip("T1", "ALL", "8:00:00").trip("T3", "ALL", "09:00");
  const RouteData data = extract(feed);
  EXPECT_EQ(data.weekday, (DepartureList{480, 540}));
  EXPECT_EQ(data.saturday, data.weekday);
  EXPECT_EQ(data.holiday, data.weekday);
  EXPECT_TRUE(data.exceptions.empty());
  EXPECT_TRUE(data.special_profiles.empty());
  EXPECT_EQ(data.validity_start, kMonday);
  EXPECT_EQ(data.validity_end, 20260614);
  EXPECT_EQ(data.provider_mask, PROVIDER_GTFS);
  EXPECT_EQ(data.mode, MODE_BUS);
  EXPECT_EQ(data.operator_name, "Operator");
  EXPECT_EQ(data.line, "Line");
  EXPECT_EQ(data.station, "Station");
  EXPECT_EQ(data.direction, "Direction");
  EXPECT_EQ(data.source, "GTFS");
  EXPECT_EQ(data.policy_flags, POLICY_PERSONAL_ONLY);
  EXPECT_TRUE(data.warnings.empty());
}

TEST(GtfsExtraction, WeekdayHolidayBecomesAnExceptionWithTheWeekdayList) {
  Feed feed;
  feed.trip("T1", "WK", "08:00:00").trip("T2", "SU", "10:00:00");
  const RouteData data = extract(feed, kMonday, 20260614, {20260603});
  EXPECT_EQ(data.weekday, DepartureList{480});
  EXPECT_EQ(data.saturday, DepartureList{480});
  EXPECT_EQ(data.holiday, DepartureList{600});
  ASSERT_EQ(data.special_profiles.size(), 1u);
  EXPECT_EQ(data.special_profiles[0], DepartureList{480});
  EXPECT_EQ(data.exceptions, (std::vector<ExceptionEntry>{{20260603, 1}}));
}

TEST(GtfsExtraction, RemovedAndAddedDates) {
  Feed feed;
  feed.trip("T1", "WK", "08:00:00").trip("T2", "SU", "10:00:00");
  feed.set("calendar_dates.txt",
           "service_id,date,exception_type\n"
           "WK,20260602,2\n"  // Tuesday without service
           "SU,20260609,1\n"  // Tuesday with the Sunday service added
           "WK,20260609,2\n"
           "SU,20260610,1\n"  // Wednesday with both
           "OTHER,20260101,1\n");
  const RouteData data = extract(feed);
  EXPECT_EQ(data.weekday, DepartureList{480});
  EXPECT_EQ(data.special_profiles, (std::vector<DepartureList>{{600}, {480, 600}}));
  EXPECT_EQ(data.exceptions, (std::vector<ExceptionEntry>{{20260602, 0}, {20260609, 1}, {20260610, 2}}));
}

TEST(GtfsExtraction, ServiceKnownOnlyByAddedDates) {
  Feed feed;
  feed.set("calendar.txt", "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n");
  feed.set("calendar_dates.txt",
           "service_id,date,exception_type\nX,20260605,1\nX,20260603,1\nX,20260610,1\nX,20260604,1\n");
  feed.trip("T1", "X", "07:00:00");
  const RouteData data = extract(feed);
  EXPECT_EQ(data.validity_start, 20260603);
  EXPECT_EQ(data.validity_end, 20260610);
  // Wed 3 to Wed 10: four weekdays with service, Monday and Tuesday without; no weekend service.
  EXPECT_EQ(data.weekday, DepartureList{420});
  EXPECT_EQ(data.saturday, DepartureList{});
  EXPECT_EQ(data.holiday, DepartureList{});
  EXPECT_EQ(data.exceptions, (std::vector<ExceptionEntry>{{20260608, 0}, {20260609, 0}}));
}

TEST(GtfsExtraction, PickupTypesDirectionsAndTimes) {
  Feed feed;
  feed.trip("T1", "ALL", "06:00:00", "0", "R1", "0")
      .trip("T2", "ALL", "06:10:00", "0", "R1", "1")
      .trip("T3", "ALL", "06:20:00", "0", "R1", "2")
      .trip("T4", "ALL", "06:30:00", "0", "R1", "3")
      .trip("T5", "ALL", "24:30:00", "1", "R1", "")
      .trip("T6", "ALL", "07:00:00", "", "R1", "")
      .trip("T7", "ALL", "05:00:00", "0", "R2", "");
  EXPECT_EQ(extract(feed).weekday, (DepartureList{360, 380, 390, 420, 1470}));
  EXPECT_EQ(extract(feed, kMonday, 20260614, {}, "0").weekday, (DepartureList{360, 380, 390}));
  EXPECT_EQ(extract(feed, kMonday, 20260614, {}, "1").weekday, (DepartureList{1470}));

  const std::vector<std::pair<std::string, std::string>> bad = {
      {"4", "V: stop_times.txt row 2 has invalid pickup_type"},
      {" 0", "V: stop_times.txt row 2 has invalid pickup_type"},
  };
  for (const auto& [pickup, expected] : bad) {
    Feed broken;
    broken.trip("T1", "ALL", "06:00:00", "0", "R1", pickup);
    EXPECT_EQ(extract_failure(broken), expected);
  }
  for (const std::string time : {"08:15:30", "30:00:00", ""}) {
    Feed broken;
    broken.trip("T1", "ALL", time);
    EXPECT_EQ(extract_failure(broken).rfind("V: stop_times.txt row 2 departure_time ", 0), 0u) << time;
  }
  // Rows of other routes or stops are never examined.
  Feed other;
  other.trip("T1", "ALL", "06:00:00").trip("T2", "ALL", "99:99", "0", "R2", "9");
  EXPECT_EQ(extract(other).weekday, DepartureList{360});
}

TEST(GtfsExtraction, FrequenciesOnlyMatterForMatchingTrips) {
  Feed feed;
  feed.trip("T1", "ALL", "06:00:00").trip("T2", "ALL", "06:00:00", "0", "R2");
  feed.set("frequencies.txt", "trip_id,start_time,end_time,headway_secs\nT2,06:00:00,09:00:00,600\n");
  EXPECT_EQ(extract(feed).weekday, DepartureList{360});
  feed.set("frequencies.txt", "trip_id,start_time,end_time,headway_secs\nT1,06:00:00,09:00:00,600\n");
  EXPECT_EQ(extract_failure(feed), "V: frequencies.txt is not supported for matching trips");
}

TEST(GtfsExtraction, WindowFollowsCalendarsFeedInfoAndCoverage) {
  Feed feed;
  feed.set("calendar.txt",
           "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
           "S,1,1,1,1,1,1,1,20260401,20260930\n");
  feed.trip("T1", "S", "06:00:00");
  RouteData data = extract(feed, 20260101, 20261231);
  EXPECT_EQ(data.validity_start, 20260401);
  EXPECT_EQ(data.validity_end, 20260930);

  feed.set("feed_info.txt", "feed_publisher_name,feed_start_date,feed_end_date\nX,20260301,20260815\n");
  data = extract(feed, 20260101, 20261231);
  EXPECT_EQ(data.validity_start, 20260401);
  EXPECT_EQ(data.validity_end, 20260815);

  EXPECT_EQ(extract_failure(feed, 20261001, 20261231), "P: GTFS feed does not overlap holiday coverage");

  const std::vector<std::pair<std::string, std::string>> infos = {
      {"feed_publisher_name,feed_start_date,feed_end_date\nX,,\n", "accepted"},
      {"feed_publisher_name\nX\n", "accepted"},
      {"feed_publisher_name,feed_start_date\nX,20260101\n", "V: feed_info dates must be supplied together"},
      {"feed_publisher_name,feed_start_date,feed_end_date\nX,,20260101\n",
       "V: feed_info dates must be supplied together"},
      {"feed_publisher_name,feed_start_date,feed_end_date\nX,2026-01-01,20260101\n",
       "V: feed_start_date must be YYYYMMDD"},
      {"feed_publisher_name,feed_start_date,feed_end_date\nX,20260101,20261301\n",
       "V: feed_end_date is not a valid date"},
      {"feed_publisher_name,feed_start_date,feed_end_date\nX,20260501,20260401\n", "V: feed_info has reversed dates"},
  };
  for (const auto& [info, expected] : infos) {
    feed.set("feed_info.txt", info);
    EXPECT_EQ(extract_failure(feed, 20260101, 20261231), expected) << info;
  }
}

TEST(GtfsExtraction, ValidatesEveryCalendarRow) {
  const std::string header =
      "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n";
  const std::string good = "ALL,1,1,1,1,1,1,1,20260101,20261231\n";
  const std::vector<std::pair<std::string, std::string>> calendars = {
      {good + ",1,1,1,1,1,1,1,20260101,20261231\n", "V: calendar.txt has an empty or duplicate service_id"},
      {good + good, "V: calendar.txt has an empty or duplicate service_id"},
      {good + "X,1,1,1,1,1,1,2,20260101,20261231\n", "V: calendar.txt row 3 has invalid sunday"},
      {good + "X,1,yes,1,1,1,1,2,20260101,20261231\n", "V: calendar.txt row 3 has invalid tuesday"},
      {good + "X,1,1,1,1,1,1,1,2026010,20261231\n", "V: calendar start_date must be YYYYMMDD"},
      {good + "X,1,1,1,1,1,1,1,20260101,20260231\n", "V: calendar end_date is not a valid date"},
      {good + "X,1,1,1,1,1,1,1,20260102,20260101\n", "V: calendar.txt has reversed dates"},
  };
  for (const auto& [rows, expected] : calendars) {
    Feed feed;
    feed.set("calendar.txt", header + rows).trip("T1", "ALL", "06:00:00");
    EXPECT_EQ(extract_failure(feed), expected) << rows;
  }
  const std::vector<std::pair<std::string, std::string>> overrides = {
      {"X,20260101,1\n,20260102,1\n", "V: calendar_dates.txt row 3 has no service_id"},
      {"X,2026-01-01,1\n", "V: calendar_dates date must be YYYYMMDD"},
      {"X,20260101,3\n", "V: calendar_dates.txt row 2 has invalid exception_type"},
      {"X,20260101,1\nX,20260101,1\n", "V: calendar_dates.txt has duplicate service/date"},
  };
  for (const auto& [rows, expected] : overrides) {
    Feed feed;
    feed.set("calendar_dates.txt", "service_id,date,exception_type\n" + rows).trip("T1", "ALL", "06:00:00");
    EXPECT_EQ(extract_failure(feed), expected) << rows;
  }
}

TEST(GtfsExtraction, ReportsRoutesThatCannotBeServed) {
  {
    Feed feed;
    feed.trip("T1", "ALL", "06:00:00");
    RouteConfig route = route_config();
    route.line_id = "NOPE";
    EXPECT_EQ(failure([&] { route_data_from_gtfs(feed.build(), route, kMonday, 20260614, {}); }),
              "P: GTFS route_id was not found: NOPE");
    route = route_config();
    route.station_id = "S9";
    EXPECT_EQ(failure([&] { route_data_from_gtfs(feed.build(), route, kMonday, 20260614, {}); }),
              "P: GTFS stop_id was not found: S9");
  }
  {
    Feed feed;
    feed.trip("T1", "ALL", "06:00:00", "");
    EXPECT_EQ(extract_failure(feed, kMonday, 20260614, "0"), "P: GTFS returned no matching trips");
    feed.trip("T2", "ALL", "06:00:00", "1", "R1", "1");
    EXPECT_EQ(extract_failure(feed, kMonday, 20260614, "1"), "P: GTFS returned no boardable departure at the stop");
  }
  {
    Feed feed;
    feed.trip("T1", "NOCAL", "06:00:00");
    EXPECT_EQ(extract_failure(feed), "P: GTFS matching trips have no active service calendar");
  }
  {
    // A service that runs on no day at all.
    Feed feed;
    feed.set("calendar.txt",
             "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
             "NONE,0,0,0,0,0,0,0,20260101,20261231\n");
    feed.trip("T1", "NONE", "06:00:00");
    EXPECT_EQ(extract_failure(feed), "P: GTFS produced no regular timetable");
  }
  {
    // Core validation comes before the route lookup.
    Feed feed;
    feed.trip("T1", "ALL", "06:00:00");
    feed.stop_times += "T9,S1,06:00:00,\n";
    RouteConfig route = route_config();
    route.line_id = "NOPE";
    EXPECT_EQ(failure([&] { route_data_from_gtfs(feed.build(), route, kMonday, 20260614, {}); }),
              "V: stop_times.txt row 4 references unknown trip");
  }
}

TEST(GtfsExtraction, LimitsOnProfilesExceptionsAndDepartures) {
  {
    // Nine distinct irregular days in a weekday-regular fortnight.
    Feed feed;
    feed.trip("T0", "WK", "05:00:00");
    std::string dates = "service_id,date,exception_type\n";
    for (int i = 0; i < 9; ++i) {
      const std::string service = "X" + std::to_string(i);
      feed.trip("E" + std::to_string(i), service, "1" + std::to_string(i) + ":00:00");
      dates += service + "," + std::to_string(20260601 + i) + ",1\n";
    }
    feed.set("calendar_dates.txt", dates);
    EXPECT_EQ(extract_failure(feed, kMonday, 20260630), "V: GTFS needs too many special timetable profiles");
    // Eight are fine.
    feed.set("calendar_dates.txt", dates.substr(0, dates.rfind("X8")));
    EXPECT_EQ(extract(feed, kMonday, 20260630).special_profiles.size(), 8u);
  }
  {
    // A weekday service with 97 weekdays removed: the regular list stays, each removal is an
    // exception, and one more than the limit fails although the run may trim them later.
    Feed feed;
    feed.set("calendar.txt",
             "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
             "WD,1,1,1,1,1,0,0,20260101,20261231\n");
    feed.trip("T1", "WD", "06:00:00");
    const auto removals = [](int count) {
      std::string dates = "service_id,date,exception_type\n";
      int removed = 0;
      for (int day = 0; removed < count; ++day) {
        const auto date = std::chrono::sys_days{std::chrono::year{2026} / 1 / 5} + std::chrono::days{day};
        const std::chrono::weekday weekday{date};
        if (weekday == std::chrono::Saturday || weekday == std::chrono::Sunday) continue;
        const std::chrono::year_month_day ymd{date};
        dates += "WD," +
                 std::to_string(int(ymd.year()) * 10000 + int(unsigned(ymd.month())) * 100 + int(unsigned(ymd.day()))) +
                 ",2\n";
        ++removed;
      }
      return dates;
    };
    feed.set("calendar_dates.txt", removals(96));
    EXPECT_EQ(extract(feed, 20260101, 20261231).exceptions.size(), 96u);
    feed.set("calendar_dates.txt", removals(97));
    EXPECT_EQ(extract_failure(feed, 20260101, 20261231), "V: GTFS has too many exception dates");
  }
  {
    Feed feed;
    for (int i = 0; i < 385; ++i) {
      feed.trip("T" + std::to_string(i), "ALL",
                std::to_string(i / 60) + ":" + (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + ":00");
    }
    EXPECT_EQ(extract_failure(feed).rfind("V: GTFS service ALL ", 0), 0u);
  }
}

}  // namespace
}  // namespace kivanto::gtfs
