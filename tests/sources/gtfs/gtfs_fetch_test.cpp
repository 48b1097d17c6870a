#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/file_io.hpp"
#include "sources/gtfs/gtfs_archive.hpp"
#include "sources/gtfs/gtfs_catalog.hpp"
#include "sources/gtfs/gtfs_route.hpp"
#include "support/fake_transport.hpp"
#include "support/failure.hpp"
#include "support/test_support.hpp"
#include "support/zip_writer.hpp"

namespace kivanto::gtfs {
namespace {

using detail::read_gtfs_zip_bytes;

// Records every address asked for and answers with fixed bytes.
class FakeTransport : public HttpTransport {
 public:
  explicit FakeTransport(std::string body) : body_(std::move(body)) {}
  using HttpTransport::get_bytes;
  std::string get_bytes(const HttpRequest& request) override {
    urls.push_back(request.url);
    timeouts.push_back(request.timeout_seconds);
    sent.push_back(request);
    return body_;
  }
  std::vector<std::string> urls;
  std::vector<int> timeouts;
  std::vector<HttpRequest> sent;

 private:
  std::string body_;
};

using testing::failure;

TEST(GtfsZipSource, BytesAndLocalFiles) {
  EXPECT_EQ(read_gtfs_zip_bytes(ZipBytes{"PK data"}, testing::no_network()), "PK data");
  EXPECT_EQ(failure([] { read_gtfs_zip_bytes(ZipBytes{""}, testing::no_network()); }),
            "V: GTFS ZIP is empty or too large");

  const testing::TempDir dir;
  testing::write_bytes(dir / "feed.zip", "zip bytes");
  EXPECT_EQ(read_gtfs_zip_bytes((dir / "feed.zip").string(), testing::no_network()), "zip bytes");
  EXPECT_EQ(read_gtfs_zip_bytes(dir / "feed.zip", testing::no_network()), "zip bytes");
  testing::write_bytes(dir / "empty.zip", "");
  EXPECT_EQ(failure([&] { read_gtfs_zip_bytes(dir / "empty.zip", testing::no_network()); }),
            "V: GTFS ZIP is empty or too large");

  const auto missing = dir / "missing.zip";
  EXPECT_EQ(failure([&] { read_gtfs_zip_bytes(missing, testing::no_network()); }),
            "P: cannot read GTFS ZIP " + missing.string() + ": No such file or directory");
  // A drive-letter path is a file name, not an address.
  EXPECT_EQ(failure([] { read_gtfs_zip_bytes(std::string("C:\\feeds\\feed.zip"), testing::no_network()); }),
            "P: cannot read GTFS ZIP C:\\feeds\\feed.zip: No such file or directory");

  // What is not a regular file is refused before a byte is read (a FIFO would block, a device never
  // ends), in the words every other file read uses.
  ASSERT_EQ(::mkfifo((dir / "fifo.zip").c_str(), 0600), 0);
  for (const std::filesystem::path& odd : {dir / "fifo.zip", std::filesystem::path("/dev/zero")}) {
    EXPECT_EQ(failure([&] { read_gtfs_zip_bytes(odd, testing::no_network()); }),
              "P: cannot read GTFS ZIP " + odd.string() + ": " + NOT_A_REGULAR_FILE);
  }
  EXPECT_EQ(failure([&] { read_gtfs_zip_bytes(dir.path(), testing::no_network()); }),
            "P: cannot read GTFS ZIP " + dir.path().string() + ": Is a directory");

  // The size is judged before reading: a sparse file one byte over the limit is never read.
  std::filesystem::resize_file(dir / "feed.zip", static_cast<std::uintmax_t>(MAX_GTFS_ZIP_BYTES) + 1);
  EXPECT_EQ(failure([&] { read_gtfs_zip_bytes(dir / "feed.zip", testing::no_network()); }), "V: GTFS ZIP is too large");
  std::filesystem::resize_file(dir / "feed.zip", static_cast<std::uintmax_t>(MAX_GTFS_ZIP_BYTES));
  EXPECT_EQ(read_gtfs_zip_bytes(dir / "feed.zip", testing::no_network()).size(),
            static_cast<std::size_t>(MAX_GTFS_ZIP_BYTES));
}

TEST(GtfsZipSource, DownloadsThroughTheTransport) {
  FakeTransport transport("zip");
  EXPECT_EQ(read_gtfs_zip_bytes(std::string("HTTPS://example.org/feeds/feed.zip//"), transport, 7), "zip");
  ASSERT_EQ(transport.urls.size(), 1u);
  EXPECT_EQ(transport.urls[0].find("/feeds/feed.zip"), transport.urls[0].size() - 15);
  EXPECT_EQ(transport.timeouts[0], 7);

  EXPECT_EQ(failure([&] {
              read_gtfs_zip_bytes(std::string("http://example.org/feed.zip"), transport);
            }).rfind("V: GTFS feed URL ", 0),
            0u);
  EXPECT_EQ(transport.urls.size(), 1u);

  // The authenticated ODPT host needs a usable token, sent form-encoded as acl:consumerKey.
  const std::string auth = "https://api.odpt.org/api/v4/files/odpt/Feed.zip";
  for (const std::optional<std::string>& token :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("a b"),
        std::optional<std::string>("ab\xe3\x80\x80")}) {
    EXPECT_EQ(failure([&] { read_gtfs_zip_bytes(auth, transport, 20, token); }),
              "P: authenticated ODPT GTFS requires a token");
  }
  EXPECT_EQ(transport.urls.size(), 1u);
  read_gtfs_zip_bytes(auth, transport, 20, std::string("k/1+"));
  EXPECT_EQ(transport.urls.back(), auth + "?acl%3AconsumerKey=k%2F1%2B");
  read_gtfs_zip_bytes(std::string("https://API.ODPT.ORG/api/v4/files/odpt/Feed.zip?date=20260101"), transport, 20,
                      std::string("tok"));
  EXPECT_EQ(transport.urls.back(),
            "https://API.ODPT.ORG/api/v4/files/odpt/Feed.zip?date=20260101&acl%3AconsumerKey=tok");
  // Other hosts never get the token.
  read_gtfs_zip_bytes(std::string("https://api-public.odpt.org/api/v4/files/x.zip"), transport, 20, std::string("tok"));
  EXPECT_EQ(transport.urls.back(), "https://api-public.odpt.org/api/v4/files/x.zip");

  FakeTransport empty("");
  EXPECT_EQ(failure([&] { read_gtfs_zip_bytes(std::string("https://example.org/f.zip"), empty); }),
            "V: GTFS ZIP is empty or too large");
}

// The departures of one route at one stop by date, computed straight from the feed's files with
// the plain CSV reader: services active by calendar and calendar_dates, then their trips' rows.
class Oracle {
 public:
  Oracle(const std::filesystem::path& folder, const std::string& route, const std::string& stop) {
    calendar_ = table(folder / "calendar.txt");
    dates_ = table(folder / "calendar_dates.txt");
    std::map<std::string, std::string> trip_service;
    for (const auto& row : table(folder / "trips.txt")) {
      if (row.at("route_id") == route) trip_service[row.at("trip_id")] = row.at("service_id");
    }
    for (const auto& row : table(folder / "stop_times.txt")) {
      const auto trip = trip_service.find(row.at("trip_id"));
      if (trip == trip_service.end() || row.at("stop_id") != stop || row.at("pickup_type") == "1") continue;
      const std::string& time = row.at("departure_time");
      const int minute = std::stoi(time.substr(0, time.find(':'))) * 60 + std::stoi(time.substr(time.find(':') + 1, 2));
      departures_.emplace_back(trip->second, minute);
    }
  }

  std::vector<int> on(DateValue date) const {
    const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(date / 10000)),
                                          std::chrono::month(static_cast<unsigned>(date / 100 % 100)),
                                          std::chrono::day(static_cast<unsigned>(date % 100))};
    static const char* names[] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
    const std::string weekday = names[std::chrono::weekday(std::chrono::sys_days(ymd)).c_encoding()];
    std::set<std::string> active;
    for (const auto& row : calendar_) {
      if (row.at(weekday) == "1" && std::stoll(row.at("start_date")) <= date &&
          date <= std::stoll(row.at("end_date"))) {
        active.insert(row.at("service_id"));
      }
    }
    for (const auto& row : dates_) {
      if (std::stoll(row.at("date")) != date) continue;
      if (row.at("exception_type") == "1") active.insert(row.at("service_id"));
      if (row.at("exception_type") == "2") active.erase(row.at("service_id"));
    }
    std::set<int> minutes;
    for (const auto& [service, minute] : departures_) {
      if (active.contains(service)) minutes.insert(minute);
    }
    return {minutes.begin(), minutes.end()};
  }

 private:
  static std::vector<std::map<std::string, std::string>> table(const std::filesystem::path& path) {
    std::vector<std::map<std::string, std::string>> rows;
    if (!std::filesystem::exists(path)) return rows;
    const std::string bytes = testing::read_bytes(path);
    const csv::CsvTable parsed = csv::CsvTable::parse(bytes);
    for (std::size_t r = 1; r < parsed.size(); ++r) {
      std::map<std::string, std::string> row;
      for (std::size_t f = 0; f < parsed[0].size(); ++f) row[parsed[0][f].str()] = parsed[r][f].str();
      rows.push_back(row);
    }
    return rows;
  }

  std::vector<std::map<std::string, std::string>> calendar_;
  std::vector<std::map<std::string, std::string>> dates_;
  std::vector<std::pair<std::string, int>> departures_;
};

std::vector<int> list_on(const RouteData& data, DateValue date, const std::set<DateValue>& holidays) {
  for (const ExceptionEntry& exception : data.exceptions) {
    if (exception.date != date) continue;
    return exception.profile == 0 ? std::vector<int>{} : data.special_profiles.at(exception.profile - 1);
  }
  switch (detail::gtfs_category(date, holidays)) {
    case DayType::weekday:
      return data.weekday;
    case DayType::saturday:
      return data.saturday;
    case DayType::holiday:
      return data.holiday;
  }
  return {};
}

TEST(GtfsFetchRoute, RealFeedAgreesWithItsFilesDayByDay) {
  struct Case {
    std::string feed;
    std::string route;
    std::string stop;
    DateValue start;
    DateValue end;
    std::vector<DateValue> holidays;
  };
  const std::vector<Case> cases = {
      {"tokyo-minato-chiibus-2026", "00002", "2783_01", 20260105, 20260215, {20260112, 20260211}},
      {"gifu-city-2021", "", "", 20210701, 20210831, {20210722, 20210723, 20210809}},
      {"donan-bus-2020", "", "", 20200701, 20200831, {20200723, 20200724, 20200810}},
      {"mlit-sample-rinko-bus-2017", "", "", 20170401, 20170430, {20170429}},
  };
  const testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feed);
    const auto folder = testing::shared_data("gtfs/" + c.feed);
    const auto archive = dir / (c.feed + ".zip");
    testing::write_bytes(archive, testing::zip_folder(folder));
    // Unless named, take the route and first stop of the feed's first trip.
    std::string route = c.route;
    std::string stop = c.stop;
    if (route.empty()) {
      const std::string trips = testing::read_bytes(folder / "trips.txt");
      const csv::CsvTable t = csv::CsvTable::parse(trips);
      for (std::size_t f = 0; f < t[0].size(); ++f) {
        if (t[0][f].equals("route_id")) route = t[1][f].str();
      }
      std::string trip;
      for (std::size_t f = 0; f < t[0].size(); ++f) {
        if (t[0][f].equals("trip_id")) trip = t[1][f].str();
      }
      const std::string times = testing::read_bytes(folder / "stop_times.txt");
      const csv::CsvTable s = csv::CsvTable::parse(times);
      std::size_t trip_column = 0;
      std::size_t stop_column = 0;
      for (std::size_t f = 0; f < s[0].size(); ++f) {
        if (s[0][f].equals("trip_id")) trip_column = f;
        if (s[0][f].equals("stop_id")) stop_column = f;
      }
      for (std::size_t r = 1; r < s.size() && stop.empty(); ++r) {
        if (s[r][trip_column].equals(trip)) stop = s[r][stop_column].str();
      }
    }
    RouteConfig config;
    config.provider = Provider::gtfs;
    config.mode = Mode::bus;
    config.path = archive;
    config.line_id = route;
    config.station_id = stop;
    config.operator_name = "Op";
    config.line = "Line";
    config.station = "Stop";
    config.direction = "Dir";
    config.source = "GTFS";
    const RouteData data = fetch_gtfs_route(config, Config{}, testing::no_network(), c.start, c.end, c.holidays);
    const std::set<DateValue> holidays(c.holidays.begin(), c.holidays.end());
    const auto first = std::chrono::sys_days(
        std::chrono::year_month_day{std::chrono::year(static_cast<int>(data.validity_start / 10000)),
                                    std::chrono::month(static_cast<unsigned>(data.validity_start / 100 % 100)),
                                    std::chrono::day(static_cast<unsigned>(data.validity_start % 100))});
    const Oracle expected(folder, route, stop);
    int checked = 0;
    int served = 0;
    for (auto day = first;; day += std::chrono::days(3)) {
      const std::chrono::year_month_day ymd(day);
      const DateValue date = int(ymd.year()) * 10000 + int(unsigned(ymd.month())) * 100 + int(unsigned(ymd.day()));
      if (date > data.validity_end) break;
      EXPECT_EQ(list_on(data, date, holidays), expected.on(date)) << date;
      ++checked;
      served += expected.on(date).empty() ? 0 : 1;
    }
    EXPECT_GT(checked, 5);
    EXPECT_GT(served, 3);
    for (const DateValue holiday : c.holidays) {
      if (holiday >= data.validity_start && holiday <= data.validity_end) {
        EXPECT_EQ(list_on(data, holiday, holidays), expected.on(holiday)) << holiday;
      }
    }
  }
}

TEST(GtfsFetchRoute, SourcesAndTokens) {
  RouteConfig route;
  route.provider = Provider::gtfs;
  route.mode = Mode::rail;
  route.line_id = "R1";
  route.station_id = "S1";
  Config config;
  config.timeout = 9;
  EXPECT_EQ(failure([&] { fetch_gtfs_route(route, config, testing::no_network(), 20260101, 20260131, {}); }),
            "V: GTFS route has no feed source");

  route.feed_url = "https://api.odpt.org/api/v4/files/odpt/X.zip";
  FakeTransport transport("not a zip");
  const std::map<std::string, std::string> none;
  EXPECT_EQ(failure([&] { fetch_gtfs_route(route, config, transport, 20260101, 20260131, {}, &none); }),
            "P: ODPT token environment variable is missing: ODPT_CONSUMER_KEY");
  route.token_env = "MY_TOKEN";
  const std::map<std::string, std::string> blank = {{"MY_TOKEN", " secret "}};
  EXPECT_EQ(failure([&] { fetch_gtfs_route(route, config, transport, 20260101, 20260131, {}, &blank); }),
            "P: ODPT token environment variable is missing: MY_TOKEN");
  EXPECT_TRUE(transport.urls.empty());
  const std::map<std::string, std::string> given = {{"MY_TOKEN", "secret"}};
  EXPECT_EQ(failure([&] { fetch_gtfs_route(route, config, transport, 20260101, 20260131, {}, &given); }),
            "V: GTFS feed is not a valid ZIP");
  ASSERT_EQ(transport.urls.size(), 1u);
  EXPECT_EQ(transport.urls[0], "https://api.odpt.org/api/v4/files/odpt/X.zip?acl%3AconsumerKey=secret");
  EXPECT_EQ(transport.timeouts[0], 9);

  // No token is looked up for other hosts.
  route.feed_url = "https://example.org/feed.zip";
  EXPECT_EQ(failure([&] { fetch_gtfs_route(route, config, transport, 20260101, 20260131, {}, &none); }),
            "V: GTFS feed is not a valid ZIP");
}

TEST(GtfsCatalogFetch, ReadsAFeedByPathOrBytes) {
  const std::string archive =
      testing::zip_folder(testing::shared_data("gtfs/miyako-muroran-ferry-2018"), "MiyakoMuroranFerry/");
  const std::vector<CatalogEntry> entries = fetch_gtfs_catalog_entries(ZipBytes{archive}, testing::no_network());
  ASSERT_FALSE(entries.empty());
  // Route type 4 (ferry) is listed as a bus.
  EXPECT_EQ(entries.front().mode, "bus");
  const testing::TempDir dir;
  testing::write_bytes(dir / "feed.zip", archive);
  EXPECT_EQ(fetch_gtfs_catalog_entries(dir / "feed.zip", testing::no_network()), entries);
  const GtfsCatalogIndex index = discover_gtfs_catalog((dir / "feed.zip").string(), testing::no_network());
  EXPECT_EQ(index.routes.size(), 1u);
}

}  // namespace
}  // namespace kivanto::gtfs
