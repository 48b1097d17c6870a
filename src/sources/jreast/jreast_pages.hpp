#pragma once
// JR East's public timetable site, first two page kinds: the station search and the stable
// station page that lists every line and direction served there. Pages are read strictly through
// the HTML tokenizer: a page whose structure drifts is refused with a fixed message (never page
// content), and rows are skipped silently only where a row is plainly not a result row.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sources/jreast/jreast_addresses.hpp"
#include "core/errors.hpp"
#include "core/payload.hpp"
#include "html/html_tokenizer.hpp"

namespace kivanto::jreast {

inline constexpr std::string_view SEARCH_PATH = "/cgi-bin/st_search.cgi";
inline constexpr std::size_t MAX_HTML_BYTES = 4194304;
inline constexpr std::size_t MAX_STATIONS = 100;
// Timetable rows one station page may list (lines times directions), not the database's route limit.
inline constexpr std::size_t MAX_STATION_PAGE_ROUTES = 200;

// One station of a search result.
struct StationEntry {
  std::string name;  // link text without a trailing parenthetical
  std::string prefecture;
  std::vector<std::string> lines;  // distinct, in page order, at least one
  std::string page_url;            // canonical stable station page
  friend bool operator==(const StationEntry&, const StationEntry&) = default;
};

// One line and direction of a station page.
struct RouteEntry {
  std::string station;  // from the page title, with the trailing 駅
  std::string line;
  std::string direction;
  std::string station_page_url;
  std::string weekday_url;
  std::string holiday_url;
  friend bool operator==(const RouteEntry&, const RouteEntry&) = default;
};

// ORIGIN + SEARCH_PATH + "?mode=0&ekimei=<name>" for a typed station name (a trailing 駅 is
// dropped). JrEastError "station query must contain 1 to 40 characters".
std::string build_station_search_url(std::string_view query);

// The page as text (a view of `raw`): at most MAX_HTML_BYTES, UTF-8, "<html" within the first
// 4096 characters, no NUL. JrEastError "<context> is empty or too large", "... is not UTF-8",
// "... is not an HTML document".
std::string_view decode_html(std::string_view raw, std::string_view context);

// Stations of a search result page, in page order without repeated station pages; may be empty.
std::vector<StationEntry> parse_station_search_html(std::string_view raw, std::string_view search_url);

// The line-and-direction rows of a station page, at least one.
std::vector<RouteEntry> parse_station_page_html(std::string_view raw, std::string_view page_url);

// The one row with this line and direction (white space runs collapsed).
const RouteEntry& select_route(const std::vector<RouteEntry>& routes, std::string_view line,
                               std::string_view direction);

using PageFetch = std::function<std::string(const std::string& url)>;

// Validates the address, fetches it, reads it and selects the row.
RouteEntry resolve_route(std::string_view station_page_url, std::string_view line, std::string_view direction,
                         const PageFetch& fetch);

namespace detail {

// Every white space run as one space, ends trimmed (valid UTF-8 in).
std::string collapse_whitespace(std::string_view text);
void append_collapsed(std::string& out, std::string_view text, bool& pending_space);

// The joined pieces, collapsed and trimmed.
std::string clean_text(const std::vector<std::string>& pieces);

// Class names of an element: its first "class" attribute split at white space.
bool has_class(std::string_view class_value, std::string_view name);

struct Cell {
  std::string tag;  // "th" or "td"
  std::vector<std::string> classes;
  std::vector<std::string> text;  // pieces as they came
  struct Link {
    std::string href;
    std::string text;  // cleaned
  };
  std::vector<Link> links;
  std::vector<std::string> spans;  // cleaned, non-empty
  bool has(std::string_view name) const;
};

using Row = std::vector<Cell>;

// Reads the rows of every table that carries the target class and hands each complete row to the
// page reader; tables nested inside one contribute neither rows nor text. Keeps only the current
// row. Also joins the text of the "title" elements, which the station page needs. JrEastError for
// nested or unclosed structure inside a target table.
class TableRowParser : public html::Handler {
 public:
  TableRowParser(std::string_view target_class, std::function<void(Row&)> on_row);

  void start_tag(std::string_view name, std::span<const html::Attribute> attributes, bool self_closing) override;
  void end_tag(std::string_view name) override;
  void text(std::string_view text) override;
  // "result table HTML is truncated or malformed" when anything is still open.
  void finish();
  void end_document() override { finish(); }

  const std::string& title() const { return title_; }

 private:
  std::string target_class_;
  std::function<void(Row&)> on_row_;
  std::size_t depth_ = 0;
  bool row_open_ = false;
  Row row_;
  bool cell_open_ = false;
  Cell cell_;
  bool link_open_ = false;
  std::string link_href_;
  std::vector<std::string> link_text_;
  bool span_open_ = false;
  std::vector<std::string> span_text_;
  bool title_open_ = false;
  std::string title_;
};

// A search result link text without a trailing parenthetical: 東京（東京都） gives 東京.
std::string strip_trailing_parenthetical(std::string_view text);

}  // namespace detail
}  // namespace kivanto::jreast
