/*
 * Parses ISO 8601 dates and date-times strictly, giving nullopt for a text that does not fit. The
 * parsers share one index, `at`, which take and take_digits move forward only over what they
 * accept, so the order of calls is the grammar. parse_iso_date handles calendar and week dates,
 * while parse_iso_datetime takes a hyphenated calendar date and then works in microseconds since
 * 1970. Both demand that the whole text is consumed; take_iso_calendar_date leaves the remainder
 * to its caller.
 */
#include "core/iso8601.hpp"

namespace kivanto {

namespace {

using namespace std::chrono;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `count` ASCII digits at `at`, advancing it.
std::optional<int> take_digits(std::string_view text, std::size_t& at, std::size_t count) {
  // `at` moves only once all digits are read, so a failed call leaves it where it was.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!is_digit(text[at + i])) return std::nullopt;
    value = value * 10 + (text[at + i] - '0');
  }
  at += count;
  return value;
}

bool take(std::string_view text, std::size_t& at, char expected) {
  if (at < text.size() && text[at] == expected) {
    ++at;
    return true;
  }
  return false;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The week date after the year ("-Www[-D]" when `extended`, else "Www[D]"), to the end of the text.
std::optional<year_month_day> week_date(int year, std::string_view text, std::size_t at, bool extended) {
  // Week 1 holds January 4th; a year has a week 53 when it starts on a Thursday, or on a
  // Wednesday in a leap year.
  if (!take(text, at, 'W')) return std::nullopt;
  const auto week = take_digits(text, at, 2);
  if (!week) return std::nullopt;
  // Without a written day the result is the Monday of the week.
  int day = 1;
  if (at < text.size()) {
    if (extended && !take(text, at, '-')) return std::nullopt;
    const auto written = take_digits(text, at, 1);
    if (!written || at != text.size()) return std::nullopt;
    day = *written;
  }
  const weekday first_day{sys_days{std::chrono::year{year} / January / 1}};
  const unsigned first = first_day.iso_encoding();  // Monday 1 .. Sunday 7
  const int weeks = (first == 4 || (first == 3 && is_leap(year))) ? 53 : 52;
  if (*week < 1 || *week > weeks || day < 1 || day > 7) return std::nullopt;
  const sys_days january4{std::chrono::year{year} / January / 4};
  // Steps back from January 4th to the Monday of week 1. In 2024 that day is a Thursday (4), so
  // three days back is January 1st, and 2024-W05-3 adds 28 + 2 days to reach January 31st.
  const sys_days monday = january4 - days{weekday{january4}.iso_encoding() - 1};
  const year_month_day result{monday + days{(*week - 1) * 7 + (day - 1)}};
  // A week can reach into the neighbouring year: 9999-W52-7 falls in the year 10000 and is
  // refused.
  if (static_cast<int>(result.year()) < 1 || static_cast<int>(result.year()) > 9999) return std::nullopt;
  return result;
}

}  // namespace

std::optional<year_month_day> take_iso_calendar_date(std::string_view text, std::size_t& at, bool basic) {
  const auto year = take_digits(text, at, 4);
  if (!year) return std::nullopt;
  const bool extended = take(text, at, '-');
  if (!extended && !basic) return std::nullopt;
  const auto month = take_digits(text, at, 2);
  // The first hyphen decides the form: once it is present the second is required, so "2024-0131"
  // fails.
  if (!month || (extended && !take(text, at, '-'))) return std::nullopt;
  const auto day = take_digits(text, at, 2);
  if (!day) return std::nullopt;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  // ok() refuses a month 13 or a February 30th, but chrono accepts the year 0, hence the separate
  // test.
  if (*year < 1 || !date.ok()) return std::nullopt;
  return date;
}

std::optional<year_month_day> parse_iso_date(std::string_view text) {
  std::size_t at = 0;
  const auto year = take_digits(text, at, 4);
  if (!year || *year < 1) return std::nullopt;
  const bool extended = take(text, at, '-');
  if (at < text.size() && text[at] == 'W') return week_date(*year, text, at, extended);
  // Not a week date, so reading restarts at the year, since the calendar parser expects all of it.
  at = 0;
  const std::optional<year_month_day> date = take_iso_calendar_date(text, at, true);
  if (!date || at != text.size()) return std::nullopt;
  return date;
}

std::optional<IsoInstant> parse_iso_datetime(std::string_view text) {
  std::size_t at = 0;
  const std::optional<year_month_day> date = take_iso_calendar_date(text, at, false);
  if (!date) return std::nullopt;
  // Midnight of the date, negative before 1970. Without an offset in the text, the written time is
  // counted as if it were UTC.
  std::int64_t micros = sys_days(*date).time_since_epoch().count() * 86400LL * 1000000LL;
  IsoInstant result;
  if (at == text.size()) {
    result.utc_microseconds = micros;
    return result;
  }
  if (text[at] != 'T' && text[at] != ' ') return std::nullopt;
  ++at;
  const auto hour = take_digits(text, at, 2);
  if (!hour || *hour > 23) return std::nullopt;
  int minute = 0;
  int second = 0;
  std::int64_t fraction = 0;
  // Minutes, seconds and fraction are nested because each may appear only after the one before;
  // "T09" alone means 09:00:00.
  if (take(text, at, ':')) {
    const auto m = take_digits(text, at, 2);
    if (!m || *m > 59) return std::nullopt;
    minute = *m;
    if (take(text, at, ':')) {
      const auto s = take_digits(text, at, 2);
      if (!s || *s > 59) return std::nullopt;
      second = *s;
      if (take(text, at, '.') || take(text, at, ',')) {
        std::size_t digits = 0;
        while (at < text.size() && is_digit(text[at])) {
          // Digits seven to nine are counted but dropped, so the value is cut, not rounded:
          // ".1234567" gives 123456.
          if (digits < 6) fraction = fraction * 10 + (text[at] - '0');
          ++digits;
          ++at;
        }
        if (digits == 0 || digits > 9) return std::nullopt;
        // Scales short fractions to microseconds: ".5" is read as 5 and padded five times to
        // 500000.
        for (std::size_t pad = digits; pad < 6; ++pad) fraction *= 10;
      }
    }
  }
  micros += ((static_cast<std::int64_t>(*hour) * 60 + minute) * 60 + second) * 1000000LL + fraction;
  if (at + 1 == text.size() && text[at] == 'Z') {
    result.has_offset = true;
  } else if (at < text.size()) {
    const char sign = text[at];
    if (sign != '+' && sign != '-') return std::nullopt;
    ++at;
    const auto offset_hours = take_digits(text, at, 2);
    if (!offset_hours || *offset_hours > 23) return std::nullopt;
    int offset_minutes = 0;
    // Accepts "+09:00", "+0900" and "+09".
    if (take(text, at, ':')) {
      const auto m = take_digits(text, at, 2);
      if (!m || *m > 59) return std::nullopt;
      offset_minutes = *m;
    } else if (at < text.size()) {
      const auto m = take_digits(text, at, 2);
      if (!m || *m > 59) return std::nullopt;
      offset_minutes = *m;
    }
    if (at != text.size()) return std::nullopt;
    const std::int64_t offset = (static_cast<std::int64_t>(*offset_hours) * 60 + offset_minutes) * 60000000LL;
    // A positive offset is ahead of UTC and is subtracted: 09:00+09:00 becomes 00:00 UTC.
    micros += sign == '+' ? -offset : offset;
    result.has_offset = true;
  }
  result.utc_microseconds = micros;
  return result;
}

}  // namespace kivanto
