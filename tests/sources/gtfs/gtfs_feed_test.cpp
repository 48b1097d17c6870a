#include "sources/gtfs/gtfs_feed.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "support/zip_writer.hpp"

namespace kivanto::gtfs {
namespace {

// Rows as column-name maps, to compare small tables by name.
std::vector<std::map<std::string, std::string>> table_rows(const GtfsTable& table) {
  std::vector<std::map<std::string, std::string>> rows;
  table.for_each_row([&](const RowView& row) {
    std::map<std::string, std::string> values;
    for (std::size_t i = 0; i < table.header().size(); ++i) values.emplace(table.header()[i], std::string(row[i]));
    rows.push_back(std::move(values));
  });
  return rows;
}

using detail::gtfs_date;
using detail::gtfs_unique_rows;
using detail::parse_gtfs_feed;
using detail::parse_gtfs_table;
using detail::validate_gtfs_core;

using Tables = std::vector<std::pair<std::string, std::string>>;

std::string zip_of(const Tables& tables) {
  std::vector<testing::ZipWriterEntry> entries;
  for (const auto& [name, data] : tables) {
    testing::ZipWriterEntry e;
    e.name = name;
    e.data = data;
    entries.push_back(std::move(e));
  }
  return testing::make_zip(entries);
}

Tables minimal_feed() {
  return {
      {"agency.txt", "agency_id,agency_name\nA,Agency\n"},
      {"routes.txt", "route_id,agency_id,route_type,route_short_name\nR1,A,3,1\n"},
      {"stops.txt", "stop_id,stop_name\nS1,First\nS2,Second\n"},
      {"trips.txt", "route_id,service_id,trip_id,direction_id\nR1,WK,T1,0\n"},
      {"stop_times.txt", "trip_id,stop_id,departure_time\nT1,S1,08:00:00\nT1,S2,08:10:00\n"},
      {"calendar.txt",
       "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
       "WK,1,1,1,1,1,0,0,20260101,20261231\n"},
  };
}

Tables with(Tables tables, const std::string& name, const std::string& data) {
  for (auto& [n, d] : tables) {
    if (n == name) {
      d = data;
      return tables;
    }
  }
  tables.emplace_back(name, data);
  return tables;
}

Tables without(Tables tables, const std::string& name) {
  std::erase_if(tables, [&](const auto& t) { return t.first == name; });
  return tables;
}

template <class F>
std::string message_of(F&& action) {
  try {
    action();
  } catch (const ValidationError& error) {
    return error.what();
  }
  return "accepted";
}

// The message of a table read in one pass; read in stretches it must be the same.
std::string table_message(const std::string& name, const std::string& data) {
  const std::string one_pass = message_of([&] { parse_gtfs_table(name, data, detail::TableReading::one_pass); });
  const std::string stretched = message_of([&] { parse_gtfs_table(name, data, detail::TableReading::in_stretches); });
  EXPECT_EQ(stretched, one_pass) << "read in stretches: " << data.substr(0, 200);
  return one_pass;
}

std::string core_message(const Tables& tables) {
  return message_of([&] { validate_gtfs_core(parse_gtfs_feed(zip_of(tables))); });
}

// The message of the whole archive read at once (tables inflated and read together).
std::string validated_message(const Tables& tables) {
  return message_of([&] {
    GtfsFeed feed;
    StopsOfRows stop_of_row;
    detail::read_validated_feed(zip_of(tables), feed, stop_of_row);
  });
}

TEST(GtfsTable, ReadsRowsExactlyAsWritten) {
  for (const auto reading : {detail::TableReading::one_pass, detail::TableReading::in_stretches}) {
    SCOPED_TRACE(reading == detail::TableReading::one_pass ? "one pass" : "in stretches");
    const GtfsTable table = parse_gtfs_table("stops.txt",
                                             "\xEF\xBB\xBFstop_id,stop_name,stop_desc\r\n"
                                             "1, spaced ,\"quoted, with comma\"\r\n"
                                             ",,\r\n"
                                             "\"2\",\"multi\nline\",\"say \"\"hi\"\"\"\r"
                                             "3,\xe6\x9d\xb1\xe4\xba\xac,\"\"\r\n",
                                             reading);
    EXPECT_EQ(table.header(), (std::vector<std::string>{"stop_id", "stop_name", "stop_desc"}));
    const auto rows = table_rows(table);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("stop_name"), " spaced ");
    EXPECT_EQ(rows[0].at("stop_desc"), "quoted, with comma");
    EXPECT_EQ(rows[1].at("stop_id"), "2");
    EXPECT_EQ(rows[1].at("stop_name"), "multi\nline");
    EXPECT_EQ(rows[1].at("stop_desc"), "say \"hi\"");
    EXPECT_EQ(rows[2].at("stop_name"), "\xe6\x9d\xb1\xe4\xba\xac");
    // Random access reads the same rows back from their offsets.
    EXPECT_EQ(table.record(1).get("stop_desc"), "say \"hi\"");
    EXPECT_EQ(table.record(2).get("stop_id"), "3");
    EXPECT_EQ(table.record(0).get("no_such_column"), "");
    // Row numbers leave the skipped all-empty record out.
    std::vector<std::size_t> numbers;
    table.for_each_row([&](const RowView& row) { numbers.push_back(row.number()); });
    EXPECT_EQ(numbers, (std::vector<std::size_t>{2, 3, 4}));
  }
}

TEST(GtfsTable, RefusesMalformedTablesWithTheirMessages) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"stops.txt", "stop_id,stop_name\n1,\xff\n", "stops.txt is not UTF-8"},
      {"stops.txt", "", "stops.txt is empty"},
      {"stops.txt", "\xEF\xBB\xBF", "stops.txt is empty"},
      {"stops.txt", "\nstop_id,stop_name\n", "stops.txt has an invalid header"},
      {"stops.txt", "stop_id,,stop_name\n", "stops.txt has an invalid header"},
      {"stops.txt", std::string("stop_id,stop_name,x\0y\n", 22), "stops.txt has an invalid header"},
      {"stops.txt", "stop_id,stop_name,Stop_ID\n", "stops.txt has duplicate columns"},
      {"stops.txt", "stop_name, stop_id\n", "stops.txt is missing column(s): stop_id"},
      {"calendar.txt", "service_id,monday,sunday,end_date\n",
       "calendar.txt is missing column(s): tuesday, wednesday, thursday, friday, saturday, start_date"},
      {"stops.txt", "stop_id,stop_name\n1,A\n\n2,B\n", "stops.txt row 3 has an invalid shape"},
      {"stops.txt", "stop_id,stop_name\n1,A\n\n", "stops.txt row 3 has an invalid shape"},
      {"stops.txt", "stop_id,stop_name\n,\n1\n", "stops.txt row 3 has an invalid shape"},
      {"stops.txt", "stop_id,stop_name\n1,A,x\n", "stops.txt row 2 has an invalid shape"},
      {"stops.txt", std::string("stop_id,stop_name\n1,A\n2,B\0\n", 27), "stops.txt row 3 contains NUL"},
      {"stops.txt", "stop_id,stop_name\n1,A\"b\n", "stops.txt row 2 is not valid CSV: quote inside an unquoted field"},
      {"stops.txt", "stop_id,stop_name\n1,\"open\n", "stops.txt row 2 is not valid CSV: quoted field is not closed"},
      // The header comes first: a later malformed record is not reached.
      {"stops.txt", "stop_id\n1,\"open\n", "stops.txt is missing column(s): stop_name"},
      {"feed_info.txt", "feed_publisher_name\nX\n", "accepted"},
      {"stops.txt", "stop_id,stop_name\n1,A\n", "accepted"},
      {"stops.txt", "stop_id,stop_name", "accepted"},
  };
  for (const auto& [name, data, expected] : cases) {
    EXPECT_EQ(table_message(name, data), expected) << data;
  }
}

// A table large enough to be read in stretches on several threads: quoted fields holding line
// breaks, commas and doubled quotes, and skipped all-empty records, so that a cut in the wrong
// place would shift or split rows.
struct LargeStops {
  std::string text = "\xEF\xBB\xBFstop_id,stop_name,stop_desc\n";
  std::vector<std::string> names;  // per row, as read back
  std::size_t records = 1;         // records so far, the header included
};

LargeStops large_stops(std::size_t rows) {
  LargeStops stops;
  for (std::size_t i = 0; i < rows; ++i) {
    std::string name;
    if (i % 3 == 0) {
      stops.text += "S" + std::to_string(i) + ",\"line\none, \"\"" + std::to_string(i) + "\"\"\",d\n";
      name = "line\none, \"" + std::to_string(i) + "\"";
    } else {
      stops.text += "S" + std::to_string(i) + ",Stop " + std::to_string(i) + ",\"\"\r\n";
      name = "Stop " + std::to_string(i);
    }
    stops.names.push_back(std::move(name));
    ++stops.records;
    if (i % 1000 == 999) {
      stops.text += ",,\n";
      ++stops.records;
    }
  }
  return stops;
}

TEST(GtfsTable, LargeTablesReadInStretchesAsInOnePass) {
  const LargeStops stops = large_stops(380000);
  ASSERT_GT(stops.text.size(), std::size_t{9} << 20);
  const GtfsTable table = parse_gtfs_table("stops.txt", stops.text);
  ASSERT_EQ(table.size(), stops.names.size());
  for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{999}, std::size_t{1000}, std::size_t{131071},
                              std::size_t{131072}, std::size_t{200000}, stops.names.size() - 1}) {
    EXPECT_EQ(table.record(i).get("stop_name"), stops.names[i]) << i;
    EXPECT_EQ(table.record(i).get("stop_id"), "S" + std::to_string(i)) << i;
  }
  std::size_t seen = 0;
  bool in_order = true;
  table.for_each_row([&](const RowView& row) {
    in_order = in_order && row[1] == stops.names[seen];
    ++seen;
  });
  EXPECT_EQ(seen, stops.names.size());
  EXPECT_TRUE(in_order);

  // A fault late in the table is named with its own row, as one pass names it.
  const std::string row = std::to_string(stops.records + 1);
  const std::vector<std::pair<std::string, std::string>> faults = {
      {"S,\"open\n", "stops.txt row " + row + " is not valid CSV: quoted field is not closed"},
      {"S,a\"b,c\nS2,x,y\n", "stops.txt row " + row + " is not valid CSV: quote inside an unquoted field"},
      {"S,a\nS2,x,y\n", "stops.txt row " + row + " has an invalid shape"},
      {std::string("S,a,\0\n", 6), "stops.txt row " + row + " contains NUL"},
      {"S,\xff,c\n", "stops.txt is not UTF-8"},
  };
  for (const auto& [tail, expected] : faults) {
    EXPECT_EQ(table_message("stops.txt", stops.text + tail), expected) << expected;
  }
  // Records ended by a lone CR count as records too.
  std::string bare_cr = stops.text;
  for (int i = 0; i < 5000; ++i) bare_cr += "C" + std::to_string(i) + ",a,b\r";
  const GtfsTable with_cr = parse_gtfs_table("stops.txt", bare_cr);
  ASSERT_EQ(with_cr.size(), stops.names.size() + 5000);
  EXPECT_EQ(with_cr.record(with_cr.size() - 1).get("stop_id"), "C4999");

  // A stray quote early on throws every later cut off; the fault is still the first one.
  std::string early = stops.text;
  early.insert(early.find("S5,") + 3, "x\"");
  EXPECT_EQ(table_message("stops.txt", early), "stops.txt row 7 is not valid CSV: quote inside an unquoted field");
}

TEST(GtfsCore, LargeStopTimesJudgedInSlicesAsInOnePass) {
  std::string stops = "stop_id,stop_name\n";
  for (int i = 0; i < 50; ++i) stops += "S" + std::to_string(i) + ",Stop\n";
  std::string trips = "route_id,service_id,trip_id,direction_id\n";
  for (int i = 0; i < 1000; ++i) trips += "R1,WK,T" + std::to_string(i) + ",0\n";
  std::string stop_times = "trip_id,stop_id,departure_time\n";
  constexpr int kRows = 150000;
  for (int i = 0; i < kRows; ++i) {
    stop_times += "T" + std::to_string(i / 150) + ",S" + std::to_string(i % 50) + ",08:00:00\n";
  }
  const Tables tables =
      with(with(with(minimal_feed(), "stops.txt", stops), "trips.txt", trips), "stop_times.txt", stop_times);
  const GtfsFeed feed = parse_gtfs_feed(zip_of(tables));
  std::vector<std::uint32_t> visited;
  validate_gtfs_core(
      feed, [&](const GtfsCore&, const RowView&, std::uint32_t, std::uint32_t stop) { visited.push_back(stop); });
  StopsOfRows sliced;
  validate_gtfs_core(feed, sliced);
  std::vector<std::uint32_t> sliced_stops;
  for (std::size_t row = 0; row < sliced.size(); ++row) sliced_stops.push_back(sliced[row]);
  EXPECT_EQ(sliced_stops, visited);

  // Faults in several slices: the first in file order is told.
  std::string broken = stop_times;
  broken += "T1,S99,08:00:00\n";
  const std::size_t middle = broken.find("\nT500,") + 1;
  broken.insert(middle, "T9999,S1,08:00:00\n");
  const std::string late = std::to_string(kRows / 2 + 2);
  StopsOfRows ignored;
  EXPECT_EQ(
      message_of([&] { validate_gtfs_core(parse_gtfs_feed(zip_of(with(tables, "stop_times.txt", broken))), ignored); }),
      "stop_times.txt row " + late + " references unknown trip");
}

TEST(GtfsFeed, ChecksPresenceThenReadsTablesInArchiveOrder) {
  EXPECT_EQ(message_of([] { parse_gtfs_feed(zip_of(without(minimal_feed(), "routes.txt"))); }),
            "GTFS ZIP is missing routes.txt");
  EXPECT_EQ(
      message_of([] { parse_gtfs_feed(zip_of(without(without(minimal_feed(), "stop_times.txt"), "agency.txt"))); }),
      "GTFS ZIP is missing agency.txt");
  EXPECT_EQ(message_of([] { parse_gtfs_feed(zip_of(without(minimal_feed(), "calendar.txt"))); }),
            "GTFS ZIP needs calendar.txt or calendar_dates.txt");
  const Tables dates_only = with(without(minimal_feed(), "calendar.txt"), "calendar_dates.txt",
                                 "service_id,date,exception_type\nWK,20260105,1\n");
  EXPECT_EQ(message_of([&] { parse_gtfs_feed(zip_of(dates_only)); }), "accepted");

  // Two broken tables: the earlier one in the archive is named.
  Tables broken = with(minimal_feed(), "stops.txt", "stop_id\n");
  broken = with(broken, "trips.txt", "trip_id\n");
  EXPECT_EQ(message_of([&] { parse_gtfs_feed(zip_of(broken)); }), "stops.txt is missing column(s): stop_name");

  const GtfsFeed feed = parse_gtfs_feed(zip_of(with(minimal_feed(), "feed/shapes.txt", "junk")));
  std::vector<std::string> names;
  for (const GtfsTable& table : feed.tables) names.push_back(table.name());
  EXPECT_EQ(names, (std::vector<std::string>{"agency.txt", "routes.txt", "stops.txt", "trips.txt", "stop_times.txt",
                                             "calendar.txt"}));
  EXPECT_EQ(feed.find("frequencies.txt"), nullptr);
}

TEST(GtfsFeed, KeysRowsUniquely) {
  const GtfsTable table =
      parse_gtfs_table("trips.txt", "route_id,service_id,trip_id\nR,S,T1\n,,\nR,S,\"T\"\"2\"\nR,S,T3\n");
  const KeyedRows keyed = gtfs_unique_rows(table, "trip_id", "trips.txt");
  EXPECT_EQ(keyed.keys, (std::vector<std::string_view>{"T1", "T\"2", "T3"}));
  EXPECT_EQ(keyed.find("T\"2"), 1u);
  EXPECT_FALSE(keyed.find("T2").has_value());

  const GtfsTable empty_key = parse_gtfs_table("trips.txt", "route_id,service_id,trip_id\n,,\nR,S,T1\nR,S,\n");
  EXPECT_EQ(message_of([&] { gtfs_unique_rows(empty_key, "trip_id", "trips.txt"); }),
            "trips.txt row 3 has an empty trip_id");
  const GtfsTable duplicate = parse_gtfs_table("trips.txt", "route_id,service_id,trip_id\nR,S,T1\nR,S,T1\n");
  EXPECT_EQ(message_of([&] { gtfs_unique_rows(duplicate, "trip_id", "trips.txt"); }),
            "trips.txt has duplicate trip_id T1");
}

TEST(GtfsFeed, ReadsDates) {
  EXPECT_EQ(gtfs_date("20260228", "d"), 20260228);
  EXPECT_EQ(gtfs_date("20240229", "d"), 20240229);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"20260229", "d is not a valid date"},
      {"20260230", "d is not a valid date"},
      {"20261301", "d is not a valid date"},
      {"00000101", "d is not a valid date"},
      {"20260100", "d is not a valid date"},
      {"2026-01-01", "d must be YYYYMMDD"},
      {"2026011", "d must be YYYYMMDD"},
      {" 20260101", "d must be YYYYMMDD"},
      {"", "d must be YYYYMMDD"},
      {"+2026010", "d must be YYYYMMDD"},
      // Full-width digits are not GTFS dates.
      {"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x96\xef\xbc\x90\xef\xbc\x91\xef\xbc\x90\xef\xbc\x91",
       "d must be YYYYMMDD"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(message_of([&] { gtfs_date(value, "d"); }), expected) << value;
  }
}

TEST(GtfsCore, AcceptsAConsistentFeedAndReturnsItsKeys) {
  const GtfsFeed feed = parse_gtfs_feed(zip_of(minimal_feed()));
  std::vector<std::pair<std::size_t, std::uint32_t>> visited;
  const GtfsCore core =
      validate_gtfs_core(feed, [&](const GtfsCore&, const RowView& row, std::uint32_t trip, std::uint32_t stop) {
        EXPECT_EQ(trip, 0u);
        visited.emplace_back(row.number(), stop);
      });
  EXPECT_EQ(core.routes.keys, (std::vector<std::string_view>{"R1"}));
  EXPECT_EQ(core.stops.keys, (std::vector<std::string_view>{"S1", "S2"}));
  EXPECT_EQ(core.trips.keys, (std::vector<std::string_view>{"T1"}));
  EXPECT_EQ(core.trip_service, (std::vector<std::string_view>{"WK"}));
  EXPECT_EQ(core.trip_direction, (std::vector<std::string_view>{"0"}));
  EXPECT_EQ(visited, (std::vector<std::pair<std::size_t, std::uint32_t>>{{2, 0}, {3, 1}}));
}

TEST(GtfsCore, RefusesBrokenReferencesInOrder) {
  const Tables base = minimal_feed();
  const std::string routes_header = "route_id,agency_id,route_type\n";
  const std::string trips_header = "route_id,service_id,trip_id,direction_id\n";
  const std::vector<std::pair<Tables, std::string>> cases = {
      {with(base, "agency.txt", "agency_name\n"), "agency.txt contains no agency"},
      {with(base, "agency.txt", "agency_id,agency_name\n,\n"), "agency.txt contains no agency"},
      {with(base, "agency.txt", "agency_id,agency_name\nA,X\nB,\n"), "agency.txt row 3 has no agency_name"},
      {with(base, "agency.txt", "agency_id,agency_name\nA,X\nA,Y\n"), "agency.txt has duplicate agency_id"},
      {with(with(base, "agency.txt", "agency_id,agency_name\n,X\n,Y\n"), "routes.txt", routes_header + "R1,,3\n"),
       "accepted"},
      // Without any agency_id in agency.txt, a route may name any agency.
      {with(with(base, "agency.txt", "agency_name\nX\n"), "routes.txt", routes_header + "R1,ZZ,3\n"), "accepted"},
      {with(base, "routes.txt", routes_header + "R1,ZZ,3\n"), "route R1 references unknown agency"},
      {with(base, "routes.txt", routes_header + "R1,A,-1\n"), "route R1 has invalid route_type"},
      {with(base, "routes.txt", routes_header + "R1,A,bus\n"), "route R1 has invalid route_type"},
      {with(base, "routes.txt", routes_header + "R1,A,\n"), "route R1 has invalid route_type"},
      {with(base, "routes.txt", routes_header + "R1,A,3.0\n"), "route R1 has invalid route_type"},
      {with(base, "routes.txt", routes_header + "R1,A, 3 \n"), "accepted"},
      {with(base, "routes.txt", routes_header + "R1,A,1700\n"), "accepted"},
      // Keys are all checked before any other route, stop or trip rule.
      {with(with(base, "routes.txt", routes_header + "R1,A,x\n"), "trips.txt", trips_header + "R1,WK,T1,\nR1,WK,T1,\n"),
       "trips.txt has duplicate trip_id T1"},
      {with(base, "routes.txt", routes_header + "R1,A,3\nR1,A,3\n"), "routes.txt has duplicate route_id R1"},
      {with(base, "stops.txt", "stop_id,stop_name\nS1,A\n,B\n"), "stops.txt row 3 has an empty stop_id"},
      {with(base, "stops.txt", "stop_id,stop_name\nS1,A\nS2,\n"), "stop S2 has no stop_name"},
      {with(base, "trips.txt", trips_header + "R9,WK,T1,0\n"), "trip T1 has an invalid route or service"},
      {with(base, "trips.txt", trips_header + "R1,,T1,0\n"), "trip T1 has an invalid route or service"},
      {with(base, "trips.txt", trips_header + "R1,WK,T1,2\n"), "trip T1 has invalid direction_id"},
      {with(base, "trips.txt", trips_header + "R1,WK,T1, 0\n"), "trip T1 has invalid direction_id"},
      {with(base, "stop_times.txt", "trip_id,stop_id,departure_time\nT1,S1,08:00:00\n,,\nT9,S1,x\n"),
       "stop_times.txt row 3 references unknown trip"},
      {with(base, "stop_times.txt", "trip_id,stop_id,departure_time\nT1,S1,08:00:00\nT1,S9,x\n"),
       "stop_times.txt row 3 references unknown stop"},
  };
  for (const auto& [tables, expected] : cases) {
    EXPECT_EQ(core_message(tables), expected) << expected;
    EXPECT_EQ(validated_message(tables), expected) << "read at once: " << expected;
  }
}

// The quick reading of a whole archive against tables read one after the other and validated
// afterwards: the same tables, core and stop index, or the same first fault.
TEST(GtfsFeed, ReadingAtOnceAgreesWithReadingInTurn) {
  std::string stops = "stop_id,stop_name\n";
  for (int i = 0; i < 50; ++i) stops += "S" + std::to_string(i) + ",Stop\n";
  std::string trips = "route_id,service_id,trip_id,direction_id\n";
  for (int i = 0; i < 2000; ++i) trips += "R1,WK,T" + std::to_string(i) + ",0\n";
  // Large enough to be read in stretches, with quoted fields, doubled quotes and all-empty records.
  std::string stop_times = "trip_id,stop_id,departure_time,stop_headsign\n";
  constexpr int kRows = 300000;
  for (int i = 0; i < kRows; ++i) {
    const std::string trip = i % 7 == 0 ? "\"T" + std::to_string(i / 150) + "\"" : "T" + std::to_string(i / 150);
    stop_times += trip + ",S" + std::to_string(i % 50) + ",08:00:00," +
                  (i % 5 == 0 ? "\"Via \"\"Central\"\"\"" : "Towards the terminal") + "\n";
    if (i % 9999 == 0) stop_times += ",,,\n";
  }
  ASSERT_GT(stop_times.size(), std::size_t{8} << 20);
  const Tables tables =
      with(with(with(minimal_feed(), "stops.txt", stops), "trips.txt", trips), "stop_times.txt", stop_times);

  GtfsFeed feed;
  StopsOfRows stop_of_row;
  int alongside = 0;
  const GtfsCore core = detail::read_validated_feed(zip_of(tables), feed, stop_of_row, [&] { ++alongside; });
  EXPECT_EQ(alongside, 1);
  const GtfsFeed expected_feed = parse_gtfs_feed(zip_of(tables));
  StopsOfRows expected_stops;
  const GtfsCore expected_core = validate_gtfs_core(expected_feed, expected_stops);
  ASSERT_EQ(feed.tables.size(), expected_feed.tables.size());
  for (std::size_t t = 0; t < feed.tables.size(); ++t) {
    const GtfsTable& table = feed.tables[t];
    const GtfsTable& expected = expected_feed.tables[t];
    EXPECT_EQ(table.name(), expected.name());
    EXPECT_EQ(table.header(), expected.header());
    ASSERT_EQ(table.size(), expected.size()) << table.name();
    for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{33},
                                table.size() / 2, table.size() - 1}) {
      if (i < table.size()) {
        EXPECT_EQ(table.record(i).values, expected.record(i).values) << table.name() << " " << i;
      }
    }
  }
  EXPECT_EQ(core.trips.keys, expected_core.trips.keys);
  EXPECT_EQ(core.trip_service, expected_core.trip_service);
  ASSERT_EQ(stop_of_row.size(), expected_stops.size());
  bool same_stops = true;
  for (std::size_t row = 0; row < stop_of_row.size(); ++row)
    same_stops = same_stops && stop_of_row[row] == expected_stops[row];
  EXPECT_TRUE(same_stops);
  std::size_t streamed = 0;
  feed.at("stop_times.txt").for_each_row_in(kRows / 2, kRows / 2 + 40, [&](const RowView& row) {
    EXPECT_EQ(row.index(), kRows / 2 + streamed);
    ++streamed;
  });
  EXPECT_EQ(streamed, 40u);

  // Faults anywhere, alone or together: the first in the order of checks is named, as when the
  // tables are read in turn.
  const std::size_t middle = stop_times.find("\nT1000,") + 1;
  const auto inserted = [&](std::size_t at, const std::string& text) {
    std::string out = stop_times;
    out.insert(at, text);
    return out;
  };
  const std::string late_unknown_trip = stop_times + "T99999,S1,08:00:00,x\n";
  const std::string middle_unknown_stop = inserted(middle, "T1000,S99,08:00:00,x\n");
  const std::string bad_calendar = "service_id,monday\nWK,1\n";
  const std::vector<Tables> faults = {
      with(tables, "stop_times.txt", late_unknown_trip),
      with(tables, "stop_times.txt", middle_unknown_stop + "T99999,S1,08:00:00,x\n"),
      with(tables, "stop_times.txt", inserted(middle, "T1000,S1\n")),
      with(tables, "stop_times.txt", inserted(middle, std::string("T1000,S1,\0,x\n", 13))),
      with(tables, "stop_times.txt", inserted(middle, "T1000,\xff,08:00:00,x\n")),
      with(tables, "stop_times.txt", "trip_id,stop_id\n" + stop_times.substr(stop_times.find('\n') + 1)),
      // A table after stop_times.txt that cannot be read comes before its references.
      with(with(tables, "stop_times.txt", late_unknown_trip), "calendar.txt", bad_calendar),
      // One before it that cannot be read comes before its own shape fault.
      with(with(tables, "stop_times.txt", inserted(middle, "T1000,S1\n")), "agency.txt", "agency_id\n"),
      // A core fault comes after every table's fault but before stop_times.txt's references.
      with(with(tables, "stop_times.txt", inserted(middle, "T1000,S1\n")), "routes.txt", "route_id,route_type\nR1,x\n"),
      with(with(tables, "stop_times.txt", middle_unknown_stop), "routes.txt", "route_id,route_type\nR1,x\n"),
      without(tables, "stops.txt"),
  };
  for (const Tables& broken : faults) {
    const std::string expected = message_of([&] {
      StopsOfRows ignored;
      validate_gtfs_core(parse_gtfs_feed(zip_of(broken)), ignored);
    });
    EXPECT_NE(expected, "accepted");
    EXPECT_EQ(validated_message(broken), expected);
  }
}

}  // namespace
}  // namespace kivanto::gtfs
