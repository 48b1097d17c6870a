#pragma once
// The ODPT data catalogue's human-facing pages: what the three page readers share (constants, the
// acceptance rule for a fetched page, the tokenizer helpers) and the search: the search address
// for GTFS bus datasets and the dataset rows of a search result page. Nothing here touches the
// network; callers fetch the bytes and pass them in. Every failure is a CatalogError.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/hosts.hpp"
#include "sources/odpt_catalogue/catalog_addresses.hpp"
#include "html/html_tokenizer.hpp"

namespace kivanto::catalog {

inline constexpr std::string_view CATALOG_SEARCH_URL = "https://ckan.odpt.org/dataset/";
inline constexpr int CATALOG_CRAWL_DELAY_SECONDS = 10;
inline constexpr std::string_view GTFS_RESOURCE_FORMAT = "GTFS/GTFS-JP";
inline constexpr std::string_view BUS_DATASET_TAG = "バス-bus";
inline constexpr std::size_t MAX_CATALOG_HTML_BYTES = 4194304;
inline constexpr std::size_t MAX_SEARCH_RESULTS = 100;
inline constexpr int MAX_SEARCH_PAGE = 20;
inline constexpr std::size_t MAX_RESOURCES = 200;
inline constexpr std::string_view PERSONAL_USE_LICENSE_CLASSES[] = {"open", "odpt_basic"};
static_assert(CATALOG_SEARCH_URL.substr(0, CATALOG_ORIGIN.size()) == CATALOG_ORIGIN);

// One row of a search result page.
struct DatasetEntry {
  std::string title;                 // white space collapsed
  std::string page_url;              // canonical dataset page
  std::string summary;               // the item's other text, white space collapsed
  std::vector<std::string> formats;  // trimmed, case-folded, distinct, sorted

  friend bool operator==(const DatasetEntry&, const DatasetEntry&) = default;
};

// The search address for GTFS bus datasets: res_format, tags, then q when not empty, then page
// when not 1.
std::string build_bus_search_url(std::string_view query = "", int page = 1);
// The same for a query that must not be empty, page 1.
std::string build_search_url(std::string_view query);

// The canonical search address (judged by content, not by parameter order).
std::string validate_bus_search_url(std::string_view value);

// The page as text (a view of `bytes`): at most MAX_CATALOG_HTML_BYTES, UTF-8, "<html" within
// the first 4096 characters, no NUL (html::page_fault). Failures name the context.
std::string_view decode_catalog_html(std::string_view bytes, std::string_view context);

// The acceptable dataset rows of a search result page, first row per dataset, in page order.
std::vector<DatasetEntry> parse_search_html(std::string_view bytes, std::string_view search_url);

namespace detail {

// The search query rule: white space runs collapsed, ends trimmed, 0 (or 1) to 80 characters.
std::string normal_query(std::string_view value, bool allow_empty);

// The words of an attribute value that lists them (class, rel), split at ASCII white space.
std::vector<std::string_view> words(std::string_view value);
// The words of the class attribute.
std::vector<std::string_view> classes(std::span<const html::Attribute> attributes);
bool has_class(std::span<const html::Attribute> attributes, std::string_view word);

// The value of the attribute, or nothing.
std::optional<std::string_view> attribute(std::span<const html::Attribute> attributes, std::string_view name);

// The pieces joined, every white-space run one blank, ends trimmed.
std::string clean_text(std::string_view joined);

// The name-value pairs of a query the catalogue's own address rules accept: at most max_fields
// "&"-separated fields, each with "=", form-decoded in order; nothing when the query breaks that.
std::optional<std::vector<std::pair<std::string, std::string>>> strict_query(std::string_view query,
                                                                             std::size_t max_fields);

// An href resolved against the catalogue origin; the href itself when it cannot be resolved (the
// address rules then refuse it).
std::string resolve_catalog_href(std::string_view href);

}  // namespace detail
}  // namespace kivanto::catalog
