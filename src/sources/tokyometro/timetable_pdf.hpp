#pragma once
// Tokyo Metro's printable station timetables. A PDF is the most hostile input the builder reads,
// so it is read in two strict stages: the PDF is judged and its text extracted with every repair
// switched off (pdf_text.cpp), and the text is then read with a line grammar that accepts
// departures only from blocks of exactly twenty minute rows under a recognised section header.
// Anything that does not fit is refused with a fixed message; nothing is guessed.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/payload.hpp"

namespace kivanto::tokyometro {

inline constexpr std::size_t MAX_PDF_BYTES = 8388608;
inline constexpr std::size_t MAX_EXTRACTED_CHARACTERS = 1000000;

// One direction of a station: its label ("... 方面") and both day schedules in minutes after
// midnight of the service day.
struct DirectionTimetable {
  std::string direction;  // "A" or "B"
  std::string label;
  DepartureList weekday;
  DepartureList holiday;  // Saturdays, Sundays and public holidays

  friend bool operator==(const DirectionTimetable&, const DirectionTimetable&) = default;
};

struct TimetablePdf {
  std::string station;                         // as printed, without the trailing "駅"
  std::string line;                            // as printed
  std::string numbering;                       // e.g. "G01"
  std::string source_revision;                 // YYYYMM of the PDF's address
  std::string revision;                        // newest YYYYMM printed in the section headers
  std::vector<DirectionTimetable> directions;  // "A" before "B"; one or two
  std::string source_url;                      // canonical PDF address

  // TokyoMetroError "direction must be A or B", "selected direction is absent from timetable PDF".
  const DirectionTimetable& select_direction(std::string_view direction) const;

  friend bool operator==(const TimetablePdf&, const TimetablePdf&) = default;
};

// Parses already extracted text of the PDF at `source_url`.
TimetablePdf parse_extracted_text(std::string_view text, std::string_view source_url);

// Validates the address, extracts the text of the PDF bytes and parses it.
TimetablePdf parse_timetable_pdf(std::string_view raw, std::string_view source_url);

// A PDF that must belong to this station code and revision; `source_url` absent means the
// canonical address of both.
TimetablePdf parse_pdf(std::string_view raw, std::string_view expected_numbering, std::string_view expected_revision,
                       std::optional<std::string_view> source_url = std::nullopt);

// The free form of TimetablePdf::select_direction. A null pointer is not a parsed PDF:
// "timetable must be a parsed Tokyo Metro PDF".
const DirectionTimetable& select_direction(const TimetablePdf* timetable, std::string_view direction);

namespace detail {

// The text of every page in page order, joined by one line feed, after the byte, structure,
// password, page-count and size checks.
std::string extract_pdf_text(std::string_view raw);

// White-space runs (U+3000 and no-break space included) become one space; ends trimmed. The
// input must be valid UTF-8.
std::string clean_line(std::string_view line);

// The cleaned, non-empty lines of a text, held in one buffer and viewed line by line. The buffer
// lives on the heap, so moving the value keeps the views valid.
struct CleanLines {
  std::unique_ptr<std::string> storage;
  std::vector<std::string_view> lines;
};
CleanLines clean_lines(std::string_view text);

struct Header {
  std::string revision;  // YYYYMM (not yet validated)
  std::string line;
  std::string numbering;
  std::string station;
  std::string day;        // "平日" or "土休日"
  std::string direction;  // "A", "B", "ZA", "ZB"
};

// The header pieces when the whole cleaned line is a section header.
std::optional<Header> match_header(std::string_view line);

// The minutes of a minute row (tokens 0..59, one digit or two with the first 0..5, any decimal
// digit script), or std::nullopt when the line is not one.
std::optional<std::vector<int>> minute_row(std::string_view line);

enum class Layout { explicit_hours, inferred_hours };

struct Section {
  std::string station;
  std::string line;
  std::string numbering;
  std::string revision;
  std::string day;
  std::string direction;
  std::optional<std::string> label;
  DepartureList departures;
  Layout layout = Layout::inferred_hours;
};

// The section whose header is lines[header].
Section parse_section(const std::vector<std::string_view>& lines, std::size_t header);

}  // namespace detail
}  // namespace kivanto::tokyometro
