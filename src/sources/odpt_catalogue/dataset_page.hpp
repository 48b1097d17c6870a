#pragma once
// A dataset page of the ODPT data catalogue: title, publisher, the licence class read from the
// licence links, and the resources with their validity read from Japanese or English text; which
// datasets a personal database may use and which GTFS resource is current on a date.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivanto::catalog {

struct ResourceEntry {
  std::string title;
  std::string page_url;  // canonical resource page
  std::string format;    // last data-format of the item, trimmed; empty when none
  std::string description;
  std::optional<std::chrono::year_month_day> valid_from;
  std::optional<std::chrono::year_month_day> valid_to;

  friend bool operator==(const ResourceEntry&, const ResourceEntry&) = default;
};

struct DatasetPage {
  std::string title;
  std::string organization;
  std::string page_url;       // canonical
  std::string license_class;  // "challenge", "odpt_basic" or "open"
  std::string license_name;
  std::string license_url;  // cleaned, or empty
  std::vector<ResourceEntry> resources;

  friend bool operator==(const DatasetPage&, const DatasetPage&) = default;
};

DatasetPage parse_dataset_html(std::string_view bytes, std::string_view dataset_url);

// Whether the licence class allows a personal database (never the Challenge licence).
bool is_personal_use_dataset(const DatasetPage& dataset);

// The GTFS resource valid on the date: latest first day, then latest last day, then greatest title.
ResourceEntry select_gtfs_resource(const std::vector<ResourceEntry>& resources,
                                   std::chrono::year_month_day target_date);

namespace detail {

struct DateRange {
  std::optional<std::chrono::year_month_day> from;
  std::optional<std::chrono::year_month_day> to;
};
// Validity dates of a resource description; (absent, absent) when none is stated.
DateRange parse_japanese_date_range(std::string_view description);

struct LicenseLink {
  std::string url;   // resolved against the catalogue origin
  std::string text;  // white space collapsed
};
struct License {
  std::string license_class;
  std::string name;
  std::string url;
};
License license_from_links(const std::vector<LicenseLink>& links, std::string_view page_text);

// "https://" + host + path for the ODPT developer site and Creative Commons; empty otherwise.
std::string safe_license_url(std::string_view value);

}  // namespace detail
}  // namespace kivanto::catalog
