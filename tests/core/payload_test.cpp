#include "core/payload.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/payload_fixtures.hpp"

namespace kivanto {
namespace {

using payload::detail::decode_fixed;
using payload::detail::fixed_text;
using payload::detail::TextEncoding;
using testing::be16;
using testing::be32;
using testing::database_of;
using testing::failure_of;
using testing::rich_database;
using testing::simple_route;

std::string field(std::string text, std::size_t width) {
  text.resize(width, '\0');
  return text;
}

// --- date values -------------------------------------------------------------------------------

TEST(DateValue, AcceptsOnlyRealProlepticGregorianDates) {
  struct Case {
    DateValue value;
    bool valid;
  };
  const Case cases[] = {
      {20240229, true},   {20230229, false},  {20241301, false}, {20240100, false}, {20240431, false},
      {0, false},         {-20240101, false}, {101, false},      {10101, true},     {99991231, true},
      {100000101, false}, {19000229, false},  {20000229, true},  {20241232, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    if (c.valid) {
      EXPECT_EQ(date_value(parse_date_value(c.value, "when")), c.value);
    } else {
      EXPECT_EQ(failure_of([&] { parse_date_value(c.value, "when"); }), "when is not a valid date");
    }
  }
}

// --- layout ------------------------------------------------------------------------------------

TEST(PayloadLayout, WritesTheDocumentedBytes) {
  RouteData route = simple_route("ODPT.X");
  route.policy_flags = POLICY_PERSONAL_ONLY;
  route.operator_name = "東京";
  route.line = "Line";
  route.station = "Sta";
  route.direction = "Dir";
  route.weekday = {0, 1799};
  route.special_profiles = {{600}};
  route.exceptions = {{20260402, 1}};
  DatabaseData data = database_of({route});
  data.coverage_end = 20260430;
  data.holidays = {20260429};

  const std::string expected = std::string("KVP1\x01\x01\x01\x01", 8) + be32(3'000'000'000) + be16(540) + be16(24) +
                               be32(20260401) + be32(20260430) + be32(20260429) +
                               std::string("KVR1\x01\x01\x01\x01", 8) + be16(2) + be16(0) + be16(0) +
                               std::string("\x01\x01", 2) + field("\x93\x8C\x8B\x9E", 24) + field("Line", 24) +
                               field("Sta", 24) + field("Dir", 24) + field("ODPT.X", 16) + be16(0) + be16(1799) +
                               be16(1) + be16(0) + be16(600) + be32(20260402) + std::string("\x01\0\0\0", 4);
  const std::string bytes = build_payload(data);
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(parse_payload(bytes), data);
}

TEST(PayloadLayout, WeekdayOnlyRouteHasDayMaskOneAndNoOtherListBytes) {
  const DatabaseData data = database_of({simple_route()});
  const std::string bytes = build_payload(data);
  const std::size_t route = 24 + 8;
  EXPECT_EQ(bytes[route + 7], '\x01');
  EXPECT_EQ(bytes.substr(route + 8, 6), be16(2) + be16(0) + be16(0));
  EXPECT_EQ(bytes.size(), route + 128 + 4);
}

TEST(PayloadRoundTrip, ReadsBackWhatItWroteByteForByte) {
  DatabaseData data = rich_database();
  // Validity and warnings are the generation step's business and never reach the payload.
  data.routes[0].validity_start = 20260401;
  data.routes[0].warnings = {"left out 3 departures"};
  const std::string bytes = build_payload(data);
  const DatabaseData read = parse_payload(bytes);
  EXPECT_EQ(read, testing::as_read_back(data));
  EXPECT_EQ(build_payload(read), bytes);
}

// --- limits ------------------------------------------------------------------------------------

TEST(PayloadLimits, MaximalPayloadIs63480BytesAndRoundTrips) {
  const DatabaseData data = testing::maximal_database();
  const std::string bytes = build_payload(data);
  EXPECT_EQ(bytes.size(), 63480u);
  const DatabaseData read = parse_payload(bytes);
  EXPECT_EQ(read, data);
  EXPECT_EQ(build_payload(read), bytes);
}

TEST(PayloadLimits, OneDepartureMoreThanTheTotalFailsOnBothSides) {
  DatabaseData data = testing::maximal_database();
  auto& last_profile = data.routes.back().special_profiles.back();
  last_profile.push_back(last_profile.back() + 1);
  EXPECT_EQ(failure_of([&] { build_payload(data); }), "database contains more than 24576 total departures");

  // Reader, profile path: claim one value more in the very last profile.
  const DatabaseData maximal = testing::maximal_database();
  std::string bytes = build_payload(maximal);
  const auto& route = maximal.routes.back();
  std::size_t at = testing::route_offsets(maximal).back() + 128 + 2 * 3 * 384;
  for (std::size_t i = 0; i + 1 < route.special_profiles.size(); ++i) at += 4 + 2 * route.special_profiles[i].size();
  bytes.replace(at, 2, be16(static_cast<std::uint32_t>(route.special_profiles.back().size() + 1)));
  EXPECT_EQ(failure_of([&] { parse_payload(bytes); }), "payload contains too many total departures");

  // Reader, regular-list path: a valid payload of exactly 24576 whose last route has empty
  // profiles (their departures moved to the first route) and a weekday list one short of 384;
  // claiming 384 pushes the regular counts over the total before any profile is read.
  DatabaseData shifted = testing::maximal_database();
  auto& first = shifted.routes.front().special_profiles;
  auto& last = shifted.routes.back().special_profiles;
  for (std::size_t k = 0; k < last.size(); ++k) {
    first[k] = testing::ascending(first[k].size() + last[k].size() + (k == 0 ? 1 : 0));
    last[k].clear();
  }
  shifted.routes.back().weekday.pop_back();
  std::string shifted_bytes = build_payload(shifted);
  shifted_bytes.replace(testing::route_offsets(shifted).back() + 8, 2, be16(384));
  EXPECT_EQ(failure_of([&] { parse_payload(shifted_bytes); }), "payload contains too many total departures");
}

// --- writer refusals -----------------------------------------------------------------------------

TEST(PayloadWriter, RefusesWithTheFirstFailingCheck) {
  struct Case {
    const char* name;
    std::function<void(DatabaseData&)> change;
    std::string message;
  };
  const auto route0 = [](DatabaseData& d) -> RouteData& { return d.routes[0]; };
  const std::vector<Case> cases = {
      {"no routes", [](DatabaseData& d) { d.routes.clear(); }, "database needs 1 through 15 routes"},
      {"16 routes", [](DatabaseData& d) { d.routes.resize(16, d.routes[0]); }, "database needs 1 through 15 routes"},
      {"97 holidays",
       [](DatabaseData& d) {
         d.coverage_start = 20260101;
         d.coverage_end = 20261231;
         d.holidays.clear();
         for (int i = 0; i < 97; ++i) d.holidays.push_back(20260101 + (i / 28) * 100 + i % 28);
       },
       "too many holidays"},
      {"coverage start", [](DatabaseData& d) { d.coverage_start = 20230229; }, "coverage_start is not a valid date"},
      {"coverage end", [](DatabaseData& d) { d.coverage_end = 0; }, "coverage_end is not a valid date"},
      {"reversed", [](DatabaseData& d) { d.coverage_end = 20260331; }, "holiday coverage is reversed"},
      {"seconds 0", [](DatabaseData& d) { d.generated_seconds = 0; }, "generated Palm seconds are out of range"},
      {"seconds negative", [](DatabaseData& d) { d.generated_seconds = -1; },
       "generated Palm seconds are out of range"},
      {"seconds above u32", [](DatabaseData& d) { d.generated_seconds = 4294967296; },
       "generated Palm seconds are out of range"},
      {"mask 0", [](DatabaseData& d) { d.provider_mask = 0; }, "provider mask is invalid"},
      {"mask 32", [](DatabaseData& d) { d.provider_mask = 33; }, "provider mask is invalid"},
      {"holiday duplicate",
       [](DatabaseData& d) {
         d.holidays = {20260429, 20260429};
       },
       "holidays must be sorted and unique"},
      {"holiday descending",
       [](DatabaseData& d) {
         d.holidays = {20260503, 20260429};
       },
       "holidays must be sorted and unique"},
      {"holiday date", [](DatabaseData& d) { d.holidays = {20260431}; }, "holiday is not a valid date"},
      {"holiday outside", [](DatabaseData& d) { d.holidays = {20260701}; }, "holiday is outside coverage"},
      {"mode 0", [&](DatabaseData& d) { route0(d).mode = 0; }, "route[0].mode is invalid"},
      {"mode 4", [&](DatabaseData& d) { route0(d).mode = 4; }, "route[0].mode is invalid"},
      {"policy", [&](DatabaseData& d) { route0(d).policy_flags = 4; }, "route[0].policy flags are invalid"},
      {"no lists",
       [&](DatabaseData& d) {
         route0(d).weekday.clear();
         route0(d).saturday.clear();
         route0(d).holiday.clear();
       },
       "route[0] has no regular timetable"},
      {"weekday duplicate",
       [&](DatabaseData& d) {
         route0(d).weekday = {5, 5};
       },
       "route[0].schedule[0] is not normalized"},
      {"saturday descending",
       [&](DatabaseData& d) {
         route0(d).saturday = {6, 5};
       },
       "route[0].schedule[1] is not normalized"},
      {"holiday 385", [&](DatabaseData& d) { route0(d).holiday = testing::ascending(385); },
       "route[0].schedule[2] is not normalized"},
      {"departure 1800", [&](DatabaseData& d) { route0(d).weekday = {1800}; }, "route[0] has an invalid departure"},
      {"departure -1",
       [&](DatabaseData& d) {
         route0(d).saturday = {-1, 3};
       },
       "route[0] has an invalid departure"},
      {"9 profiles", [&](DatabaseData& d) { route0(d).special_profiles.resize(9); },
       "route[0] has too many special profiles"},
      {"profile unsorted",
       [&](DatabaseData& d) {
         route0(d).special_profiles = {{3, 2}};
       },
       "route[0] has an invalid special profile"},
      {"profile 1800",
       [&](DatabaseData& d) {
         route0(d).special_profiles = {{}, {1800}};
       },
       "route[0] has an invalid special profile"},
      {"profile 385", [&](DatabaseData& d) { route0(d).special_profiles = {testing::ascending(385)}; },
       "route[0] has an invalid special profile"},
      {"97 exceptions",
       [&](DatabaseData& d) {
         for (int i = 0; i < 97; ++i) route0(d).exceptions.push_back({20260401 + i, 0});
       },
       "route[0] has too many exceptions"},
      {"exception date",
       [&](DatabaseData& d) {
         route0(d).exceptions = {{20260431, 0}};
       },
       "route[0] exception is not a valid date"},
      {"exception date 0",
       [&](DatabaseData& d) {
         route0(d).exceptions = {{0, 0}};
       },
       "route[0] exception is not a valid date"},
      {"exception index without profiles",
       [&](DatabaseData& d) {
         route0(d).exceptions = {{20260402, 1}};
       },
       "route[0] has an invalid exception map"},
      {"exception index negative",
       [&](DatabaseData& d) {
         route0(d).exceptions = {{20260402, -1}};
       },
       "route[0] has an invalid exception map"},
      {"exception same date",
       [&](DatabaseData& d) {
         route0(d).exceptions = {{20260402, 0}, {20260402, 0}};
       },
       "route[0] has an invalid exception map"},
      {"exception descending",
       [&](DatabaseData& d) {
         route0(d).exceptions = {{20260403, 0}, {20260402, 0}};
       },
       "route[0] has an invalid exception map"},
      {"route mask 0", [&](DatabaseData& d) { route0(d).provider_mask = 0; }, "route[0] has an invalid provider mask"},
      {"route mask 32", [&](DatabaseData& d) { route0(d).provider_mask = 32; },
       "route[0] has an invalid provider mask"},
      {"operator empty", [&](DatabaseData& d) { route0(d).operator_name.clear(); },
       "route[0].operator is empty or contains NUL"},
      {"line NUL", [&](DatabaseData& d) { route0(d).line = std::string("a\0b", 3); },
       "route[0].line is empty or contains NUL"},
      {"station emoji", [&](DatabaseData& d) { route0(d).station = "駅\xF0\x9F\x98\x80"; },
       "route[0].station is not encodable as cp932"},
      {"direction not UTF-8", [&](DatabaseData& d) { route0(d).direction = "\xFF"; },
       "route[0].direction is not encodable as cp932"},
      {"source not ASCII", [&](DatabaseData& d) { route0(d).source = "ODPT東"; },
       "route[0].source is not encodable as ascii"},
      {"exception after coverage end",
       [&](DatabaseData& d) {
         route0(d).exceptions = {{20260701, 0}};
       },
       "route[0] exception is outside coverage"},
      {"exception before coverage start",
       [&](DatabaseData& d) {
         route0(d).exceptions = {{20260331, 0}};
       },
       "route[0] exception is outside coverage"},
      {"names are checked before exception coverage",
       [&](DatabaseData& d) {
         route0(d).exceptions = {{20260701, 0}};
         route0(d).source = "";
       },
       "route[0].source is empty or contains NUL"},
      {"second route context",
       [](DatabaseData& d) {
         d.routes[1].weekday = {9, 8};
       },
       "route[1].schedule[0] is not normalized"},
      {"mask does not match routes", [](DatabaseData& d) { d.provider_mask |= PROVIDER_CSV; },
       "provider mask does not match routes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DatabaseData data = rich_database();
    data.routes[0].special_profiles.clear();
    data.routes[0].exceptions.clear();
    c.change(data);
    EXPECT_EQ(failure_of([&] { build_payload(data); }), c.message);
  }
}

TEST(PayloadWriter, AcceptsBoundaryValues) {
  DatabaseData data = database_of({simple_route()});
  data.routes[0].weekday = {0, 1799};
  data.routes[0].exceptions = {{20260401, 0}, {20260630, 0}};  // no-service days at both ends
  data.generated_seconds = 4294967295;
  EXPECT_EQ(parse_payload(build_payload(data)), data);

  data.routes.resize(15, data.routes[0]);
  EXPECT_EQ(parse_payload(build_payload(data)).routes.size(), 15u);
}

// --- reader refusals -----------------------------------------------------------------------------

TEST(PayloadReader, RefusesWithTheFirstFailingCheck) {
  const DatabaseData data = rich_database();
  const std::string good = build_payload(data);
  const auto offsets = testing::route_offsets(data);
  const std::size_t r0 = offsets[0];
  const std::size_t r1 = offsets[1];
  // Route 0: weekday (2), saturday (2), holiday (1) values, then profiles {400,500} and {}, then
  // three exceptions.
  const std::size_t r0_lists = r0 + 128;
  const std::size_t r0_profiles = r0_lists + 2 * 5;
  const std::size_t r0_exceptions = r0_profiles + 4 + 4 + 4;
  struct Case {
    const char* name;
    std::size_t at;
    std::string bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"magic", 0, "KVP2", "payload header is invalid"},
      {"version", 4, "\x02", "payload header is invalid"},
      {"no routes", 5, std::string(1, '\0'), "payload header is invalid"},
      {"16 routes", 5, "\x10", "payload header is invalid"},
      {"97 holidays", 6, "\x61", "payload header is invalid"},
      {"mask 0", 7, std::string(1, '\0'), "payload header is invalid"},
      {"mask 32", 7, "\x25", "payload header is invalid"},
      {"generated 0", 8, be32(0), "payload header is invalid"},
      {"offset", 12, be16(539), "payload header is invalid"},
      {"header size", 14, be16(23), "payload header is invalid"},
      {"coverage start", 16, be32(20260230), "coverage_start is not a valid date"},
      {"coverage end", 20, be32(0), "coverage_end is not a valid date"},
      {"reversed", 20, be32(20260331), "coverage is reversed"},
      {"holiday count beyond the bytes", 6, "\x60", "holiday table is truncated"},
      {"holidays unsorted", 28, be32(20260429), "holiday table is not sorted and unique"},
      {"holiday date", 28, be32(20260431), "holiday is not a valid date"},
      {"holiday outside", 28, be32(20260701), "holiday is outside coverage"},
      {"route magic", r0, "KVR2", "route[0] prefix is invalid"},
      {"route version", r0 + 4, std::string(1, '\0'), "route[0] prefix is invalid"},
      {"mode 0", r0 + 5, std::string(1, '\0'), "route[0] prefix is invalid"},
      {"mode 4", r0 + 5, "\x04", "route[0] prefix is invalid"},
      {"policy", r0 + 6, "\x07", "route[0] prefix is invalid"},
      {"day mask 0", r0 + 7, std::string(1, '\0'), "route[0] prefix is invalid"},
      {"day mask 8", r0 + 7, "\x0F", "route[0] prefix is invalid"},
      {"count 385", r0 + 12, be16(385), "route[0] prefix is invalid"},
      {"9 profiles", r0 + 14, "\x09", "route[0] prefix is invalid"},
      {"97 exceptions", r0 + 15, "\x61", "route[0] prefix is invalid"},
      {"second route prefix", r1, "XXXX", "route[1] prefix is invalid"},
      {"day mask without holiday", r0 + 7, "\x03", "route[0] day mask disagrees with counts"},
      {"saturday list, bit clear", r0 + 7, "\x05", "route[0] day mask disagrees with counts"},
      {"second route mask", r1 + 7, "\x06", "route[1] day mask disagrees with counts"},
      {"timetable unsorted", r0_lists, be16(400), "route timetable is invalid"},
      {"timetable 1800", r0_lists + 8, be16(1800), "route timetable is invalid"},
      {"profile reserved", r0_profiles + 2, be16(1), "special profile header is invalid"},
      {"profile count 385", r0_profiles, be16(385), "special profile header is invalid"},
      {"profile count beyond the bytes", r0_profiles + 8, be16(384), "special profile header is invalid"},
      {"profile values", r0_profiles + 6, be16(399), "special profile departures are invalid"},
      {"profile 1800", r0_profiles + 6, be16(1800), "special profile departures are invalid"},
      {"exception date", r0_exceptions, be32(20260431), "exception date is not a valid date"},
      {"exception date 0", r0_exceptions, be32(0), "exception date is not a valid date"},
      {"exception reserved", r0_exceptions + 7, "\x01", "exception map is invalid"},
      {"exception index", r0_exceptions + 4, "\x03", "exception map is invalid"},
      {"exception outside", r0_exceptions + 16, be32(20260701), "exception map is invalid"},
      {"exception same date", r0_exceptions + 8, be32(20260401), "exception map is invalid"},
      {"source not ASCII", r0 + 112, "\x80", "route source is not valid ascii"},
      {"source all NUL", r0 + 112, std::string(16, '\0'), "route source has invalid NUL padding"},
      {"source without NUL", r0 + 112, std::string(16, 'A'), "route source has invalid NUL padding"},
      {"operator all NUL", r0 + 16, std::string(24, '\0'), "operator has invalid NUL padding"},
      {"operator without NUL", r0 + 16, std::string(24, 'A'), "operator has invalid NUL padding"},
      {"operator byte after NUL", r0 + 16 + 23, "x", "operator has invalid NUL padding"},
      {"operator lone lead byte", r0 + 16, field("\x93", 24), "operator is not valid cp932"},
      {"line", r0 + 40, std::string(24, '\0'), "line has invalid NUL padding"},
      {"station", r0 + 64 + 10, "y", "station has invalid NUL padding"},
      {"direction", r0 + 88, std::string(24, 'D'), "direction has invalid NUL padding"},
      {"mask names an extra provider", 7, "\x07", "payload provider mask disagrees with routes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    EXPECT_EQ(failure_of([&] { parse_payload(bytes); }), c.message);
  }
  EXPECT_EQ(failure_of([&] { parse_payload(good + '\0'); }), "payload has trailing bytes");
}

TEST(PayloadReader, ExtraProviderInHeaderIsRefused) {
  // Header names ODPT and GTFS; the only route is an ODPT route.
  std::string bytes = build_payload(database_of({simple_route()}));
  bytes[7] = PROVIDER_ODPT | PROVIDER_GTFS;
  EXPECT_EQ(failure_of([&] { parse_payload(bytes); }), "payload provider mask disagrees with routes");
}

// Every cut of a payload fails with the message of the block the cut falls into.
TEST(PayloadReader, EveryTruncationNamesTheBlockItCuts) {
  const DatabaseData data = rich_database();
  const std::string bytes = build_payload(data);
  struct Block {
    std::size_t end;
    const char* message;
  };
  std::vector<Block> blocks = {{24, "payload is truncated"},
                               {24 + 4 * data.holidays.size(), "holiday table is truncated"}};
  std::size_t at = blocks.back().end;
  for (const auto& route : data.routes) {
    blocks.push_back({at += 128, "route prefix is truncated"});
    for (const auto* list : {&route.weekday, &route.saturday, &route.holiday}) {
      if (!list->empty()) blocks.push_back({at += 2 * list->size(), "route timetable is truncated"});
    }
    for (const auto& profile : route.special_profiles) {
      blocks.push_back({at += 4, "special profile is truncated"});
      if (!profile.empty()) blocks.push_back({at += 2 * profile.size(), "special profile header is invalid"});
    }
    for (std::size_t i = 0; i < route.exceptions.size(); ++i) blocks.push_back({at += 8, "exception map is truncated"});
  }
  ASSERT_EQ(at, bytes.size());
  std::size_t block = 0;
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    while (length >= blocks[block].end) ++block;
    SCOPED_TRACE(length);
    EXPECT_EQ(failure_of([&] { parse_payload(std::string_view(bytes).substr(0, length)); }), blocks[block].message);
  }
  EXPECT_EQ(failure_of([&] { parse_payload(bytes); }), "<no error>");
}

// --- provider derivation -------------------------------------------------------------------------

TEST(PayloadReader, DerivesEachRouteProviderFromItsSource) {
  struct Case {
    std::string source;
    int mode;
    int stored_mask;  // what the writer was told
    std::optional<int> derived;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"ODPT.Toei", MODE_RAIL, PROVIDER_ODPT, PROVIDER_ODPT, ""},
      {"odpt", MODE_BUS, PROVIDER_ODPT, PROVIDER_ODPT, ""},
      {"gtfs-toei", MODE_BUS, PROVIDER_GTFS, PROVIDER_GTFS, ""},
      {"JrEast-Yamanote", MODE_RAIL, PROVIDER_JREAST, PROVIDER_JREAST, ""},
      {"TOKYOMETRO.G", MODE_RAIL, PROVIDER_TOKYOMETRO, PROVIDER_TOKYOMETRO, ""},
      {"csv:home", MODE_RAIL, PROVIDER_CSV, PROVIDER_CSV, ""},
      {"LOCAL", MODE_CSV, PROVIDER_CSV, PROVIDER_CSV, ""},
      {"ODPTGTFS", MODE_CSV, PROVIDER_ODPT, PROVIDER_ODPT, ""},    // first matching prefix wins
      {"LOCAL", MODE_RAIL, PROVIDER_JREAST, PROVIDER_JREAST, ""},  // the header's only provider
      {"GTFS.x", MODE_RAIL, PROVIDER_ODPT, std::nullopt, "payload provider mask disagrees with routes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    RouteData route = simple_route(c.source, c.stored_mask);
    route.mode = c.mode;
    const std::string bytes = build_payload(database_of({route}));
    if (c.derived) {
      EXPECT_EQ(parse_payload(bytes).routes[0].provider_mask, *c.derived);
    } else {
      EXPECT_EQ(failure_of([&] { parse_payload(bytes); }), c.message);
    }
  }
  // Two providers in the header leave an unknown tag undecided.
  const std::string bytes = build_payload(database_of({simple_route(), simple_route("LOCAL", PROVIDER_GTFS)}));
  EXPECT_EQ(failure_of([&] { parse_payload(bytes); }), "route source cannot determine provider");
}

// --- fixed text fields ---------------------------------------------------------------------------

TEST(FixedText, CutsAtCharacterBoundariesAndLooksNoFurther) {
  const std::string a = "\x82\xA0";  // あ in CP932
  struct Case {
    const char* name;
    std::string value;
    TextEncoding encoding;
    std::size_t width;
    std::string expected;  // bytes, or the message when `fails`
    bool fails;
  };
  std::string twelve;
  std::string eleven_encoded;
  for (int i = 0; i < 12; ++i) twelve += "あ";
  for (int i = 0; i < 11; ++i) eleven_encoded += a;
  const std::vector<Case> cases = {
      {"two-byte characters", twelve, TextEncoding::cp932, 24, eleven_encoded + std::string(2, '\0'), false},
      {"ascii source", "ABCDEFGHIJKLMNOPQRST", TextEncoding::ascii, 16, std::string("ABCDEFGHIJKLMNO") + '\0', false},
      {"exactly width - 1", std::string(23, 'x'), TextEncoding::cp932, 24, std::string(23, 'x') + '\0', false},
      {"two-byte char at the last byte", std::string(22, 'x') + "あ", TextEncoding::cp932, 24,
       std::string(22, 'x') + std::string(2, '\0'), false},
      {"unencodable right at the cut", std::string(23, 'x') + "\xF0\x9F\x98\x80", TextEncoding::cp932, 24,
       "f is not encodable as cp932", true},
      {"unencodable after the cut", std::string(23, 'x') + "あ\xF0\x9F\x98\x80", TextEncoding::cp932, 24,
       std::string(23, 'x') + '\0', false},
      {"invalid UTF-8 after the cut", std::string(15, 'x') + "y\xFF", TextEncoding::ascii, 16,
       std::string(15, 'x') + '\0', false},
      {"kanji", "東京", TextEncoding::cp932, 24, field("\x93\x8C\x8B\x9E", 24), false},
      {"empty", "", TextEncoding::cp932, 24, "f is empty or contains NUL", true},
      {"NUL after the cut still counts", std::string(30, 'x') + '\0', TextEncoding::ascii, 16,
       "f is empty or contains NUL", true},
      {"nothing fits", "あ", TextEncoding::cp932, 2, "f cannot fit the fixed field", true},
      {"non-ASCII source", "é", TextEncoding::ascii, 16, "f is not encodable as ascii", true},
      {"invalid UTF-8", "\xC3", TextEncoding::cp932, 24, "f is not encodable as cp932", true},
      {"unencodable first", "\xF0\x9F\x98\x80", TextEncoding::cp932, 24, "f is not encodable as cp932", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fails) {
      EXPECT_EQ(failure_of([&] { fixed_text(c.value, c.encoding, c.width, "f"); }), c.expected);
    } else {
      const std::string bytes = fixed_text(c.value, c.encoding, c.width, "f");
      EXPECT_EQ(bytes, c.expected);
      EXPECT_EQ(bytes.size(), c.width);
    }
  }
}

TEST(FixedText, DecodesOnlyCleanlyPaddedFields) {
  struct Case {
    std::string raw;
    TextEncoding encoding;
    std::string expected;  // text, or the message when `fails`
    bool fails;
  };
  const std::vector<Case> cases = {
      {field("\x93\x8C\x8B\x9E", 24), TextEncoding::cp932, "東京", false},
      {field("ODPT.X", 16), TextEncoding::ascii, "ODPT.X", false},
      {std::string(23, 'x') + '\0', TextEncoding::cp932, std::string(23, 'x'), false},
      {std::string(24, '\0'), TextEncoding::cp932, "f has invalid NUL padding", true},
      {std::string(24, 'x'), TextEncoding::cp932, "f has invalid NUL padding", true},
      {std::string("ab\0c", 4) + std::string(20, '\0'), TextEncoding::cp932, "f has invalid NUL padding", true},
      {field("\x93", 24), TextEncoding::cp932, "f is not valid cp932", true},
      {field("\xC8", 16), TextEncoding::ascii, "f is not valid ascii", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    if (c.fails) {
      EXPECT_EQ(failure_of([&] { decode_fixed(c.raw, c.encoding, "f"); }), c.expected);
    } else {
      EXPECT_EQ(decode_fixed(c.raw, c.encoding, "f"), c.expected);
    }
  }
}

TEST(FixedText, OverlongNamesAreCutOnTheWayIntoThePayload) {
  RouteData route = simple_route("ABCDEFGHIJKLMNOPQRST");
  route.operator_name = "";
  for (int i = 0; i < 12; ++i) route.operator_name += "あ";
  const DatabaseData read = parse_payload(build_payload(database_of({route})));
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += "あ";
  EXPECT_EQ(read.routes[0].operator_name, eleven);
  EXPECT_EQ(read.routes[0].source, "ABCDEFGHIJKLMNO");
}

}  // namespace
}  // namespace kivanto
