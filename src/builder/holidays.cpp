#include "builder/holidays.hpp"

#include <optional>
#include <set>
#include <string>

#include "core/atomic_write.hpp"
#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/file_io.hpp"
#include "core/text.hpp"

namespace kivanto {

namespace {

using std::chrono::year_month_day;

constexpr std::string_view kDateHeader = "国民の祝日・休日月日";
constexpr std::string_view kNameHeader = "国民の祝日・休日名称";

std::string row_message(std::size_t row, std::string_view ending) {
  return "holiday CSV row " + std::to_string(row) + std::string(ending);
}

// Reads "digits" of 1..max_length decimal digits (any script) from the front of `rest`.
std::optional<int> take_number(std::u32string_view& rest, std::size_t min_length, std::size_t max_length) {
  int value = 0;
  std::size_t length = 0;
  while (length < rest.size()) {
    const auto digit = text::decimal_digit_value(rest[length]);
    if (!digit) break;
    value = value * 10 + *digit;
    ++length;
    if (length > max_length) return std::nullopt;
  }
  if (length < min_length) return std::nullopt;
  rest.remove_prefix(length);
  return value;
}

// year/month/day with a four-digit year and a one- or two-digit month and day.
std::optional<year_month_day> read_date(std::string_view field) {
  const auto decoded = text::decode_utf8(text::trim(field));
  if (!decoded) return std::nullopt;
  std::u32string_view rest(*decoded);
  const auto year = take_number(rest, 4, 4);
  if (!year || rest.empty() || rest.front() != U'/') return std::nullopt;
  rest.remove_prefix(1);
  const auto month = take_number(rest, 1, 2);
  if (!month || rest.empty() || rest.front() != U'/') return std::nullopt;
  rest.remove_prefix(1);
  const auto day = take_number(rest, 1, 2);
  if (!day || !rest.empty()) return std::nullopt;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *year < 1) return std::nullopt;
  return date;
}

}  // namespace

HolidayCalendar parse_holiday_csv(std::string_view bytes, year_month_day reference_date) {
  if (bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE")) {
    throw ValidationError("Cabinet Office holiday CSV must be BOM-less CP932");
  }
  const auto decoded = text::decode_cp932(bytes);
  if (!decoded) throw ValidationError("holiday CSV is not CP932");

  csv::CsvTable table;
  try {
    table = csv::CsvTable::parse(*decoded);
  } catch (const csv::CsvError& error) {
    if (error.record_number() <= 1) throw ValidationError("holiday CSV header is unexpected");
    throw ValidationError(row_message(error.record_number(), " is invalid"));
  }
  if (table.empty()) throw ValidationError("holiday CSV is empty");

  const csv::CsvRecord header = table[0];
  if (header.size() != 2 || !header[0].equals(kDateHeader) || !header[1].equals(kNameHeader)) {
    throw ValidationError("holiday CSV header is unexpected");
  }

  std::vector<DateValue> dates;
  dates.reserve(table.size());
  std::set<DateValue> seen;
  std::string scratch;
  for (std::size_t index = 1; index < table.size(); ++index) {
    const csv::CsvRecord record = table[index];
    const std::size_t row = record.number();
    if (record.size() != 2 || text::is_blank(record[1].text(scratch))) {
      throw ValidationError(row_message(row, " is invalid"));
    }
    const auto date = read_date(record[0].text(scratch));
    if (!date) throw ValidationError(row_message(row, " has an invalid date"));
    const DateValue value = date_value(*date);
    if (!seen.insert(value).second) throw ValidationError("holiday CSV contains a duplicate date");
    dates.push_back(value);
  }
  if (dates.empty() || !std::is_sorted(dates.begin(), dates.end())) {
    throw ValidationError("holiday CSV dates are empty or not sorted");
  }

  const int year = static_cast<int>(reference_date.year());
  const auto lists_year = [&](int wanted) {
    return std::any_of(dates.begin(), dates.end(), [&](DateValue value) { return value / 10000 == wanted; });
  };
  const bool has_this_year = lists_year(year);
  const bool has_next_year = lists_year(year + 1);
  if (!has_this_year) {
    std::string missing = std::to_string(year);
    if (!has_next_year) missing += ", " + std::to_string(year + 1);
    throw ValidationError("holiday CSV is missing year(s): " + missing);
  }

  HolidayCalendar calendar;
  calendar.coverage_start = DateValue{year - 1} * 10000 + 101;
  calendar.coverage_end = DateValue{has_next_year ? year + 1 : year} * 10000 + 1231;
  if (!has_next_year) {
    // The Cabinet Office adds next year's holidays around 1 February; until then the file ends in
    // November of this year, and refusing it would stop every build for a month each year.
    calendar.warnings.push_back("holiday CSV has no holidays of " + std::to_string(year + 1) + " yet; coverage ends " +
                                std::to_string(year) + "-12-31");
  }
  for (const DateValue value : dates) {
    if (value >= calendar.coverage_start && value <= calendar.coverage_end) calendar.holidays.push_back(value);
  }
  if (calendar.holidays.size() > static_cast<std::size_t>(MAX_HOLIDAYS)) {
    throw ValidationError("holiday coverage exceeds Palm capacity");
  }
  return calendar;
}

HolidayCalendar fetch_holidays(HttpTransport& transport, std::string_view url, const std::filesystem::path& cache_path,
                               year_month_day reference_date, int timeout_seconds) {
  std::string first_failure;
  try {
    const std::string fresh = transport.get_bytes(url, timeout_seconds);
    HolidayCalendar calendar = parse_holiday_csv(fresh, reference_date);
    // Only a file that passed every check for today may replace the stored copy.
    atomic_write(cache_path, fresh);
    return calendar;
  } catch (const KivantoUpdateError& error) {
    first_failure = error.what();
  } catch (const OsError& error) {
    first_failure = error.what();
  }
  try {
    return parse_holiday_csv(read_file(cache_path, MAX_HOLIDAY_CSV_BYTES), reference_date);
  } catch (const KivantoUpdateError& error) {
    throw ProviderError("holiday refresh failed (" + first_failure + "); no valid cache (" + error.what() + ")");
  } catch (const OsError& error) {
    throw ProviderError("holiday refresh failed (" + first_failure + "); no valid cache (" + error.what() + ")");
  }
}

}  // namespace kivanto
