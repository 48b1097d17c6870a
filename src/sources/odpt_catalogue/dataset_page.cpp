#include "sources/odpt_catalogue/dataset_page.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <tuple>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "sources/odpt_catalogue/catalog_addresses.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "sources/odpt_catalogue/catalog_pages.hpp"

namespace kivanto::catalog {
namespace {

using std::chrono::year_month_day;

// Validity statements as the catalogue's publishers write them. \d and \s are Unicode classes in
// ICU, so full-width digits and the ideographic space match.
constexpr char JAPANESE_RANGE[] =
    "(?:有効期間|使用期間)\\s*[:：]\\s*(\\d{4})年\\s*(\\d{1,2})月\\s*(\\d{1,2})日\\s*[〜～~\\-–—]\\s*"
    "(\\d{4})年\\s*(\\d{1,2})月\\s*(\\d{1,2})日";
constexpr char ENGLISH_RANGE[] =
    "(?:valid|available)\\s*(?:period)?\\s*[:：]?\\s*(\\d{4})[-/]([01]?\\d)[-/]([0-3]?\\d)\\s*"
    "(?:to|through|[〜～~\\-–—])\\s*(\\d{4})[-/]([01]?\\d)[-/]([0-3]?\\d)";
constexpr char JAPANESE_OPEN[] =
    "(?:有効期間|使用期間)\\s*[:：]\\s*(\\d{4})年\\s*(\\d{1,2})月\\s*(\\d{1,2})日\\s*[〜～~\\-–—]\\s*(?!\\d{4})";
constexpr char ENGLISH_OPEN[] =
    "(?:valid|available)\\s*(?:period)?\\s*[:：]?\\s*(\\d{4})[-/]([01]?\\d)[-/]([0-3]?\\d)\\s*"
    "(?:to|through|[〜～~\\-–—])\\s*(?!\\d{4})";

class Pattern {
 public:
  Pattern(const char* source, bool ignore_case) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error;
    pattern_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source),
                                              ignore_case ? UREGEX_CASE_INSENSITIVE : 0, parse_error, status));
    if (U_FAILURE(status)) throw std::logic_error("validity pattern does not compile");
  }

  // The groups of the first match anywhere in the text; empty when there is none.
  std::vector<int> find(const icu::UnicodeString& text, int groups) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
    if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return {};
    std::vector<int> values;
    for (int group = 1; group <= groups; ++group) {
      const icu::UnicodeString digits = matcher->group(group, status);
      if (U_FAILURE(status)) return {};
      int value = 0;
      for (int32_t at = 0; at < digits.length();) {
        const UChar32 c = digits.char32At(at);
        value = value * 10 + text::decimal_digit_value(static_cast<char32_t>(c)).value_or(0);
        at += U16_LENGTH(c);
      }
      values.push_back(value);
    }
    return values;
  }

 private:
  std::unique_ptr<icu::RegexPattern> pattern_;
};

const Pattern& pattern(int which) {
  static const Pattern patterns[] = {
      {JAPANESE_RANGE, false}, {ENGLISH_RANGE, true}, {JAPANESE_OPEN, false}, {ENGLISH_OPEN, true}};
  return patterns[which];
}

year_month_day real_date(int year, int month, int day) {
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (year < 1 || !date.ok()) throw CatalogError("catalogue resource has an invalid validity date");
  return date;
}

std::string_view trimmed(std::string_view value) { return text::is_valid_utf8(value) ? text::trim(value) : value; }

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

class DatasetParser : public html::Handler {
 public:
  explicit DatasetParser(std::string dataset_url) : dataset_url_(std::move(dataset_url)) {}

  void start_tag(std::string_view name, std::span<const html::Attribute> attributes, bool) override {
    if (name == "h1") {
      headings_.push_back({std::string(), !detail::has_class(attributes, "heading")});
      heading_open_ = true;
    }
    if (name == "a") start_link(attributes);
    if (name == "li") {
      if (depth_ == 0) {
        if (detail::has_class(attributes, "resource-item")) {
          if (resources.size() >= MAX_RESOURCES) throw CatalogError("dataset contains too many resources");
          item_title_.clear();
          item_heading_.clear();
          item_address_.reset();
          item_format_.clear();
          item_text_.clear();
          depth_ = 1;
        }
      } else {
        ++depth_;
      }
    }
    if (depth_ > 0) {
      if (name == "a" && detail::has_class(attributes, "heading")) {
        const std::string resolved = detail::resolve_catalog_href(detail::attribute(attributes, "href").value_or(""));
        item_address_ = validated_resource_url(resolved, dataset_url_);
        item_title_ = std::string(trimmed(detail::attribute(attributes, "title").value_or("")));
        in_item_heading_ = true;
      }
      if (const auto format = detail::attribute(attributes, "data-format"); format && !format->empty()) {
        item_format_ = std::string(trimmed(*format));
      }
    }
  }

  void end_tag(std::string_view name) override {
    if (name == "h1") heading_open_ = false;
    if (name == "a") {
      if (license_link_) {
        links.push_back({std::move(license_link_->url), detail::clean_text(license_link_->text)});
        license_link_.reset();
      }
      in_item_heading_ = false;
    }
    if (name == "li" && depth_ > 0 && --depth_ == 0) finish_item();
  }

  void text(std::string_view piece) override {
    if (heading_open_ && !headings_.empty()) headings_.back().text.append(piece);
    if (license_link_) license_link_->text.append(piece);
    if (depth_ > 0) {
      item_text_.append(piece);
      if (in_item_heading_) item_heading_.append(piece);
    }
  }

  struct Heading {
    std::string text;
    bool plain = true;
  };
  std::vector<Heading> headings_;
  std::vector<detail::LicenseLink> links;
  std::vector<ResourceEntry> resources;

 private:
  void start_link(std::span<const html::Attribute> attributes) {
    const std::string_view href = detail::attribute(attributes, "href").value_or("");
    const std::string folded = text::is_valid_utf8(href) ? text::case_fold(href) : text::ascii_lower(href);
    bool is_license = contains(folded, "license") || contains(folded, hosts::CREATIVE_COMMONS);
    if (!is_license) {
      if (const auto rel = detail::attribute(attributes, "rel"); rel && text::is_valid_utf8(*rel)) {
        for (const std::string_view word : detail::words(*rel)) {
          if (text::case_fold(word) == "dc:rights") is_license = true;
        }
      }
    }
    if (is_license) license_link_ = detail::LicenseLink{detail::resolve_catalog_href(href), std::string()};
  }

  void finish_item() {
    if (item_address_) {
      std::string description = detail::clean_text(item_text_);
      const detail::DateRange range = detail::parse_japanese_date_range(description);
      std::string title = item_title_.empty() ? detail::clean_text(item_heading_) : item_title_;
      if (!title.empty()) {
        resources.push_back(ResourceEntry{std::move(title), *item_address_, item_format_, std::move(description),
                                          range.from, range.to});
      }
    }
    item_address_.reset();
    in_item_heading_ = false;
  }

  std::string dataset_url_;
  bool heading_open_ = false;
  std::optional<detail::LicenseLink> license_link_;
  int depth_ = 0;
  bool in_item_heading_ = false;
  std::string item_title_;
  std::string item_heading_;
  std::optional<std::string> item_address_;
  std::string item_format_;
  std::string item_text_;
};

bool is_gtfs_format(std::string_view format) {
  const std::string folded = text::case_fold(format);
  return folded == "gtfs" || folded == "gtfs/gtfs-jp" || folded == "gtfs-jp";
}

}  // namespace

namespace detail {

DateRange parse_japanese_date_range(std::string_view description) {
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(description.data(), static_cast<int32_t>(description.size())));
  for (int which = 0; which < 2; ++which) {
    const std::vector<int> g = pattern(which).find(text, 6);
    if (g.empty()) continue;
    const year_month_day from = real_date(g[0], g[1], g[2]);
    const year_month_day to = real_date(g[3], g[4], g[5]);
    if (std::chrono::sys_days(from) > std::chrono::sys_days(to)) {
      throw CatalogError("catalogue resource has reversed validity dates");
    }
    return {from, to};
  }
  for (int which = 2; which < 4; ++which) {
    const std::vector<int> g = pattern(which).find(text, 3);
    if (!g.empty()) return {real_date(g[0], g[1], g[2]), std::nullopt};
  }
  return {};
}

std::string safe_license_url(std::string_view value) {
  const std::optional<url::SplitUrl> parts = url::split_url(value);
  if (!parts || !text::ascii_iequals(parts->scheme, "https") || parts->has_userinfo()) return {};
  const std::string host = parts->hostname();
  const std::string www = "www." + std::string(hosts::CREATIVE_COMMONS);
  if (host != hosts::ODPT_DEVELOPER && host != hosts::CREATIVE_COMMONS && host != www) return {};
  const url::Port port = parts->port();
  if (port.present && (!port.valid || port.value != 443)) return {};
  return "https://" + host + parts->path;
}

License license_from_links(const std::vector<LicenseLink>& links, std::string_view page_text) {
  std::vector<std::string> folded;
  folded.reserve(links.size());
  for (const LicenseLink& link : links) {
    const std::string joined = link.url + " " + link.text;
    folded.push_back(text::is_valid_utf8(joined) ? text::case_fold(joined) : text::ascii_lower(joined));
  }
  const auto pick = [&](std::size_t index, std::string license_class, std::string default_name) {
    return License{std::move(license_class), links[index].text.empty() ? std::move(default_name) : links[index].text,
                   safe_license_url(links[index].url)};
  };
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (contains(folded[i], "challenge_license") || contains(folded[i], "challenge limited") ||
        contains(folded[i], "チャレンジ限定ライセンス")) {
      return pick(i, "challenge", "ODPT Challenge Limited License");
    }
  }
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (contains(folded[i], "data_basic_license") || contains(folded[i], "basic license") ||
        contains(folded[i], "オープンデータ基本ライセンス")) {
      return pick(i, "odpt_basic", "ODPT Basic License");
    }
  }
  const std::string cc = std::string(hosts::CREATIVE_COMMONS);
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (contains(folded[i], cc + "/publicdomain/zero") || contains(folded[i], "cc0")) return pick(i, "open", "CC0");
    if (contains(folded[i], cc + "/licenses/by/") || contains(folded[i], "cc by")) return pick(i, "open", "CC BY");
  }
  const std::string page_folded = text::is_valid_utf8(page_text) ? text::case_fold(page_text) : std::string();
  if (contains(page_text, "チャレンジ2026") || contains(page_folded, "challenge 2026")) {
    return License{"challenge", "ODPT Challenge Limited License", ""};
  }
  throw CatalogError("dataset licence is missing or unsupported");
}

}  // namespace detail

DatasetPage parse_dataset_html(std::string_view bytes, std::string_view dataset_url) {
  const std::string_view page = decode_catalog_html(bytes, "ODPT dataset page");
  std::string canonical = validate_dataset_url(dataset_url);
  DatasetParser parser(canonical);
  html::tokenize(page, parser);

  std::vector<std::pair<std::string, bool>> headings;
  for (const auto& heading : parser.headings_) {
    std::string clean = detail::clean_text(heading.text);
    if (!clean.empty()) headings.emplace_back(std::move(clean), heading.plain);
  }
  DatasetPage result;
  const auto plain = std::find_if(headings.begin(), headings.end(), [](const auto& h) { return h.second; });
  if (plain != headings.end()) {
    result.title = plain->first;
  } else if (!headings.empty()) {
    result.title = headings.back().first;
  }
  for (const auto& heading : headings) {
    if (heading.first != result.title) {
      result.organization = heading.first;
      break;
    }
  }
  if (result.title.empty() || parser.resources.empty()) throw CatalogError("dataset page has no title or resources");
  detail::License license = detail::license_from_links(parser.links, page);
  result.license_class = std::move(license.license_class);
  result.license_name = std::move(license.name);
  result.license_url = std::move(license.url);
  std::set<std::string> seen;
  for (ResourceEntry& resource : parser.resources) {
    if (seen.insert(resource.page_url).second) result.resources.push_back(std::move(resource));
  }
  result.page_url = std::move(canonical);
  return result;
}

bool is_personal_use_dataset(const DatasetPage& dataset) {
  return std::find(std::begin(PERSONAL_USE_LICENSE_CLASSES), std::end(PERSONAL_USE_LICENSE_CLASSES),
                   dataset.license_class) != std::end(PERSONAL_USE_LICENSE_CLASSES);
}

ResourceEntry select_gtfs_resource(const std::vector<ResourceEntry>& resources, year_month_day target_date) {
  const auto target = std::chrono::sys_days(target_date);
  const ResourceEntry* best = nullptr;
  for (const ResourceEntry& resource : resources) {
    if (!is_gtfs_format(resource.format) || !resource.valid_from || !resource.valid_to) continue;
    if (std::chrono::sys_days(*resource.valid_from) > target || std::chrono::sys_days(*resource.valid_to) < target)
      continue;
    if (best == nullptr ||
        std::tuple(std::chrono::sys_days(*resource.valid_from), std::chrono::sys_days(*resource.valid_to),
                   resource.title) >
            std::tuple(std::chrono::sys_days(*best->valid_from), std::chrono::sys_days(*best->valid_to), best->title)) {
      best = &resource;
    }
  }
  if (best == nullptr) {
    throw CatalogError("dataset has no GTFS resource with a complete validity range for the target date");
  }
  return *best;
}

}  // namespace kivanto::catalog
