#include "sources/gtfs/gtfs_archive.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/zip_writer.hpp"

namespace kivanto::gtfs {
namespace {

using detail::safe_gtfs_members;
using testing::make_zip;
using testing::ZipWriterEntry;

ZipWriterEntry file(std::string name, std::string data = "x\n") {
  ZipWriterEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  return e;
}

// The message of the archive; the staged extraction (the largest table on the calling thread, the
// others beside it on another) must give the same, hand over every member once with its bytes, and
// run `others_done` once, only after the largest was handed over (its reader looks at the largest).
std::string message_of(const std::vector<ZipWriterEntry>& entries) {
  const std::string archive = make_zip(entries);
  std::string message = "accepted";
  std::vector<GtfsMember> members;
  try {
    members = safe_gtfs_members(archive);
  } catch (const ValidationError& error) {
    message = error.what();
  }
  std::string staged_message = "accepted";
  std::vector<GtfsMember> handed(MAX_GTFS_MEMBERS);
  std::vector<GtfsMember> staged_members;
  std::atomic<bool> largest_out{false};
  int others_done = 0;
  bool done_after_largest = true;
  try {
    detail::StagedReading reading;
    const auto take = [&handed](std::size_t at, GtfsMember& member) { handed.at(at) = member; };
    reading.largest = [&](std::size_t at, GtfsMember& member) {
      take(at, member);
      largest_out = true;
    };
    reading.inflated = take;
    reading.others_done = [&] {
      ++others_done;
      done_after_largest = done_after_largest && largest_out;
    };
    staged_members = detail::safe_gtfs_members_staged(archive, detail::ReleaseInflated::no, reading);
  } catch (const ValidationError& error) {
    staged_message = error.what();
  }
  EXPECT_EQ(staged_message, message);
  if (message == "accepted") {
    EXPECT_EQ(others_done, members.empty() ? 0 : 1);
    EXPECT_TRUE(done_after_largest);
    EXPECT_EQ(staged_members.size(), members.size());
    for (std::size_t i = 0; i < members.size() && i < staged_members.size(); ++i) {
      EXPECT_EQ(staged_members[i].table, members[i].table);
      EXPECT_EQ(handed[i].table, members[i].table);
      EXPECT_EQ(handed[i].bytes, members[i].bytes);
    }
  }
  return message;
}

TEST(SafeGtfsMembers, TakesKnownTablesByBaseNameInArchiveOrder) {
  const auto members = safe_gtfs_members(make_zip({
      file("feed/", ""),
      file("feed/Stops.TXT", "stops"),
      file("feed/shapes.txt", "never read"),
      file("./agency.txt", "agency"),
      file("feed//sub/./CALENDAR_DATES.txt", "dates"),
      file("notes/readme.md", "hello"),
  }));
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].table, "stops.txt");
  EXPECT_EQ(members[0].bytes, "stops");
  EXPECT_EQ(members[1].table, "agency.txt");
  EXPECT_EQ(members[1].bytes, "agency");
  EXPECT_EQ(members[2].table, "calendar_dates.txt");
  EXPECT_EQ(members[2].bytes, "dates");
}

TEST(SafeGtfsMembers, GivingBackInflatedEntriesLeavesEveryOtherEntryIntact) {
  // Entries of many pages each, packed next to small ones whose headers share their pages.
  std::uint64_t seed = 7;
  const auto noise = [&seed](std::size_t size) {
    std::string text;
    while (text.size() < size) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      text += std::to_string(seed >> 20) + (seed % 7 == 0 ? "\n" : ",");
    }
    return text;
  };
  const std::string archive =
      make_zip({file("agency.txt", "a\n"), file("stops.txt", noise(300000)), file("routes.txt", "r\n"),
                file("trips.txt", noise(200000)), file("calendar.txt", "c\n")});
  const auto kept = safe_gtfs_members(archive);
  std::string owned = archive;
  const auto released = safe_gtfs_members(owned, detail::ReleaseInflated::yes);
  ASSERT_EQ(released.size(), kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(released[i].table, kept[i].table);
    EXPECT_EQ(released[i].bytes, kept[i].bytes) << kept[i].table;
  }
}

TEST(SafeGtfsMembers, RefusesUnsafeNames) {
  const std::vector<std::string> unsafe = {
      "../stops.txt",
      "/stops.txt",
      "C:stops.txt",
      "c:/stops.txt",
      "feed\\stops.txt",
      "a/../b.txt",
      "",
      std::string("stops.txt\0.exe", 14),
      "./",
      ".",
      "//",
      "feed/..",
      "x:/",
  };
  for (const std::string& name : unsafe) {
    EXPECT_EQ(message_of({file("agency.txt"), file(name)}), "GTFS ZIP contains an unsafe member name") << name;
  }
  // A colon beyond the first component is an ordinary character.
  EXPECT_EQ(message_of({file("feed/a:b.txt"), file("./stops.txt")}), "accepted");
}

TEST(SafeGtfsMembers, RefusesDuplicatesInAnyLetterCase) {
  EXPECT_EQ(message_of({file("stops.txt"), file("Stops.txt")}), "GTFS ZIP contains duplicate member names");
  EXPECT_EQ(message_of({file("feed/stops.txt"), file("FEED//./stops.txt")}),
            "GTFS ZIP contains duplicate member names");
  EXPECT_EQ(message_of({file("dir/", ""), file("DIR/", "")}), "GTFS ZIP contains duplicate member names");
  EXPECT_EQ(message_of({file("a/readme.txt"), file("b/README.TXT")}), "GTFS ZIP contains duplicate table names");
  EXPECT_EQ(message_of({file("a/stops.txt"), file("b/stops.txt")}), "GTFS ZIP contains duplicate table names");
  // Full case folding: the German sharp s folds to "ss".
  ZipWriterEntry strasse = file(
      "a/stra\xc3\x9f"
      "e.txt");
  strasse.flags = 0x0800;
  EXPECT_EQ(message_of({strasse, file("b/STRASSE.TXT")}), "GTFS ZIP contains duplicate table names");
  // A folder and a file of the same base name are not both files.
  EXPECT_EQ(message_of({file("stops/", ""), file("x/stops", "")}), "accepted");
}

TEST(SafeGtfsMembers, CountsEveryEntry) {
  std::vector<ZipWriterEntry> entries;
  for (int i = 0; i < 128; ++i) entries.push_back(file("f" + std::to_string(i) + ".txt", ""));
  EXPECT_EQ(message_of(entries), "accepted");
  entries.push_back(file("dir/", ""));
  EXPECT_EQ(message_of(entries), "GTFS ZIP has an invalid member count");
  EXPECT_EQ(message_of({}), "GTFS ZIP has an invalid member count");
  EXPECT_EQ(message_of({}), "GTFS ZIP has an invalid member count");
  try {
    safe_gtfs_members("not a zip at all, just some text that is long enough");
    FAIL();
  } catch (const ValidationError& error) {
    EXPECT_STREQ(error.what(), "GTFS feed is not a valid ZIP");
  }
}

TEST(SafeGtfsMembers, JudgesDeclaredSizesBeforeDecompressing) {
  // The declared sizes are forged; nothing is ever inflated because the size rule comes first.
  const auto declared = [](std::string name, std::uint32_t size) {
    ZipWriterEntry e = file(std::move(name), "tiny");
    e.uncompressed_size = size;
    return e;
  };
  constexpr std::uint32_t MiB = 1024 * 1024;
  EXPECT_EQ(message_of({declared("shapes.txt", 64 * MiB)}), "accepted");
  EXPECT_EQ(message_of({declared("shapes.txt", 64 * MiB + 1)}), "GTFS ZIP member is too large");
  EXPECT_EQ(message_of({declared("a.txt", 64 * MiB), declared("b.txt", 64 * MiB)}), "accepted");
  EXPECT_EQ(message_of({declared("a.txt", 64 * MiB), declared("b.txt", 64 * MiB), declared("c/", 1)}),
            "GTFS ZIP expands beyond the safety limit");
  // An over-large stops.txt is refused by size, not by its (lying) data.
  EXPECT_EQ(message_of({declared("stops.txt", 0xfffffff0U)}), "GTFS ZIP member is too large");
}

TEST(SafeGtfsMembers, AppliesTheChecksInOrder) {
  ZipWriterEntry encrypted = file("stops.txt");
  encrypted.flags = 1;
  EXPECT_EQ(message_of({encrypted}), "encrypted GTFS ZIP members are not supported");
  // Name rules come before the encryption flag, duplicates before it too.
  ZipWriterEntry encrypted_unsafe = file("../x.txt");
  encrypted_unsafe.flags = 1;
  EXPECT_EQ(message_of({encrypted_unsafe}), "GTFS ZIP contains an unsafe member name");
  EXPECT_EQ(message_of({file("x.txt"), encrypted_unsafe}), "GTFS ZIP contains an unsafe member name");
  ZipWriterEntry encrypted_other = file("readme.txt");
  encrypted_other.flags = 1;
  EXPECT_EQ(message_of({file("stops.txt"), encrypted_other}), "encrypted GTFS ZIP members are not supported");
  // An entry's checks all run before the next entry's.
  ZipWriterEntry big = file("shapes.txt");
  big.uncompressed_size = 0x7fffffff;
  EXPECT_EQ(message_of({big, file("../x")}), "GTFS ZIP member is too large");
}

TEST(SafeGtfsMembers, ExtractsOnlyKnownTablesAndNamesTheDamagedOne) {
  ZipWriterEntry bad_crc = file("Feed/Trips.txt", "route_id,service_id,trip_id\n");
  bad_crc.crc32 = 1;
  EXPECT_EQ(message_of({file("agency.txt"), bad_crc}), "cannot safely extract Feed/Trips.txt");

  ZipWriterEntry longer = file("stop_times.txt", "trip_id,stop_id,departure_time\n1,2,08:00\n");
  longer.uncompressed_size = 10;
  EXPECT_EQ(message_of({longer}), "cannot safely extract stop_times.txt");

  ZipWriterEntry method = file("routes.txt");
  method.method = 14;
  EXPECT_EQ(message_of({method}), "cannot safely extract routes.txt");

  // Larger tables are inflated first, yet of two damaged ones the first in the archive is named.
  ZipWriterEntry small_bad = file("agency.txt", "agency_name\nA\n");
  small_bad.crc32 = 1;
  ZipWriterEntry large_bad = file("stop_times.txt", std::string(100000, 'x'));
  large_bad.crc32 = 1;
  EXPECT_EQ(message_of({file("routes.txt"), small_bad, large_bad}), "cannot safely extract agency.txt");
  EXPECT_EQ(message_of({large_bad, small_bad}), "cannot safely extract stop_times.txt");
  EXPECT_EQ(message_of({file("routes.txt", std::string(5000, 'r')), small_bad}), "cannot safely extract agency.txt");

  // A damaged companion file is never decompressed, so it does no harm.
  ZipWriterEntry damaged_shapes = file("shapes.txt", "a,b\n");
  damaged_shapes.crc32 = 7;
  damaged_shapes.method = 99;
  EXPECT_EQ(message_of({file("stops.txt"), damaged_shapes}), "accepted");
}

TEST(SafeGtfsMembers, DecodesLegacyNamesForMessages) {
  // Without the UTF-8 flag a name is code page 437: 0x81 is u with diaeresis.
  ZipWriterEntry legacy = file("f\x81r/stops.txt");
  legacy.crc32 = 3;
  EXPECT_EQ(message_of({legacy}), "cannot safely extract f\xc3\xbcr/stops.txt");
  ZipWriterEntry utf8 = file("f\xc3\xbcr/stops.txt");
  utf8.flags = 0x0800;
  utf8.crc32 = 3;
  EXPECT_EQ(message_of({utf8}), "cannot safely extract f\xc3\xbcr/stops.txt");
  ZipWriterEntry broken = file("f\xc3r/stops.txt");
  broken.flags = 0x0800;
  EXPECT_EQ(message_of({broken}), "GTFS feed is not a valid ZIP");
}

}  // namespace
}  // namespace kivanto::gtfs
