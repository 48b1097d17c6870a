#include "sources/gtfs/zip_archive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "support/zip_writer.hpp"

namespace kivanto::gtfs {
namespace {

using testing::make_zip;
using testing::raw_deflate;
using testing::ZipWriterEntry;

constexpr std::size_t kUnlimited = std::size_t{1} << 30;

ZipWriterEntry entry(std::string name, std::string data, bool deflate = true) {
  ZipWriterEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.deflate = deflate;
  return e;
}

TEST(ZipArchive, ListsEntriesAsStoredAndExtractsThem) {
  std::string big(100000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  ZipWriterEntry streamed = entry("dir/streamed.txt", "streamed data");
  streamed.data_descriptor = true;
  const std::string bytes =
      make_zip({entry("b.txt", "stored", false), entry("a.txt", big), entry(std::string("n\0ul.txt", 8), "x"),
                entry("dir/", "", false), entry("empty.txt", ""), streamed},
               "comment with PK\x05\x06 inside");
  const ZipArchive archive(bytes);
  const auto& entries = archive.entries();
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].name, "b.txt");
  EXPECT_EQ(entries[0].method, ZIP_METHOD_STORED);
  EXPECT_EQ(entries[1].name, "a.txt");
  EXPECT_EQ(entries[1].method, ZIP_METHOD_DEFLATE);
  EXPECT_EQ(entries[1].uncompressed_size, big.size());
  EXPECT_LT(entries[1].compressed_size, big.size());
  EXPECT_EQ(entries[2].name, std::string("n\0ul.txt", 8));
  EXPECT_EQ(entries[3].name, "dir/");
  EXPECT_EQ(entries[5].flags, ZIP_FLAG_DATA_DESCRIPTOR);

  EXPECT_EQ(archive.extract(entries[0], kUnlimited), "stored");
  EXPECT_EQ(archive.extract(entries[1], kUnlimited), big);
  EXPECT_EQ(archive.extract(entries[4], kUnlimited), "");
  EXPECT_EQ(archive.extract(entries[5], kUnlimited), "streamed data");
  // Several entries gathered into one buffer.
  std::string gathered = "head:";
  archive.extract_into(entries[0], kUnlimited, gathered);
  archive.extract_into(entries[2], kUnlimited, gathered);
  EXPECT_EQ(gathered, "head:storedx");
}

TEST(ZipArchive, ReadsAnArchiveMadeByAnotherTool) {
  const std::string bytes = testing::read_bytes(testing::shared_data("gtfs/google-sample-feed-1/sample-feed-1.zip"));
  const ZipArchive archive(bytes);
  ASSERT_FALSE(archive.entries().empty());
  bool found = false;
  for (const ZipEntry& e : archive.entries()) {
    const std::string data = archive.extract(e, kUnlimited);
    EXPECT_EQ(data.size(), e.uncompressed_size);
    if (e.name == "stops.txt") {
      found = true;
      EXPECT_EQ(data.rfind("stop_id", 0), 0u);
    }
  }
  EXPECT_TRUE(found);
}

TEST(ZipArchive, RefusesUnreadableDirectories) {
  const std::string good = make_zip({entry("a.txt", "hello")});
  std::vector<std::pair<std::string, std::string>> cases;
  cases.emplace_back("empty", "");
  cases.emplace_back("too short", good.substr(0, 21));
  cases.emplace_back("no end record", good.substr(0, good.size() - 22));
  cases.emplace_back("trailing bytes", good + "x");
  cases.emplace_back("prepended bytes", "junk" + good);
  {
    std::string zip64 = good;
    const std::size_t end = zip64.size() - 22;
    zip64[end + 8] = zip64[end + 9] = zip64[end + 10] = zip64[end + 11] = '\xff';
    cases.emplace_back("zip64 entry count", zip64);
  }
  {
    std::string zip64 = good;
    const std::size_t end = zip64.size() - 22;
    for (int i = 16; i < 20; ++i) zip64[end + static_cast<std::size_t>(i)] = '\xff';
    cases.emplace_back("zip64 directory offset", zip64);
  }
  {
    // A ZIP64 locator in front of the end record.
    std::string locator("PK\x06\x07", 4);
    locator += std::string(16, '\0');
    const std::size_t end = good.size() - 22;
    cases.emplace_back("zip64 locator", good.substr(0, end) + locator + good.substr(end));
  }
  {
    std::string entry_zip64 = good;
    const std::size_t directory = entry_zip64.find(std::string("PK\x01\x02", 4));
    for (int i = 20; i < 24; ++i) entry_zip64[directory + static_cast<std::size_t>(i)] = '\xff';
    cases.emplace_back("zip64 entry size", entry_zip64);
  }
  {
    std::string count = good;
    count[count.size() - 22 + 10] = 2;
    count[count.size() - 22 + 8] = 2;
    cases.emplace_back("more entries than records", count);
  }
  {
    std::string disks = good;
    disks[disks.size() - 22 + 8] = 0;
    cases.emplace_back("disk count differs", disks);
  }
  {
    std::string outside = good;
    const std::size_t directory = outside.find(std::string("PK\x01\x02", 4));
    outside[directory + 42] = '\x40';
    cases.emplace_back("local header outside", outside);
  }
  {
    std::string long_name = good;
    const std::size_t directory = long_name.find(std::string("PK\x01\x02", 4));
    long_name[directory + 28] = '\x40';
    cases.emplace_back("name runs past directory", long_name);
  }
  for (const auto& [label, bytes] : cases) {
    EXPECT_THROW(ZipArchive{bytes}, ZipError) << label;
  }
}

TEST(ZipArchive, RefusesEntriesThatDoNotDecodeToTheirDeclaration) {
  const std::string data = "stop_id,stop_name\n1,A\n2,B\n";
  // Each refusal keeps its own reason, whichever inflater sits underneath.
  struct Case {
    std::string label;
    std::string reason;
    ZipWriterEntry entry;
  };
  std::vector<Case> cases;
  {
    ZipWriterEntry e = entry("t.txt", data);
    e.crc32 = 12345;
    cases.push_back({"crc mismatch", "CRC-32 mismatch", e});
  }
  {
    ZipWriterEntry e = entry("t.txt", data);
    e.uncompressed_size = static_cast<std::uint32_t>(data.size() - 1);
    e.crc32 = 0;  // whatever the CRC, the extra byte must be refused first
    cases.push_back({"longer than declared", "entry data is longer than declared", e});
  }
  {
    ZipWriterEntry e = entry("t.txt", data);
    e.uncompressed_size = static_cast<std::uint32_t>(data.size() + 1);
    cases.push_back({"shorter than declared", "entry data is shorter than declared", e});
  }
  {
    ZipWriterEntry e = entry("t.txt", data, false);
    e.uncompressed_size = static_cast<std::uint32_t>(data.size() + 5);
    cases.push_back({"stored sizes differ", "stored entry sizes differ", e});
  }
  {
    ZipWriterEntry e = entry("t.txt", data);
    e.compressed = raw_deflate(data) + "tail";
    cases.push_back({"bytes after the stream", "entry data has bytes after the compressed stream", e});
  }
  {
    ZipWriterEntry e = entry("t.txt", data);
    std::string truncated = raw_deflate(data);
    truncated.resize(truncated.size() / 2);
    e.compressed = truncated;
    cases.push_back({"truncated stream", "entry data is damaged or truncated", e});
  }
  {
    ZipWriterEntry e = entry("t.txt", data);
    e.compressed = std::string("\xff\xff\xff\xff garbage", 12);
    cases.push_back({"damaged stream", "entry data is damaged or truncated", e});
  }
  {
    ZipWriterEntry e = entry("t.txt", data);
    e.method = 12;
    cases.push_back({"unsupported method", "unsupported compression method 12", e});
  }
  {
    ZipWriterEntry e = entry("t.txt", data);
    e.flags = ZIP_FLAG_ENCRYPTED;
    cases.push_back({"encrypted", "entry is encrypted", e});
  }
  {
    ZipWriterEntry e = entry("t.txt", data);
    e.local_name = "u.txt";
    cases.push_back({"local name differs", "local header names a different entry", e});
  }
  for (const auto& [label, reason, e] : cases) {
    const std::string bytes = make_zip({e});
    const ZipArchive archive(bytes);
    ASSERT_EQ(archive.entries().size(), 1u) << label;
    std::string out = "kept";
    try {
      archive.extract_into(archive.entries()[0], kUnlimited, out);
      ADD_FAILURE() << label << ": accepted";
    } catch (const ZipError& error) {
      EXPECT_EQ(std::string(error.what()), reason) << label;
    }
    EXPECT_EQ(out, "kept") << label;
  }

  // A local header whose sizes disagree with the directory.
  std::string bytes = make_zip({entry("t.txt", data)});
  bytes[22] = static_cast<char>(bytes[22] + 1);  // local uncompressed size
  EXPECT_THROW(ZipArchive(bytes).extract(ZipArchive(bytes).entries()[0], kUnlimited), ZipError);

  // Compressed data claimed to run into the central directory.
  ZipWriterEntry overlong = entry("t.txt", data, false);
  const std::string ok = make_zip({overlong});
  std::string past = ok;
  const std::size_t directory = past.find(std::string("PK\x01\x02", 4));
  past[directory + 20] = static_cast<char>(past[directory + 20] + 40);
  past[18] = past[directory + 20];
  const ZipArchive archive(past);
  EXPECT_THROW(archive.extract(archive.entries()[0], kUnlimited), ZipError);

  // The caller's ceiling is applied before anything is allocated.
  const std::string small = make_zip({entry("t.txt", data)});
  const ZipArchive limited(small);
  EXPECT_THROW(limited.extract(limited.entries()[0], data.size() - 1), ZipError);
  EXPECT_EQ(limited.extract(limited.entries()[0], data.size()), data);
}

}  // namespace
}  // namespace kivanto::gtfs
