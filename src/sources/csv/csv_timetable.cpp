#include "sources/csv/csv_timetable.hpp"

#include <string>
#include <string_view>

#include "core/csv.hpp"
#include "core/departures.hpp"
#include "core/errors.hpp"
#include "core/file_io.hpp"
#include "core/text.hpp"

namespace kivanto {

namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
constexpr std::string_view HEADER_ERROR = "CSV header must be calendar,departure";

std::string row_context(std::size_t row) { return "CSV row " + std::to_string(row); }

}  // namespace

RouteData read_route_csv(const RouteConfig& route) {
  if (!route.path) throw ValidationError("CSV route has no path");
  const std::string path_text = route.path->string();
  std::string bytes;
  try {
    bytes = read_file(*route.path, MAX_TIMETABLE_CSV_BYTES);
  } catch (const OsError& error) {
    throw ValidationError("cannot read CSV " + path_text + ": " + error.description());
  }
  if (!std::string_view(bytes).starts_with(UTF8_BOM)) {
    throw ValidationError("CSV must be UTF-8 with BOM: " + path_text);
  }
  const std::string_view body = std::string_view(bytes).substr(UTF8_BOM.size());
  if (!text::is_valid_utf8(body)) throw ValidationError("CSV is not UTF-8: " + path_text);

  DepartureList weekday;
  DepartureList saturday;
  DepartureList holiday;
  // Row numbers count the header as 1 and skip empty lines, so they match what a user sees
  // after deleting blank lines, not the physical line.
  std::size_t rows_read = 0;
  std::string scratch;
  const auto read_row = [&](const csv::CsvRow& record) {
    if (rows_read == 0) {
      // The header is not exempt from anything: an empty line here is a bad header.
      if (record.fields.size() != 2 || !record.fields[0].equals("calendar") || !record.fields[1].equals("departure")) {
        throw ValidationError(std::string(HEADER_ERROR));
      }
      rows_read = 1;
      return true;
    }
    if (record.empty()) return true;
    const std::size_t row = ++rows_read;
    if (record.fields.size() > 2) throw ValidationError(row_context(row) + " has an invalid shape");
    const std::string_view calendar = text::trim(record.fields[0].text(scratch));
    const bool to_weekday = calendar == "weekday";
    const bool to_saturday = calendar == "saturday" || calendar == "weekend_holiday";
    const bool to_holiday = calendar == "holiday" || calendar == "weekend_holiday";
    if (!to_weekday && !to_saturday && !to_holiday) {
      throw ValidationError(row_context(row) + " has an invalid calendar");
    }
    const std::string_view departure_text = record.fields.size() == 2 ? record.fields[1].text(scratch) : "";
    const Departure departure = parse_departure(departure_text, row_context(row) + " departure");
    if (to_weekday) weekday.push_back(departure);
    if (to_saturday) saturday.push_back(departure);
    if (to_holiday) holiday.push_back(departure);
    return true;
  };
  try {
    csv::for_each_record(body, read_row);
  } catch (const csv::CsvError&) {
    // Broken quoting is a record the reader cannot split into fields: in the header it is a bad
    // header, later a record of invalid shape, numbered like every other row.
    if (rows_read == 0) throw ValidationError(std::string(HEADER_ERROR));
    throw ValidationError(row_context(rows_read + 1) + " has an invalid shape");
  }
  if (rows_read == 0) throw ValidationError(std::string(HEADER_ERROR));

  RouteData data;
  departures::copy_route_identity(data, route, MODE_CSV, PROVIDER_CSV);
  data.weekday = departures::normalize_minutes(std::move(weekday), "CSV weekday");
  data.saturday = departures::normalize_minutes(std::move(saturday), "CSV saturday");
  data.holiday = departures::normalize_minutes(std::move(holiday), "CSV holiday");
  if (data.weekday.empty() && data.saturday.empty() && data.holiday.empty()) {
    throw ValidationError("CSV contains no departures");
  }
  return data;
}

}  // namespace kivanto
