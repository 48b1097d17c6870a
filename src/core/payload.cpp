#include "core/payload.hpp"

#include <cstddef>
#include <optional>
#include <stdexcept>

#include "core/big_endian.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace kivanto {

namespace {

constexpr std::int64_t MAX_U32 = 0xFFFFFFFFLL;
constexpr std::size_t NAME_FIELD_WIDTH = 24;
constexpr std::size_t SOURCE_FIELD_WIDTH = 16;
constexpr std::size_t PROFILE_PREFIX_SIZE = 4;
constexpr std::size_t EXCEPTION_ENTRY_SIZE = 8;

// The payload's two fixed blocks field by field. The writer fills a block of its whole size at
// these offsets and the reader takes each field from the same place, so the two cannot drift.
namespace header_at {
constexpr std::size_t MAGIC = 0;
constexpr std::size_t VERSION = 4;
constexpr std::size_t ROUTE_COUNT = 5;
constexpr std::size_t HOLIDAY_COUNT = 6;
constexpr std::size_t PROVIDER_MASK = 7;
constexpr std::size_t GENERATED = 8;    // Palm seconds, u32
constexpr std::size_t UTC_OFFSET = 12;  // minutes, signed u16
constexpr std::size_t HEADER_SIZE = 14;
constexpr std::size_t COVERAGE_START = 16;
constexpr std::size_t COVERAGE_END = 20;
static_assert(COVERAGE_END + 4 == static_cast<std::size_t>(PAYLOAD_HEADER_SIZE));
}  // namespace header_at

namespace route_at {
constexpr std::size_t MAGIC = 0;
constexpr std::size_t VERSION = 4;
constexpr std::size_t MODE = 5;
constexpr std::size_t POLICY = 6;
constexpr std::size_t DAY_MASK = 7;
constexpr std::size_t COUNTS = 8;  // weekday, Saturday, holiday: one u16 each
constexpr std::size_t PROFILE_COUNT = 14;
constexpr std::size_t EXCEPTION_COUNT = 15;
constexpr std::size_t OPERATOR = 16;
constexpr std::size_t LINE = OPERATOR + NAME_FIELD_WIDTH;
constexpr std::size_t STATION = LINE + NAME_FIELD_WIDTH;
constexpr std::size_t DIRECTION = STATION + NAME_FIELD_WIDTH;
constexpr std::size_t SOURCE = DIRECTION + NAME_FIELD_WIDTH;
static_assert(COUNTS + 3 * 2 == PROFILE_COUNT);
static_assert(SOURCE + SOURCE_FIELD_WIDTH == static_cast<std::size_t>(ROUTE_PREFIX_SIZE));
}  // namespace route_at

[[noreturn]] void fail(const std::string& message) { throw ValidationError(message); }

std::string indexed(std::string_view stem, std::size_t index, std::string_view rest = {}) {
  std::string out(stem);
  out += '[';
  out += std::to_string(index);
  out += ']';
  out += rest;
  return out;
}

std::string joined(std::string_view context, std::string_view ending) {
  std::string out(context);
  out += ending;
  return out;
}

using big_endian::get_u16;
using big_endian::get_u32;
using big_endian::get_u8;
using big_endian::put_u16;
using big_endian::put_u32;
using big_endian::put_u8;
using big_endian::set_u16;
using big_endian::set_u32;
using big_endian::set_u8;

// --- big-endian reading ---------------------------------------------------------------------

// A cursor over the payload. Every read is preceded by an explicit remaining() check in the
// caller, because each block has its own truncation message.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::size_t remaining() const { return bytes_.size() - position_; }
  std::size_t position() const { return position_; }
  void skip(std::size_t count) { position_ += count; }
  std::string_view take(std::size_t count) {
    const auto out = bytes_.substr(position_, count);
    position_ += count;
    return out;
  }
  std::uint32_t u8() { return static_cast<unsigned char>(bytes_[position_++]); }
  std::uint32_t u16() {
    const std::uint32_t high = u8();
    return (high << 8) | u8();
  }
  std::uint32_t u32() {
    const std::uint32_t high = u16();
    return (high << 16) | u16();
  }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

bool strictly_ascending(const DepartureList& values) {
  for (std::size_t i = 1; i < values.size(); ++i) {
    if (values[i] <= values[i - 1]) return false;
  }
  return true;
}

bool departures_in_range(const DepartureList& values) {
  for (const auto value : values) {
    if (value < 0 || value > MAX_DEPARTURE_VALUE) return false;
  }
  return true;
}

bool normalized_list(const DepartureList& values) {
  return values.size() <= static_cast<std::size_t>(MAX_DEPARTURES) && strictly_ascending(values);
}

bool valid_provider_mask(int mask) { return mask != 0 && (mask & ~PROVIDER_MASK) == 0; }

// Reads `count` departures; the caller has checked that the bytes are there.
std::optional<DepartureList> read_departures(Reader& reader, std::size_t count) {
  DepartureList values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto value = static_cast<int>(reader.u16());
    if (value > MAX_DEPARTURE_VALUE || (!values.empty() && value <= values.back())) return std::nullopt;
    values.push_back(value);
  }
  return values;
}

// Provider of a stored route, judged by its source tag alone (case-insensitive prefix), then by
// its mode, and only then by the header when the header leaves no choice.
int derive_provider(std::string_view source, int mode, int header_mask) {
  // No tag prefix is the start of another, so the table's order does not matter here.
  if (const std::optional<Provider> provider = provider_of_source_tag(source)) return provider_bit(*provider);
  if (mode == MODE_CSV) return provider_bit(Provider::csv);
  if (header_mask != 0 && (header_mask & (header_mask - 1)) == 0) return header_mask;
  fail("route source cannot determine provider");
}

bool inside(DateValue date, DateValue start, DateValue end) { return date >= start && date <= end; }

}  // namespace

DateValue date_value(std::chrono::year_month_day date) {
  return static_cast<DateValue>(static_cast<int>(date.year())) * 10000 +
         static_cast<DateValue>(static_cast<unsigned>(date.month())) * 100 +
         static_cast<DateValue>(static_cast<unsigned>(date.day()));
}

std::chrono::year_month_day parse_date_value(DateValue value, std::string_view context) {
  // The integer type already rules out the "must be YYYYMMDD" case (no booleans, no fractions).
  if (value <= 0) fail(joined(context, " is not a valid date"));
  const DateValue year = value / 10000;
  const DateValue month = value / 100 % 100;
  const DateValue day = value % 100;
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) {
    fail(joined(context, " is not a valid date"));
  }
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(year)},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok()) fail(joined(context, " is not a valid date"));
  return date;
}

namespace payload::detail {

void validate_route_data(const RouteData& route, std::string_view context) {
  if (route.mode != MODE_RAIL && route.mode != MODE_BUS && route.mode != MODE_CSV) {
    fail(joined(context, ".mode is invalid"));
  }
  if ((route.policy_flags & ~POLICY_MASK) != 0) fail(joined(context, ".policy flags are invalid"));
  if (route.weekday.empty() && route.saturday.empty() && route.holiday.empty()) {
    fail(joined(context, " has no regular timetable"));
  }
  const DepartureList* regular[] = {&route.weekday, &route.saturday, &route.holiday};
  for (std::size_t index = 0; index < 3; ++index) {
    if (!normalized_list(*regular[index])) {
      fail(std::string(context) + indexed(".schedule", index, " is not normalized"));
    }
    if (!departures_in_range(*regular[index])) fail(joined(context, " has an invalid departure"));
  }
  if (route.special_profiles.size() > static_cast<std::size_t>(MAX_SPECIAL_PROFILES)) {
    fail(joined(context, " has too many special profiles"));
  }
  for (const auto& profile : route.special_profiles) {
    if (!normalized_list(profile) || !departures_in_range(profile)) {
      fail(joined(context, " has an invalid special profile"));
    }
  }
  if (route.exceptions.size() > static_cast<std::size_t>(MAX_EXCEPTION_DATES)) {
    fail(joined(context, " has too many exceptions"));
  }
  const std::string exception_context = joined(context, " exception");
  DateValue previous = 0;
  for (const auto& entry : route.exceptions) {
    parse_date_value(entry.date, exception_context);
    if (entry.date <= previous || entry.profile < 0 ||
        static_cast<std::size_t>(entry.profile) > route.special_profiles.size()) {
      fail(joined(context, " has an invalid exception map"));
    }
    previous = entry.date;
  }
  if (!valid_provider_mask(route.provider_mask)) fail(joined(context, " has an invalid provider mask"));
}

std::string fixed_text(std::string_view value, TextEncoding encoding, std::size_t width, std::string_view context) {
  const bool cp932 = encoding == TextEncoding::cp932;
  if (value.empty() || value.find('\0') != std::string_view::npos) {
    fail(joined(context, " is empty or contains NUL"));
  }
  const std::string not_encodable =
      std::string(context) + " is not encodable as " + std::string(spelling_of(TEXT_ENCODINGS, encoding));
  const std::size_t limit = width == 0 ? 0 : width - 1;
  std::string out;
  std::size_t position = 0;
  // One character at a time: a character past the cut is never examined, so text that is cut
  // away cannot fail the field.
  while (position < value.size()) {
    const text::Utf8Step step = text::decode_utf8_step(value.substr(position));
    if (!step.valid) fail(not_encodable);
    const auto sequence = value.substr(position, step.length);
    const auto bytes = cp932 ? text::encode_cp932_char(step.code_point) : text::encode_ascii(sequence);
    if (!bytes) fail(not_encodable);
    if (out.size() + bytes->size() > limit) break;
    out += *bytes;
    position += step.length;
  }
  if (out.empty()) fail(joined(context, " cannot fit the fixed field"));
  out.resize(width, '\0');
  return out;
}

std::string decode_fixed(std::string_view raw, TextEncoding encoding, std::string_view context) {
  const bool cp932 = encoding == TextEncoding::cp932;
  const auto nul = raw.find('\0');
  if (nul == std::string_view::npos || nul == 0 || raw.find_first_not_of('\0', nul) != std::string_view::npos) {
    fail(joined(context, " has invalid NUL padding"));
  }
  const auto stored = raw.substr(0, nul);
  const auto decoded = cp932 ? text::decode_cp932(stored) : text::decode_ascii(stored);
  if (!decoded) fail(std::string(context) + " is not valid " + std::string(spelling_of(TEXT_ENCODINGS, encoding)));
  if (decoded->empty()) fail(joined(context, " is empty"));
  return *decoded;
}

}  // namespace payload::detail

using payload::detail::decode_fixed;
using payload::detail::fixed_text;
using payload::detail::TextEncoding;

std::string build_payload(const DatabaseData& data) {
  if (data.routes.empty() || data.routes.size() > static_cast<std::size_t>(MAX_ROUTES)) {
    fail("database needs 1 through " + std::to_string(MAX_ROUTES) + " routes");
  }
  if (data.holidays.size() > static_cast<std::size_t>(MAX_HOLIDAYS)) fail("too many holidays");
  parse_date_value(data.coverage_start, "coverage_start");
  parse_date_value(data.coverage_end, "coverage_end");
  if (data.coverage_start > data.coverage_end) fail("holiday coverage is reversed");
  if (data.generated_seconds <= 0 || data.generated_seconds > MAX_U32) {
    fail("generated Palm seconds are out of range");
  }
  if (!valid_provider_mask(data.provider_mask)) fail("provider mask is invalid");
  for (std::size_t i = 1; i < data.holidays.size(); ++i) {
    if (data.holidays[i] <= data.holidays[i - 1]) fail("holidays must be sorted and unique");
  }
  for (const auto holiday : data.holidays) {
    parse_date_value(holiday, "holiday");
    if (!inside(holiday, data.coverage_start, data.coverage_end)) fail("holiday is outside coverage");
  }

  std::string out;
  out.reserve(static_cast<std::size_t>(PAYLOAD_HEADER_SIZE) + 4 * data.holidays.size() +
              data.routes.size() * static_cast<std::size_t>(ROUTE_PREFIX_SIZE));
  std::string header(static_cast<std::size_t>(PAYLOAD_HEADER_SIZE), '\0');
  header.replace(header_at::MAGIC, PAYLOAD_MAGIC.size(), PAYLOAD_MAGIC);
  set_u8(header, header_at::VERSION, FORMAT_VERSION);
  set_u8(header, header_at::ROUTE_COUNT, static_cast<std::uint32_t>(data.routes.size()));
  set_u8(header, header_at::HOLIDAY_COUNT, static_cast<std::uint32_t>(data.holidays.size()));
  set_u8(header, header_at::PROVIDER_MASK, static_cast<std::uint32_t>(data.provider_mask));
  set_u32(header, header_at::GENERATED, static_cast<std::uint32_t>(data.generated_seconds));
  set_u16(header, header_at::UTC_OFFSET, static_cast<std::uint16_t>(static_cast<std::int16_t>(TOKYO_OFFSET_MINUTES)));
  set_u16(header, header_at::HEADER_SIZE, PAYLOAD_HEADER_SIZE);
  set_u32(header, header_at::COVERAGE_START, static_cast<std::uint32_t>(data.coverage_start));
  set_u32(header, header_at::COVERAGE_END, static_cast<std::uint32_t>(data.coverage_end));
  out += header;
  for (const auto holiday : data.holidays) put_u32(out, static_cast<std::uint32_t>(holiday));

  std::size_t total_departures = 0;
  int aggregate_mask = 0;
  for (std::size_t index = 0; index < data.routes.size(); ++index) {
    const RouteData& route = data.routes[index];
    const std::string context = indexed("route", index);
    payload::detail::validate_route_data(route, context);

    total_departures += route.weekday.size() + route.saturday.size() + route.holiday.size();
    for (const auto& profile : route.special_profiles) total_departures += profile.size();
    if (total_departures > static_cast<std::size_t>(MAX_TOTAL_DEPARTURES)) {
      fail("database contains more than " + std::to_string(MAX_TOTAL_DEPARTURES) + " total departures");
    }
    aggregate_mask |= route.provider_mask;

    int day_mask = 0;
    if (!route.weekday.empty()) day_mask |= DAY_WEEKDAY;
    if (!route.saturday.empty()) day_mask |= DAY_SATURDAY;
    if (!route.holiday.empty()) day_mask |= DAY_HOLIDAY;
    std::string prefix(static_cast<std::size_t>(ROUTE_PREFIX_SIZE), '\0');
    prefix.replace(route_at::MAGIC, ROUTE_MAGIC.size(), ROUTE_MAGIC);
    set_u8(prefix, route_at::VERSION, FORMAT_VERSION);
    set_u8(prefix, route_at::MODE, static_cast<std::uint32_t>(route.mode));
    set_u8(prefix, route_at::POLICY, static_cast<std::uint32_t>(route.policy_flags));
    set_u8(prefix, route_at::DAY_MASK, static_cast<std::uint32_t>(day_mask));
    set_u16(prefix, route_at::COUNTS, static_cast<std::uint32_t>(route.weekday.size()));
    set_u16(prefix, route_at::COUNTS + 2, static_cast<std::uint32_t>(route.saturday.size()));
    set_u16(prefix, route_at::COUNTS + 4, static_cast<std::uint32_t>(route.holiday.size()));
    set_u8(prefix, route_at::PROFILE_COUNT, static_cast<std::uint32_t>(route.special_profiles.size()));
    set_u8(prefix, route_at::EXCEPTION_COUNT, static_cast<std::uint32_t>(route.exceptions.size()));
    prefix.replace(route_at::OPERATOR, NAME_FIELD_WIDTH,
                   fixed_text(route.operator_name, TextEncoding::cp932, NAME_FIELD_WIDTH, context + ".operator"));
    prefix.replace(route_at::LINE, NAME_FIELD_WIDTH,
                   fixed_text(route.line, TextEncoding::cp932, NAME_FIELD_WIDTH, context + ".line"));
    prefix.replace(route_at::STATION, NAME_FIELD_WIDTH,
                   fixed_text(route.station, TextEncoding::cp932, NAME_FIELD_WIDTH, context + ".station"));
    prefix.replace(route_at::DIRECTION, NAME_FIELD_WIDTH,
                   fixed_text(route.direction, TextEncoding::cp932, NAME_FIELD_WIDTH, context + ".direction"));
    prefix.replace(route_at::SOURCE, SOURCE_FIELD_WIDTH,
                   fixed_text(route.source, TextEncoding::ascii, SOURCE_FIELD_WIDTH, context + ".source"));
    out += prefix;

    for (const DepartureList* list : {&route.weekday, &route.saturday, &route.holiday}) {
      for (const auto value : *list) put_u16(out, static_cast<std::uint32_t>(value));
    }
    for (const auto& profile : route.special_profiles) {
      put_u16(out, static_cast<std::uint32_t>(profile.size()));
      put_u16(out, 0);
      for (const auto value : profile) put_u16(out, static_cast<std::uint32_t>(value));
    }
    for (const auto& entry : route.exceptions) {
      if (!inside(entry.date, data.coverage_start, data.coverage_end)) {
        fail(context + " exception is outside coverage");
      }
      put_u32(out, static_cast<std::uint32_t>(entry.date));
      put_u8(out, static_cast<std::uint32_t>(entry.profile));
      put_u8(out, 0);
      put_u16(out, 0);
    }
  }
  if (aggregate_mask != data.provider_mask) fail("provider mask does not match routes");
  return out;
}

DatabaseData parse_payload(std::string_view bytes) {
  if (bytes.size() < static_cast<std::size_t>(PAYLOAD_HEADER_SIZE)) fail("payload is truncated");
  const auto magic = bytes.substr(header_at::MAGIC, PAYLOAD_MAGIC.size());
  const auto version = get_u8(bytes, header_at::VERSION);
  const auto route_count = get_u8(bytes, header_at::ROUTE_COUNT);
  const auto holiday_count = get_u8(bytes, header_at::HOLIDAY_COUNT);
  const auto header_mask = static_cast<int>(get_u8(bytes, header_at::PROVIDER_MASK));
  const auto generated = get_u32(bytes, header_at::GENERATED);
  const auto offset = static_cast<std::int16_t>(static_cast<std::uint16_t>(get_u16(bytes, header_at::UTC_OFFSET)));
  const auto header_size = get_u16(bytes, header_at::HEADER_SIZE);
  if (magic != PAYLOAD_MAGIC || version != FORMAT_VERSION || route_count < 1 ||
      route_count > static_cast<std::uint32_t>(MAX_ROUTES) ||
      holiday_count > static_cast<std::uint32_t>(MAX_HOLIDAYS) || !valid_provider_mask(header_mask) || generated == 0 ||
      offset != TOKYO_OFFSET_MINUTES || header_size != static_cast<std::uint32_t>(PAYLOAD_HEADER_SIZE)) {
    fail("payload header is invalid");
  }
  DatabaseData data;
  data.generated_seconds = generated;
  data.provider_mask = header_mask;
  data.coverage_start = get_u32(bytes, header_at::COVERAGE_START);
  data.coverage_end = get_u32(bytes, header_at::COVERAGE_END);
  parse_date_value(data.coverage_start, "coverage_start");
  parse_date_value(data.coverage_end, "coverage_end");
  if (data.coverage_start > data.coverage_end) fail("coverage is reversed");

  Reader reader(bytes);
  reader.skip(static_cast<std::size_t>(PAYLOAD_HEADER_SIZE));
  if (reader.remaining() < 4 * static_cast<std::size_t>(holiday_count)) fail("holiday table is truncated");
  data.holidays.reserve(holiday_count);
  for (std::uint32_t i = 0; i < holiday_count; ++i) {
    const DateValue holiday = reader.u32();
    if (!data.holidays.empty() && holiday <= data.holidays.back()) fail("holiday table is not sorted and unique");
    data.holidays.push_back(holiday);
  }
  for (const auto holiday : data.holidays) {
    parse_date_value(holiday, "holiday");
    if (!inside(holiday, data.coverage_start, data.coverage_end)) fail("holiday is outside coverage");
  }

  std::size_t total_departures = 0;
  int aggregate_mask = 0;
  data.routes.reserve(route_count);
  for (std::size_t index = 0; index < route_count; ++index) {
    if (reader.remaining() < static_cast<std::size_t>(ROUTE_PREFIX_SIZE)) fail("route prefix is truncated");
    const auto prefix = reader.take(static_cast<std::size_t>(ROUTE_PREFIX_SIZE));
    const auto route_magic = prefix.substr(route_at::MAGIC, ROUTE_MAGIC.size());
    const auto route_version = get_u8(prefix, route_at::VERSION);
    const auto mode = static_cast<int>(get_u8(prefix, route_at::MODE));
    const auto policy = static_cast<int>(get_u8(prefix, route_at::POLICY));
    const auto day_mask = static_cast<int>(get_u8(prefix, route_at::DAY_MASK));
    const std::size_t counts[] = {get_u16(prefix, route_at::COUNTS), get_u16(prefix, route_at::COUNTS + 2),
                                  get_u16(prefix, route_at::COUNTS + 4)};
    const std::size_t profile_count = get_u8(prefix, route_at::PROFILE_COUNT);
    const std::size_t exception_count = get_u8(prefix, route_at::EXCEPTION_COUNT);
    const auto max_list = static_cast<std::size_t>(MAX_DEPARTURES);
    if (route_magic != ROUTE_MAGIC || route_version != FORMAT_VERSION || mode < MODE_RAIL || mode > MODE_CSV ||
        (policy & ~POLICY_MASK) != 0 || day_mask == 0 ||
        (day_mask & ~(DAY_WEEKDAY | DAY_SATURDAY | DAY_HOLIDAY)) != 0 || counts[0] > max_list || counts[1] > max_list ||
        counts[2] > max_list || profile_count > static_cast<std::size_t>(MAX_SPECIAL_PROFILES) ||
        exception_count > static_cast<std::size_t>(MAX_EXCEPTION_DATES)) {
      fail(indexed("route", index, " prefix is invalid"));
    }
    total_departures += counts[0] + counts[1] + counts[2];
    if (total_departures > static_cast<std::size_t>(MAX_TOTAL_DEPARTURES)) {
      fail("payload contains too many total departures");
    }
    const int day_bits[] = {DAY_WEEKDAY, DAY_SATURDAY, DAY_HOLIDAY};
    for (std::size_t list = 0; list < 3; ++list) {
      if (((day_mask & day_bits[list]) != 0) != (counts[list] > 0)) {
        fail(indexed("route", index, " day mask disagrees with counts"));
      }
    }

    RouteData route;
    route.mode = mode;
    route.policy_flags = policy;
    DepartureList* regular[] = {&route.weekday, &route.saturday, &route.holiday};
    for (std::size_t list = 0; list < 3; ++list) {
      if (reader.remaining() < 2 * counts[list]) fail("route timetable is truncated");
      auto values = read_departures(reader, counts[list]);
      if (!values) fail("route timetable is invalid");
      *regular[list] = std::move(*values);
    }
    route.special_profiles.reserve(profile_count);
    for (std::size_t profile = 0; profile < profile_count; ++profile) {
      if (reader.remaining() < PROFILE_PREFIX_SIZE) fail("special profile is truncated");
      const std::size_t count = reader.u16();
      const auto reserved = reader.u16();
      if (count > max_list || reserved != 0 || reader.remaining() < 2 * count) {
        fail("special profile header is invalid");
      }
      total_departures += count;
      if (total_departures > static_cast<std::size_t>(MAX_TOTAL_DEPARTURES)) {
        fail("payload contains too many total departures");
      }
      auto values = read_departures(reader, count);
      if (!values) fail("special profile departures are invalid");
      route.special_profiles.push_back(std::move(*values));
    }
    route.exceptions.reserve(exception_count);
    DateValue previous = 0;
    for (std::size_t entry = 0; entry < exception_count; ++entry) {
      if (reader.remaining() < EXCEPTION_ENTRY_SIZE) fail("exception map is truncated");
      const DateValue date = reader.u32();
      const std::size_t profile = reader.u8();
      const auto reserved_high = reader.u8();
      const auto reserved_low = reader.u16();
      parse_date_value(date, "exception date");
      if (reserved_high != 0 || reserved_low != 0 || profile > profile_count ||
          !inside(date, data.coverage_start, data.coverage_end) || date <= previous) {
        fail("exception map is invalid");
      }
      route.exceptions.push_back(ExceptionEntry{date, static_cast<int>(profile)});
      previous = date;
    }

    route.source =
        decode_fixed(prefix.substr(route_at::SOURCE, SOURCE_FIELD_WIDTH), TextEncoding::ascii, "route source");
    route.provider_mask = derive_provider(route.source, mode, header_mask);
    aggregate_mask |= route.provider_mask;
    route.operator_name =
        decode_fixed(prefix.substr(route_at::OPERATOR, NAME_FIELD_WIDTH), TextEncoding::cp932, "operator");
    route.line = decode_fixed(prefix.substr(route_at::LINE, NAME_FIELD_WIDTH), TextEncoding::cp932, "line");
    route.station = decode_fixed(prefix.substr(route_at::STATION, NAME_FIELD_WIDTH), TextEncoding::cp932, "station");
    route.direction =
        decode_fixed(prefix.substr(route_at::DIRECTION, NAME_FIELD_WIDTH), TextEncoding::cp932, "direction");
    data.routes.push_back(std::move(route));
  }
  if (reader.remaining() != 0) fail("payload has trailing bytes");
  if (aggregate_mask != header_mask) fail("payload provider mask disagrees with routes");
  return data;
}

}  // namespace kivanto
