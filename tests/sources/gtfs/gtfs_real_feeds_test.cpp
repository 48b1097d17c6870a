// Published feeds, packed into archives at test time, read through the whole table layer.
#include <gtest/gtest.h>

#include <string>

#include "core/errors.hpp"
#include "sources/gtfs/gtfs_feed.hpp"
#include "support/test_support.hpp"
#include "support/zip_writer.hpp"

namespace kivanto::gtfs {
namespace {

struct Expected {
  std::string source;  // a folder to pack, or an archive as published
  std::size_t routes;
  std::size_t trips;
  std::size_t stops;
  std::size_t stop_times;
};

std::string archive_of(const std::string& source) {
  const auto path = testing::shared_data("gtfs/" + source);
  if (std::filesystem::is_directory(path)) return testing::zip_folder(path, "feed/");
  return testing::read_bytes(path);
}

TEST(GtfsRealFeeds, ReadAndValidateEveryTable) {
  const std::vector<Expected> feeds = {
      {"tokyo-minato-chiibus-2026", 8, 1016, 219, 27103},
      {"gifu-city-2021", 19, 202, 977, 6964},
      {"donan-bus-2020", 74, 541, 706, 20594},
      {"mlit-sample-rinko-bus-2017", 2, 6, 48, 129},
      {"miyako-muroran-ferry-2018", 1, 2, 2, 4},
      {"norta-2018/RTA_GTFS_05272018b.zip", 41, 7694, 2428, 301534},
  };
  for (const Expected& expected : feeds) {
    SCOPED_TRACE(expected.source);
    const GtfsFeed feed = detail::parse_gtfs_feed(archive_of(expected.source));
    std::size_t stop_times = 0;
    const GtfsCore core = detail::validate_gtfs_core(
        feed, [&](const GtfsCore&, const RowView&, std::uint32_t, std::uint32_t) { ++stop_times; });
    EXPECT_EQ(core.routes.size(), expected.routes);
    EXPECT_EQ(core.trips.size(), expected.trips);
    EXPECT_EQ(core.stops.size(), expected.stops);
    EXPECT_EQ(stop_times, expected.stop_times);
    // Companion tables such as shapes and translations are never read.
    EXPECT_EQ(feed.find("shapes.txt"), nullptr);
  }
}

TEST(GtfsRealFeeds, RefusesTheRaggedReferenceSample) {
  try {
    detail::parse_gtfs_feed(archive_of("google-sample-feed-1/sample-feed-1.zip"));
    FAIL() << "accepted";
  } catch (const ValidationError& error) {
    EXPECT_STREQ(error.what(), "stop_times.txt row 17 has an invalid shape");
  }
}

}  // namespace
}  // namespace kivanto::gtfs
