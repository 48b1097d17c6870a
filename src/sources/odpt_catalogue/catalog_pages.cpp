#include "sources/odpt_catalogue/catalog_pages.hpp"

#include <algorithm>
#include <set>

#include "sources/odpt_catalogue/catalog_addresses.hpp"
#include "core/errors.hpp"
#include "core/query_url.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "html/html_page.hpp"

namespace kivanto::catalog {
namespace {

constexpr std::size_t MAX_QUERY_CHARACTERS = 80;
constexpr std::size_t MAX_SEARCH_FIELDS = 8;

// The search page reader: result items are li.dataset-item, the heading h2.dataset-heading with the
// dataset link, data-format attributes anywhere in the item.
class SearchParser : public html::Handler {
 public:
  void start_tag(std::string_view name, std::span<const html::Attribute> attributes, bool) override {
    if (name == "li") {
      if (depth_ == 0) {
        if (detail::has_class(attributes, "dataset-item")) {
          depth_ = 1;
          clear_item();
        }
      } else {
        ++depth_;
      }
      return;
    }
    if (depth_ == 0) return;
    if (name == "h2" && detail::has_class(attributes, "dataset-heading")) in_heading_ = true;
    if (name == "a" && in_heading_ && !address_) {
      const std::string resolved = detail::resolve_catalog_href(detail::attribute(attributes, "href").value_or(""));
      try {
        address_ = validate_dataset_url(resolved);
      } catch (const CatalogError&) {
        // Another host or page: a later link of the heading may still name the dataset.
      }
    }
    if (const auto format = detail::attribute(attributes, "data-format"); format && !format->empty()) {
      const std::string_view trimmed = text::trim(*format);
      if (!trimmed.empty()) formats_.insert(text::case_fold(trimmed));
    }
  }

  void end_tag(std::string_view name) override {
    if (depth_ == 0) return;
    if (name == "h2") {
      in_heading_ = false;
    } else if (name == "li") {
      if (--depth_ == 0) finish_item();
    }
  }

  void text(std::string_view piece) override {
    if (depth_ == 0) return;
    (in_heading_ ? title_ : summary_).append(piece);
  }

  std::vector<DatasetEntry> rows;

 private:
  void clear_item() {
    in_heading_ = false;
    address_.reset();
    title_.clear();
    summary_.clear();
    formats_.clear();
  }

  void finish_item() {
    if (!title_.empty()) {
      std::string title = detail::clean_text(title_);
      if (address_ && !title.empty() && title.find("提供終了") == std::string::npos &&
          formats_.count("gtfs/gtfs-jp") != 0 && rows.size() < MAX_SEARCH_RESULTS) {
        rows.push_back(DatasetEntry{std::move(title), *address_, detail::clean_text(summary_),
                                    std::vector<std::string>(formats_.begin(), formats_.end())});
      }
    }
    clear_item();
  }

  int depth_ = 0;
  bool in_heading_ = false;
  std::optional<std::string> address_;
  std::string title_;
  std::string summary_;
  std::set<std::string> formats_;
};

}  // namespace

namespace detail {

std::string normal_query(std::string_view value, bool allow_empty) {
  if (!text::is_valid_utf8(value) || value.find('\0') != std::string_view::npos) {
    throw CatalogError("catalogue query must be text");
  }
  std::string collapsed = clean_text(value);
  // Characters, not bytes: continuation bytes never start one.
  const auto characters = static_cast<std::size_t>(std::count_if(
      collapsed.begin(), collapsed.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  if ((collapsed.empty() && !allow_empty) || characters > MAX_QUERY_CHARACTERS) {
    throw CatalogError(std::string("catalogue query must contain ") + (allow_empty ? "0" : "1") + " to 80 characters");
  }
  return collapsed;
}

std::vector<std::string_view> words(std::string_view value) {
  std::vector<std::string_view> found;
  while (!value.empty()) {
    const std::size_t start = value.find_first_not_of(" \t\n\f\r");
    if (start == std::string_view::npos) break;
    value.remove_prefix(start);
    const std::size_t end = value.find_first_of(" \t\n\f\r");
    found.push_back(value.substr(0, end));
    if (end == std::string_view::npos) break;
    value.remove_prefix(end);
  }
  return found;
}

std::vector<std::string_view> classes(std::span<const html::Attribute> attributes) {
  return words(attribute(attributes, "class").value_or(""));
}

bool has_class(std::span<const html::Attribute> attributes, std::string_view word) {
  const auto words = classes(attributes);
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::optional<std::string_view> attribute(std::span<const html::Attribute> attributes, std::string_view name) {
  const html::Attribute* found = html::find_attribute(attributes, name);
  if (found == nullptr) return std::nullopt;
  return found->value;
}

std::string clean_text(std::string_view joined) {
  const std::optional<std::u32string> decoded = text::decode_utf8(joined);
  std::string result;
  if (!decoded) {
    // Pages are checked as UTF-8 before they are read, so this is only a tokenizer pass-through.
    return result;
  }
  bool pending_blank = false;
  for (const char32_t c : *decoded) {
    if (text::is_unicode_whitespace(c)) {
      pending_blank = !result.empty();
      continue;
    }
    if (pending_blank) result.push_back(' ');
    pending_blank = false;
    text::append_utf8(result, c);
  }
  return result;
}

std::optional<std::vector<std::pair<std::string, std::string>>> strict_query(std::string_view query,
                                                                             std::size_t max_fields) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view field = query.substr(0, amp);
    if (pairs.size() == max_fields || field.find('=') == std::string_view::npos) return std::nullopt;
    pairs.push_back(url::parse_query(field).front());
    if (amp == std::string_view::npos) return pairs;
    query.remove_prefix(amp + 1);
  }
}

std::string resolve_catalog_href(std::string_view href) {
  if (std::optional<std::string> resolved = url::resolve_reference(CATALOG_ORIGIN, href)) return *resolved;
  return std::string(href);
}

}  // namespace detail

std::string build_bus_search_url(std::string_view query, int page) {
  const std::string normal = detail::normal_query(query, true);
  if (page < 1 || page > MAX_SEARCH_PAGE) throw CatalogError("catalogue page must be an integer from 1 to 20");
  QueryParameters parameters{{"res_format", std::string(GTFS_RESOURCE_FORMAT)}, {"tags", std::string(BUS_DATASET_TAG)}};
  if (!normal.empty()) parameters.emplace_back("q", normal);
  if (page != 1) parameters.emplace_back("page", std::to_string(page));
  return std::string(CATALOG_SEARCH_URL) + "?" + form_encode_parameters(parameters);
}

std::string build_search_url(std::string_view query) {
  detail::normal_query(query, false);
  return build_bus_search_url(query, 1);
}

std::string validate_bus_search_url(std::string_view value) {
  const url::SplitUrl parts = catalog_url_parts(value, "search URL");
  if ((parts.path != "/dataset" && parts.path != "/dataset/") || parts.query.empty()) {
    throw CatalogError("search URL is outside the ODPT dataset catalogue");
  }
  const auto fields = detail::strict_query(parts.query, MAX_SEARCH_FIELDS);
  if (!fields) throw CatalogError("search URL has an invalid query");
  std::optional<std::string> q, page, tags, res_format;
  for (const auto& [name, decoded_value] : *fields) {
    std::optional<std::string>* slot = nullptr;
    if (name == "q") slot = &q;
    if (name == "page") slot = &page;
    if (name == "tags") slot = &tags;
    if (name == "res_format") slot = &res_format;
    if (slot == nullptr || slot->has_value()) throw CatalogError("search URL has unsupported or duplicate filters");
    *slot = decoded_value;
  }
  if (res_format != GTFS_RESOURCE_FORMAT || tags != BUS_DATASET_TAG) {
    throw CatalogError("search URL must select GTFS bus datasets");
  }
  if (q) detail::normal_query(*q, false);
  if (page && (!text::is_ascii_digits(*page) || page->size() > 2 || std::stoi(*page) < 1 ||
               std::stoi(*page) > MAX_SEARCH_PAGE)) {
    throw CatalogError("search URL has an invalid page");
  }
  return "https://" + std::string(hosts::ODPT_CATALOG) + "/dataset/?" + parts.query;
}

std::string_view decode_catalog_html(std::string_view bytes, std::string_view context) {
  if (const std::optional<std::string_view> fault = html::page_fault(bytes, MAX_CATALOG_HTML_BYTES)) {
    throw CatalogError(std::string(context) + " " + std::string(*fault));
  }
  return bytes;
}

std::vector<DatasetEntry> parse_search_html(std::string_view bytes, std::string_view search_url) {
  validate_bus_search_url(search_url);
  const std::string_view page = decode_catalog_html(bytes, "ODPT catalogue search");
  SearchParser parser;
  html::tokenize(page, parser);
  std::vector<DatasetEntry> rows;
  std::set<std::string> seen;
  for (DatasetEntry& row : parser.rows) {
    if (seen.insert(row.page_url).second) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kivanto::catalog
