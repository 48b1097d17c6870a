#include "sources/csv/csv_timetable.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

const std::string BOM = "\xEF\xBB\xBF";

class CsvTimetable : public ::testing::Test {
 protected:
  RouteConfig route_for(const std::string& bytes) {
    testing::write_bytes(dir_ / "route.csv", bytes);
    RouteConfig route;
    route.provider = Provider::csv;
    route.mode = Mode::rail;
    route.operator_name = "東京メトロ";
    route.line = "銀座線";
    route.station = "渋谷";
    route.direction = "浅草方面";
    route.source = "CSV";
    route.path = dir_ / "route.csv";
    return route;
  }
  std::string message_for(const std::string& bytes) {
    try {
      read_route_csv(route_for(bytes));
    } catch (const ValidationError& error) {
      return error.what();
    }
    return "<no error>";
  }
  std::string path_text() const { return (dir_ / "route.csv").string(); }

  testing::TempDir dir_;
};

TEST_F(CsvTimetable, ReadsCalendarsIntoTheirLists) {
  const RouteData data = read_route_csv(route_for(BOM + "calendar,departure\r\n"
                                                        "weekday,06:10\r\n"
                                                        "\r\n"
                                                        " weekday ,5:07\r\n"
                                                        "weekday,06:10\r\n"
                                                        "\"weekend_holiday\",\"24:05\"\r\n"
                                                        "holiday,\uff10\uff17:\uff10\uff10\n"
                                                        "saturday, 25:00 \r"));
  EXPECT_EQ(data.weekday, (DepartureList{307, 370}));
  EXPECT_EQ(data.saturday, (DepartureList{1445, 1500}));
  EXPECT_EQ(data.holiday, (DepartureList{420, 1445}));
  EXPECT_EQ(data.mode, MODE_CSV);
  EXPECT_EQ(data.provider_mask, PROVIDER_CSV);
  EXPECT_EQ(data.policy_flags, POLICY_PERSONAL_ONLY);
  EXPECT_EQ(data.operator_name, "東京メトロ");
  EXPECT_EQ(data.line, "銀座線");
  EXPECT_EQ(data.station, "渋谷");
  EXPECT_EQ(data.direction, "浅草方面");
  EXPECT_EQ(data.source, "CSV");
  EXPECT_TRUE(data.special_profiles.empty());
  EXPECT_TRUE(data.exceptions.empty());
  EXPECT_EQ(data.validity_start, 0);
  EXPECT_EQ(data.validity_end, 0);
}

TEST_F(CsvTimetable, OneSaturdayTimeGivesOnlyASaturdayList) {
  RouteConfig route = route_for(BOM + "\"calendar\",\"departure\"\nsaturday,23:59\n");
  route.publication_policy = PublicationPolicy::public_allowed;
  const RouteData data = read_route_csv(route);
  EXPECT_TRUE(data.weekday.empty());
  EXPECT_EQ(data.saturday, DepartureList{1439});
  EXPECT_TRUE(data.holiday.empty());
  EXPECT_EQ(data.policy_flags, 0);
}

TEST_F(CsvTimetable, RefusesFilesAndHeaders) {
  const std::string header_error = "CSV header must be calendar,departure";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"calendar,departure\nweekday,05:00\n", "CSV must be UTF-8 with BOM: " + path_text()},
      {"", "CSV must be UTF-8 with BOM: " + path_text()},
      {BOM + "calendar,departure\nweekday,\xE6\x9D\n", "CSV is not UTF-8: " + path_text()},
      {BOM, header_error},
      {BOM + "\n", header_error},
      {BOM + "\ncalendar,departure\nweekday,05:00\n", header_error},
      {BOM + "calendar,departure,note\nweekday,05:00,x\n", header_error},
      {BOM + "calendar, departure\nweekday,05:00\n", header_error},
      {BOM + "Calendar,departure\nweekday,05:00\n", header_error},
      {BOM + "calendar\nweekday\n", header_error},
      {BOM + "\"calendar\"x,departure\n", header_error},
      {BOM + BOM + "calendar,departure\nweekday,05:00\n", header_error},
      {BOM + "calendar,departure\n", "CSV contains no departures"},
      {BOM + "calendar,departure\r\n\r\n", "CSV contains no departures"},
  };
  for (const auto& [bytes, message] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(message_for(bytes), message);
  }
}

TEST_F(CsvTimetable, RefusesRecordsWithTheirRowNumber) {
  const std::string head = BOM + "calendar,departure\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"weekday,05:00,x\n", "CSV row 2 has an invalid shape"},
      {"weekday\n", "CSV row 2 departure must be HH:MM"},
      {"weekday,\n", "CSV row 2 departure must be HH:MM"},
      {"Weekday,05:00\n", "CSV row 2 has an invalid calendar"},
      {"weekend,05:00\n", "CSV row 2 has an invalid calendar"},
      {",\n", "CSV row 2 has an invalid calendar"},
      {"weekday,30:00\n", "CSV row 2 departure must be 00:00 through 29:59 at :00 seconds"},
      // Empty lines are skipped and do not move later row numbers.
      {"\n\nweekday,05:00\r\n\r\nholiday,5:7\n", "CSV row 3 departure must be HH:MM"},
      // A quoted field may span lines; the next row is still row 3.
      {"\"week\nday\",05:00\nweekday,x\n", "CSV row 2 has an invalid calendar"},
      {"weekday,\"05:00\"\nsaturday,\"05:00\"x\n", "CSV row 3 has an invalid shape"},
      {"weekday,05:00\nsaturday,\"05:00\n", "CSV row 3 has an invalid shape"},
      {"weekday,05\"00\n", "CSV row 2 has an invalid shape"},
      // The first faulty record wins over broken quoting further down.
      {"holiday,5:7\nweekday,\"05:00\n", "CSV row 2 departure must be HH:MM"},
  };
  for (const auto& [records, message] : cases) {
    SCOPED_TRACE(records);
    EXPECT_EQ(message_for(head + records), message);
  }
}

TEST_F(CsvTimetable, BoundsEachListAfterMergingDuplicates) {
  std::string body = BOM + "calendar,departure\n";
  for (int minute = 0; minute < 384; ++minute) {
    body += "weekday," + std::to_string(minute / 60) + ":" + (minute % 60 < 10 ? "0" : "") +
            std::to_string(minute % 60) + "\n";
  }
  body += "weekday,0:00\n";
  EXPECT_EQ(read_route_csv(route_for(body)).weekday.size(), 384u);
  EXPECT_EQ(message_for(body + "weekday,6:24\n"), "CSV weekday contains more than 384 departures");
  EXPECT_EQ(message_for(body + "weekend_holiday,6:24\n"), "<no error>");
}

TEST_F(CsvTimetable, RefusesMissingPathAndUnreadableFile) {
  RouteConfig route = route_for(BOM);
  route.path.reset();
  try {
    read_route_csv(route);
    FAIL();
  } catch (const ValidationError& error) {
    EXPECT_STREQ(error.what(), "CSV route has no path");
  }
  route.path = dir_ / "missing.csv";
  try {
    read_route_csv(route);
    FAIL();
  } catch (const ValidationError& error) {
    EXPECT_EQ(std::string(error.what()), "cannot read CSV " + route.path->string() + ": No such file or directory");
  }
}

}  // namespace
}  // namespace kivanto
