#include "builder/holidays.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "support/fake_transport.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

using namespace std::chrono;
constexpr const char* kUrl = "https://www8.cao.go.jp/chosei/shukujitsu/syukujitsu.csv";
const year_month_day kMay2026{year(2026), May, day(1)};

std::string cp932(const std::string& utf8) {
  auto bytes = text::encode_cp932(utf8);
  if (!bytes) throw std::runtime_error("not encodable");
  return *bytes;
}

// A small file in the published shape: CP932, CR LF, unpadded dates.
std::string holiday_file(const std::string& rows) {
  return cp932("国民の祝日・休日月日,国民の祝日・休日名称\r\n" + rows);
}

const std::string kRows2025To2027 =
    "2025/1/1,元日\r\n2026/1/1,元日\r\n2026/5/6,休日\r\n2027/1/1,元日\r\n2027/11/23,勤労感謝の日\r\n";

std::string expect_validation_error(const std::string& bytes, year_month_day reference = kMay2026) {
  try {
    parse_holiday_csv(bytes, reference);
  } catch (const ValidationError& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(HolidayCsv, ReadsThePublishedCabinetOfficeFile) {
  const std::string published = testing::read_bytes(testing::shared_data("holidays/syukujitsu.csv"));
  const HolidayCalendar calendar = parse_holiday_csv(published, kMay2026);
  EXPECT_EQ(calendar.coverage_start, 20250101);
  EXPECT_EQ(calendar.coverage_end, 20271231);
  ASSERT_FALSE(calendar.holidays.empty());
  EXPECT_EQ(calendar.holidays.front(), 20250101);
  EXPECT_EQ(calendar.holidays.back(), 20271123);
  // 2026: substitute holiday after Constitution Day week, and Respect for the Aged Day.
  EXPECT_TRUE(std::binary_search(calendar.holidays.begin(), calendar.holidays.end(), 20260506));
  EXPECT_TRUE(std::binary_search(calendar.holidays.begin(), calendar.holidays.end(), 20260921));
  EXPECT_EQ(calendar.holidays.size(), 19u + 18u + 17u);  // 2025, 2026, 2027 with their days off
}

TEST(HolidayCsv, OlderPublicationWithLineFeedsIsReadButMissesTheYears) {
  const std::string older = testing::read_bytes(testing::shared_data("holidays/variant-cp932-lf-1955-2023.csv"));
  const auto calendar = parse_holiday_csv(older, year_month_day{year(2022), June, day(1)});
  EXPECT_EQ(calendar.coverage_start, 20210101);
  EXPECT_EQ(expect_validation_error(older, kMay2026), "holiday CSV is missing year(s): 2026, 2027");
}

TEST(HolidayCsv, ReferenceYearDecidesTheWindowNotTheDay) {
  const std::string file = holiday_file(kRows2025To2027 + "2028/1/1,元日\r\n");
  const auto may = parse_holiday_csv(file, kMay2026);
  const auto new_years_eve = parse_holiday_csv(file, year_month_day{year(2026), December, day(31)});
  EXPECT_EQ(may, new_years_eve);
  EXPECT_EQ(may.holidays, (std::vector<DateValue>{20250101, 20260101, 20260506, 20270101, 20271123}));
}

TEST(HolidayCsv, RefusesEveryMalformedFileWithItsMessage) {
  const std::string published = testing::read_bytes(testing::shared_data("holidays/syukujitsu.csv"));
  std::string ninety_seven;
  for (int i = 0; i < 97; ++i)
    ninety_seven += "2026/" + std::to_string(1 + i / 28) + "/" + std::to_string(1 + i % 28) + ",日\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"utf-8 bom", "\xEF\xBB\xBF" + published, "Cabinet Office holiday CSV must be BOM-less CP932"},
      {"utf-16 bom", std::string("\xFF\xFE", 2) + published, "Cabinet Office holiday CSV must be BOM-less CP932"},
      {"empty", "", "holiday CSV is empty"},
      {"other header", cp932("日付,名称\r\n" + kRows2025To2027), "holiday CSV header is unexpected"},
      {"third header column", cp932("国民の祝日・休日月日,国民の祝日・休日名称,x\r\n"),
       "holiday CSV header is unexpected"},
      {"empty line at the end", holiday_file(kRows2025To2027 + "\r\n"), "holiday CSV row 7 is invalid"},
      {"empty line inside", holiday_file("2026/1/1,元日\r\n\r\n2027/1/1,元日\r\n"), "holiday CSV row 3 is invalid"},
      {"blank name", holiday_file("2026/1/1,\xE3\x80\x80\r\n"), "holiday CSV row 2 is invalid"},
      {"one field", holiday_file("2026/1/1\r\n"), "holiday CSV row 2 is invalid"},
      {"three fields", holiday_file("2026/1/1,元日,x\r\n"), "holiday CSV row 2 is invalid"},
      {"hyphen date", holiday_file("2026-01-01,元日\r\n"), "holiday CSV row 2 has an invalid date"},
      {"impossible date", holiday_file("2026/1/1,元日\r\n2026/2/30,x\r\n"), "holiday CSV row 3 has an invalid date"},
      {"three-digit day", holiday_file("2026/1/001,元日\r\n"), "holiday CSV row 2 has an invalid date"},
      {"two-digit year", holiday_file("26/1/1,元日\r\n"), "holiday CSV row 2 has an invalid date"},
      {"duplicate", holiday_file("2026/1/1,元日\r\n2026/01/01,元日\r\n"), "holiday CSV contains a duplicate date"},
      {"header only", holiday_file(""), "holiday CSV dates are empty or not sorted"},
      {"unsorted", holiday_file("2027/1/1,元日\r\n2026/1/1,元日\r\n"), "holiday CSV dates are empty or not sorted"},
      {"missing this year", holiday_file("2025/1/1,元日\r\n2027/1/1,元日\r\n"), "holiday CSV is missing year(s): 2026"},
      {"missing both", holiday_file("2024/1/1,元日\r\n"), "holiday CSV is missing year(s): 2026, 2027"},
      {"too many", holiday_file(ninety_seven + "2027/1/1,元日\r\n"), "holiday coverage exceeds Palm capacity"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expect_validation_error(c.bytes), c.message) << c.name;
  }
  // UTF-8 without its mark is refused either as undecodable or for its header.
  const std::string utf8 = expect_validation_error("国民の祝日・休日月日,国民の祝日・休日名称\r\n2026/1/1,元日\r\n");
  EXPECT_TRUE(utf8 == "holiday CSV is not CP932" || utf8 == "holiday CSV header is unexpected") << utf8;
  EXPECT_EQ(expect_validation_error("\x81"), "holiday CSV is not CP932");
}

TEST(HolidayCsv, AcceptsPaddingSpacesLineEndsAndWideDigits) {
  const auto expected = parse_holiday_csv(holiday_file(kRows2025To2027), kMay2026);
  for (const std::string& rows : {
           std::string(
               "2025/01/01,元日\r\n 2026/1/01 ,元日\r\n2026/5/6,休日\r\n2027/1/1,元日\r\n2027/11/23,勤労感謝の日"),
           std::string("2025/1/1,元日\n2026/1/1,元日\n2026/5/6,休日\n2027/1/1,元日\n2027/11/23,勤労感謝の日\n"),
           std::string("2025/1/1,元日\r2026/1/1,元日\r2026/5/6,休日\r\"2027/1/1\",元日\r2027/11/23,\"勤労感謝の日\"\r"),
           std::string(
               "2025/1/1,元日\r\n２０２６/１/１,元日\r\n2026/5/6,休日\r\n2027/1/1,元日\r\n2027/11/23,勤労感謝の日\r\n"),
       }) {
    EXPECT_EQ(parse_holiday_csv(cp932("国民の祝日・休日月日,国民の祝日・休日名称\n") + cp932(rows), kMay2026), expected)
        << rows;
  }
}

class FetchHolidays : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::filesystem::path cache = dir / "cache/holidays.csv";
  testing::FakeTransport transport;
  std::string valid = holiday_file(kRows2025To2027);
  std::string also_valid = holiday_file(kRows2025To2027 + "2028/1/1,元日\r\n");
};

TEST_F(FetchHolidays, StoresAFreshValidFileByteForByte) {
  transport.serve(kUrl, valid);
  const auto calendar = fetch_holidays(transport, kUrl, cache, kMay2026, 7);
  EXPECT_EQ(calendar.holidays.size(), 5u);
  EXPECT_EQ(testing::read_bytes(cache), valid);
  EXPECT_EQ(transport.timeouts, std::vector<int>{7});
}

TEST_F(FetchHolidays, FallsBackOnTheStoredCopyWithoutReplacingIt) {
  std::filesystem::create_directories(cache.parent_path());
  testing::write_bytes(cache, also_valid);
  transport.fail(kUrl, "cannot fetch x (timed out)");
  EXPECT_EQ(fetch_holidays(transport, kUrl, cache, kMay2026, 20), parse_holiday_csv(also_valid, kMay2026));

  // A fresh file that fails a check is never stored.
  transport = testing::FakeTransport();
  transport.serve(kUrl, holiday_file("2025/1/1,元日\r\n2027/1/1,元日\r\n"));
  EXPECT_EQ(fetch_holidays(transport, kUrl, cache, kMay2026, 20).holidays.size(), 5u);
  EXPECT_EQ(testing::read_bytes(cache), also_valid);
}

TEST_F(FetchHolidays, NamesBothFailuresWhenNothingServes) {
  transport.fail(kUrl, "cannot fetch https://www8.cao.go.jp/x (name resolution failed)");
  try {
    fetch_holidays(transport, kUrl, cache, kMay2026, 20);
    FAIL();
  } catch (const ProviderError& error) {
    EXPECT_EQ(std::string(error.what()),
              "holiday refresh failed (cannot fetch https://www8.cao.go.jp/x (name resolution failed)); "
              "no valid cache (No such file or directory: '" +
                  cache.string() + "')");
  }
  // A stored copy that no longer lists this year fails with its own reason.
  std::filesystem::create_directories(cache.parent_path());
  testing::write_bytes(cache, valid);
  try {
    fetch_holidays(transport, kUrl, cache, year_month_day{year(2028), January, day(1)}, 20);
    FAIL();
  } catch (const ProviderError& error) {
    EXPECT_EQ(std::string(error.what()),
              "holiday refresh failed (cannot fetch https://www8.cao.go.jp/x (name resolution failed)); "
              "no valid cache (holiday CSV is missing year(s): 2028, 2029)");
  }
}

TEST_F(FetchHolidays, AValidFileThatCannotBeStoredIsNotUsed) {
  // The cache path's folder is a file, so the copy cannot be written.
  testing::write_bytes(dir / "blocker", "x");
  const auto blocked = dir / "blocker/holidays.csv";
  transport.serve(kUrl, also_valid);
  try {
    fetch_holidays(transport, kUrl, blocked, kMay2026, 20);
    FAIL();
  } catch (const ProviderError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("holiday refresh failed (cannot write " + blocked.string() + ": ", 0), 0u)
        << error.what();
  }
}

}  // namespace
}  // namespace kivanto
