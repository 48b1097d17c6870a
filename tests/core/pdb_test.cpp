#include "core/pdb.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/payload_fixtures.hpp"
#include "support/palm_report.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

using namespace std::chrono;
using testing::be16;
using testing::be32;
using testing::failure_of;

// Writes the file, has the independent Perl reader load it, and compares its report with what
// we meant to write.
void expect_palm_reader_agrees(const std::string& file, std::int64_t seconds, std::string_view payload) {
  testing::TempDir dir;
  const auto path = dir / "KivantoData.pdb";
  testing::write_bytes(path, file);
  EXPECT_EQ(testing::palm_pdb_report(path), testing::expected_palm_report(seconds, payload));
}

TEST(PdbWriter, WritesTheFixedHeaderAndOneRecord) {
  const DatabaseData data = testing::rich_database();
  const std::string payload = build_payload(data);
  const std::string file = build_pdb(payload, data.generated_seconds);
  const std::string expected_header = std::string("Kivanto Data") + std::string(20, '\0') + be16(0x18) + be16(1) +
                                      be32(3'000'000'000) + be32(3'000'000'000) + be32(0) + be32(0) + be32(0) +
                                      be32(0) + "DATAKvnt" + be32(2) + be32(0) + be16(1) + be32(88) +
                                      std::string("\0\0\0\x01\0\0", 6);
  ASSERT_EQ(expected_header.size(), 88u);
  EXPECT_EQ(file.substr(0, 88), expected_header);
  EXPECT_EQ(file.substr(88), payload);
  EXPECT_EQ(parse_pdb(file), parse_payload(payload));
  expect_palm_reader_agrees(file, data.generated_seconds, payload);
}

TEST(PdbWriter, MaximalDatabaseRoundTripsThroughTheFile) {
  const DatabaseData data = testing::maximal_database();
  const std::string payload = build_payload(data);
  const std::string file = build_pdb(payload, data.generated_seconds);
  EXPECT_EQ(file.size(), 88u + 63480u);
  EXPECT_EQ(parse_pdb(file), data);
  expect_palm_reader_agrees(file, data.generated_seconds, payload);
}

TEST(PdbWriter, WrapsOnlyPayloadsItsReaderAccepts) {
  const std::string payload = build_payload(testing::rich_database());
  EXPECT_EQ(failure_of([&] { build_pdb(payload, 3'000'000'001); }), "PDB and payload timestamps differ");
  EXPECT_EQ(failure_of([&] { build_pdb(payload + "x", 3'000'000'000); }), "payload has trailing bytes");
  EXPECT_EQ(failure_of([&] { build_pdb(payload.substr(0, 10), 3'000'000'000); }), "payload is truncated");
}

TEST(PdbReader, RefusesAnythingButItsOwnShape) {
  const DatabaseData data = testing::rich_database();
  const std::string payload = build_payload(data);
  const std::string good = build_pdb(payload, data.generated_seconds);
  struct Case {
    const char* name;
    std::size_t at;
    std::string bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"other name", 0, "Kivanto Datb", "PDB header is invalid"},
      {"longer name", 12, "X", "PDB header is invalid"},
      {"name without NUL", 0, std::string(32, 'K'), "PDB header is invalid"},
      {"attributes 0x19", 32, be16(0x19), "PDB header is invalid"},
      {"version 2", 34, be16(2), "PDB header is invalid"},
      {"last backup", 44, be32(1), "PDB header is invalid"},
      {"modification number", 48, be32(1), "PDB header is invalid"},
      {"app info", 52, be32(88), "PDB header is invalid"},
      {"sort info", 56, be32(88), "PDB header is invalid"},
      {"type", 60, "data", "PDB header is invalid"},
      {"creator", 64, "Kvnu", "PDB header is invalid"},
      {"seed", 68, be32(3), "PDB header is invalid"},
      {"next record list", 72, be32(1), "PDB header is invalid"},
      {"two records", 76, be16(2), "PDB header is invalid"},
      {"no records", 76, be16(0), "PDB header is invalid"},
      {"record attributes", 82, "\x40", "PDB record list is invalid"},
      {"unique id", 85, "\x02", "PDB record list is invalid"},
      {"unique id high", 83, "\x01", "PDB record list is invalid"},
      {"gap", 87, "\x01", "PDB record list is invalid"},
      {"modification date", 40, be32(3'000'000'001), "PDB timestamps disagree"},
      {"both dates differ from the payload", 36, be32(3'000'000'001) + be32(3'000'000'001), "PDB timestamps disagree"},
      {"payload is decoded before the dates", 88, "KVP2", "payload header is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    EXPECT_EQ(failure_of([&] { parse_pdb(bytes); }), c.message);
  }

  // Dates that disagree lose to a faulty payload, which is decoded first.
  std::string both = good;
  both.replace(40, 4, be32(1));
  both.replace(88, 4, "KVPX");
  EXPECT_EQ(failure_of([&] { parse_pdb(both); }), "payload header is invalid");

  // Bytes after the first NUL of the name are not examined.
  std::string named = good;
  named.replace(13, 5, "junk!");
  EXPECT_EQ(parse_pdb(named), parse_payload(payload));

  // A record offset of 96, with the payload moved along, is still refused.
  std::string moved = good.substr(0, 88) + std::string(8, '\0') + payload;
  moved.replace(78, 4, be32(96));
  EXPECT_EQ(failure_of([&] { parse_pdb(moved); }), "PDB record list is invalid");

  EXPECT_EQ(failure_of([&] { parse_pdb(good + '\0'); }), "payload has trailing bytes");
}

TEST(PdbReader, SmallestFileIs112Bytes) {
  EXPECT_EQ(failure_of([] { parse_pdb(""); }), "PDB is truncated");
  const std::string good = build_pdb(build_payload(testing::rich_database()), 3'000'000'000);
  EXPECT_EQ(failure_of([&] { parse_pdb(good.substr(0, 111)); }), "PDB is truncated");
  // 112 bytes pass the size test and are judged by the payload: the header is whole, the
  // holidays are not.
  EXPECT_EQ(failure_of([&] { parse_pdb(good.substr(0, 112)); }), "holiday table is truncated");
}

TEST(PalmSeconds, CountsWholeSecondsFrom1904InUtc) {
  struct Case {
    Instant instant;
    std::int64_t seconds;  // 0: out of range
  };
  const auto at = [](int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return Instant{sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s}};
  };
  const std::vector<Case> cases = {
      {at(1970, 1, 1, 0, 0, 0), 2082844800},
      {at(1904, 1, 1, 0, 0, 0), 0},
      {at(1904, 1, 1, 0, 0, 1), 1},
      {at(1903, 12, 31, 23, 59, 59), 0},
      {at(2040, 2, 6, 6, 28, 15), 4294967295},
      {at(2040, 2, 6, 6, 28, 16), 0},
      {at(2026, 4, 1, 0, 0, 0) + microseconds{999'999}, 3857846400},
      // Before 1970 the fraction is still cut toward zero, i.e. toward the later second.
      {at(1969, 12, 31, 23, 59, 59) + microseconds{1}, 2082844800},
      {at(1969, 12, 31, 23, 59, 58) + microseconds{999'999}, 2082844799},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    if (c.seconds == 0) {
      EXPECT_EQ(failure_of([&] { palm_seconds(c.instant); }), "generated datetime is outside Palm range");
    } else {
      EXPECT_EQ(palm_seconds(c.instant), c.seconds);
    }
  }
}

TEST(TokyoDate, TakesTheCalendarDateAtUtcPlusNine) {
  const auto at = [](int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return Instant{sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s}};
  };
  EXPECT_EQ(tokyo_date(at(2026, 3, 31, 15, 0, 0)), year{2026} / 4 / 1);
  EXPECT_EQ(tokyo_date(at(2026, 3, 31, 14, 59, 59)), year{2026} / 3 / 31);
  EXPECT_EQ(tokyo_date(at(2026, 3, 31, 14, 59, 59) + microseconds{999'999}), year{2026} / 3 / 31);
  EXPECT_EQ(tokyo_date(at(1969, 12, 31, 15, 0, 0)), year{1970} / 1 / 1);
  EXPECT_EQ(tokyo_date(at(1969, 12, 31, 14, 59, 59)), year{1969} / 12 / 31);
}

}  // namespace
}  // namespace kivanto
