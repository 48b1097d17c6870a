#include "sources/tokyometro/tokyometro_route.hpp"

#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include "sources/tokyometro/tokyometro_addresses.hpp"
#include "core/json_date.hpp"
#include "core/departures.hpp"
#include "core/errors.hpp"
#include "core/query_url.hpp"
#include "core/strict.hpp"
#include "core/text.hpp"
#include "network/transport.hpp"

namespace kivanto {

namespace {

using std::chrono::year_month_day;

constexpr std::string_view PUBLIC_CACHE = "tokyometro_public";
constexpr std::string_view TOKYO_METRO_OPERATOR = "東京メトロ";

std::string iso_date(year_month_day date) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

void require_date(year_month_day date) {
  if (!date.ok()) throw ValidationError("Tokyo Metro target date must be a date");
}

PageCache cache_of(const std::filesystem::path& cache_root, std::string_view category, std::string_view suffix,
                   const WallClock& clock) {
  return PageCache(cache_root / PUBLIC_CACHE / category, std::chrono::seconds(TOKYOMETRO_CACHE_MAX_AGE_SECONDS),
                   std::string(suffix), clock);
}

// The lookup both caches share: a fresh entry that still reads, else the network (its answer
// stored once it reads), else, when the network or its answer fails, the entry at any age. An
// entry that does not read counts as absent. An old entry is read only when it is needed, since
// reading a PDF means judging and extracting the whole file. Whatever bytes were used go into
// `pages`, where the next route of the build finds them before looking anywhere else.
// `request` carries the address (the key) and the source's limits, which bound the cached copy too.
template <typename Read>
auto cached_lookup(const PageCache& cache, const HttpRequest& request, HttpTransport& transport, PageMemo* pages,
                   const Read& read) -> decltype(read(std::string_view())) {
  using Value = decltype(read(std::string_view()));
  const std::string& key = request.url;
  const auto max_bytes = static_cast<std::size_t>(request.maximum_bytes.value_or(0));
  if (pages != nullptr) {
    if (const std::string* used = pages->find(key)) return read(*used);
  }
  const auto keep = [&](std::string bytes) {
    if (pages != nullptr) pages->keep(key, std::move(bytes));
  };
  std::optional<std::string> kept = cache.read_any(key, max_bytes);
  if (kept && cache.is_fresh(key)) {
    try {
      Value value = read(*kept);
      keep(std::move(*kept));
      return value;
    } catch (const std::exception&) {
      kept.reset();  // replaced by the next good answer
    }
  }
  std::string response;
  std::optional<Value> value;
  try {
    response = transport.get_bytes(request);
    value.emplace(read(response));
  } catch (const KivantoUpdateError&) {
    if (!kept) throw;
    const std::exception_ptr failure = std::current_exception();
    try {
      Value stale = read(*kept);
      keep(std::move(*kept));
      return stale;
    } catch (const std::exception&) {
      std::rethrow_exception(failure);
    }
  }
  cache.store(key, response);
  keep(std::move(response));
  return std::move(*value);
}

// One of the two hosts with its own limit, so that a redirect elsewhere or an oversized body fails
// inside the transport.
HttpRequest pinned_request(std::string url, int timeout, std::size_t max_bytes, std::string_view host) {
  HttpRequest request(std::move(url), timeout);
  request.maximum_bytes = static_cast<std::int64_t>(max_bytes);
  request.permitted_hosts = std::set<std::string>{std::string(host)};
  return request;
}

std::string collapse_spaces(std::string_view text) {
  return text::is_valid_utf8(text) ? tokyometro::detail::clean_line(text) : std::string(text);
}

}  // namespace

namespace tokyometro::detail {

PdfUrlParts tokyometro_pdf_url_parts(std::string_view url) { return pdf_url_parts(url); }

std::filesystem::path tokyometro_cache_file(const std::filesystem::path& cache_root, std::string_view category,
                                            std::string_view key, std::string_view suffix) {
  return cache_of(cache_root, category, suffix, system_wall_clock()).file_for(key);
}

}  // namespace tokyometro::detail

std::string build_tokyometro_pdf_periods_url(year_month_day target_date) {
  require_date(target_date);
  const std::string noon = iso_date(target_date) + "T12:00:00+09:00";
  return std::string(TOKYOMETRO_PDF_PERIODS_BASE) + "?" +
         form_encode_parameters({{"filters[startDate][$lte]", noon}, {"filters[endDate][$gte]", noon}});
}

TokyoMetroPdfPeriod parse_tokyometro_pdf_period(std::string_view raw, year_month_day target_date) {
  require_date(target_date);
  constexpr std::string_view CONTEXT = "Tokyo Metro PDF period response";
  const Json document = decode_json(raw, CONTEXT, JsonSource::remote);
  strict::mapping(document, CONTEXT);
  const Json* data = strict::find(document, "data");
  if (data == nullptr || !data->is_array() || data->empty() || data->size() > 32) {
    throw ProviderError("Tokyo Metro PDF period response has no bounded data array");
  }

  std::vector<TokyoMetroPdfPeriod> records;
  std::vector<TokyoMetroPdfPeriod> candidates;
  for (std::size_t i = 0; i < data->size(); ++i) {
    const std::string context = "Tokyo Metro PDF period data[" + std::to_string(i) + "]";
    const Json& element = strict::mapping((*data)[i], context);
    const Json* attributes_value = strict::find(element, "attributes");
    static const Json missing;
    const Json& attributes =
        strict::mapping(attributes_value != nullptr ? *attributes_value : missing, context + ".attributes");

    const Json* version = strict::find(attributes, "pdfVersion");
    const std::string revision = strict::text(version != nullptr ? *version : missing, context + ".pdfVersion");
    try {
      tokyometro::validate_revision(revision);
    } catch (const TokyoMetroError& error) {
      throw_with_context(ErrorKind::provider, context + ".pdfVersion is invalid: ", error);
    }
    const Json* start_value = strict::find(attributes, "startDate");
    const Json* end_value = strict::find(attributes, "endDate");
    const year_month_day start =
        repository::repository_date(start_value != nullptr ? *start_value : missing, context + ".startDate");
    const year_month_day end =
        repository::repository_date(end_value != nullptr ? *end_value : missing, context + ".endDate");
    if (std::chrono::sys_days(start) > std::chrono::sys_days(end)) {
      throw ProviderError(context + " has reversed validity dates");
    }
    const TokyoMetroPdfPeriod record{revision, start, end};
    for (const TokyoMetroPdfPeriod& earlier : records) {
      if (earlier == record) throw ProviderError("Tokyo Metro PDF period response repeats a record");
    }
    records.push_back(record);
    const auto target = std::chrono::sys_days(target_date);
    if (std::chrono::sys_days(start) <= target && target <= std::chrono::sys_days(end)) {
      candidates.push_back(record);
    }
  }
  if (candidates.empty()) {
    throw ProviderError("Tokyo Metro has no printable timetable edition valid on " + iso_date(target_date));
  }

  // Best first: latest start, then later revision.
  const auto better = [](const TokyoMetroPdfPeriod& a, const TokyoMetroPdfPeriod& b) {
    if (std::chrono::sys_days(a.valid_from) != std::chrono::sys_days(b.valid_from)) {
      return std::chrono::sys_days(a.valid_from) > std::chrono::sys_days(b.valid_from);
    }
    return a.revision > b.revision;
  };
  std::stable_sort(candidates.begin(), candidates.end(), better);
  if (candidates.size() > 1 && candidates[0].valid_from == candidates[1].valid_from &&
      candidates[0].revision == candidates[1].revision) {
    throw ProviderError("Tokyo Metro PDF period response is ambiguous");
  }
  return candidates.front();
}

TokyoMetroPdfPeriod resolve_tokyometro_pdf_period(year_month_day target_date, const std::filesystem::path& cache_root,
                                                  HttpTransport& transport, int timeout, const WallClock& clock,
                                                  PageMemo* pages) {
  const std::string url = build_tokyometro_pdf_periods_url(target_date);
  return cached_lookup(cache_of(cache_root, "periods", ".json", clock),
                       pinned_request(url, timeout, TOKYOMETRO_PERIODS_MAX_BYTES, hosts::TOKYOMETRO_EDITIONS),
                       transport, pages,
                       [&](std::string_view bytes) { return parse_tokyometro_pdf_period(bytes, target_date); });
}

tokyometro::TimetablePdf fetch_tokyometro_pdf_document(std::string_view url, const std::filesystem::path& cache_root,
                                                       HttpTransport& transport, int timeout, const WallClock& clock,
                                                       PageMemo* pages) {
  const tokyometro::PdfUrlParts parts = tokyometro::detail::tokyometro_pdf_url_parts(url);
  return cached_lookup(cache_of(cache_root, "pdf", ".pdf", clock),
                       pinned_request(parts.url, timeout, tokyometro::MAX_PDF_BYTES, hosts::TOKYOMETRO_SITE), transport,
                       pages, [&](std::string_view bytes) {
                         try {
                           return tokyometro::parse_pdf(bytes, parts.numbering, parts.revision, parts.url);
                         } catch (const TokyoMetroError& error) {
                           throw_with_context(ErrorKind::provider, "Tokyo Metro timetable PDF is invalid: ", error);
                         }
                       });
}

std::pair<tokyometro::TimetablePdf, TokyoMetroPdfPeriod> preview_tokyometro_timetable(
    std::string_view numbering, const std::filesystem::path& cache_root, year_month_day reference_date,
    HttpTransport& transport, int timeout, const WallClock& clock) {
  std::string code;
  try {
    code = tokyometro::validate_numbering(numbering);
  } catch (const TokyoMetroError& error) {
    throw_with_context(ErrorKind::validation, "Tokyo Metro station numbering is invalid: ", error);
  }
  TokyoMetroPdfPeriod period = resolve_tokyometro_pdf_period(reference_date, cache_root, transport, timeout, clock);
  const std::string url = tokyometro::build_pdf_url(period.revision, code);
  tokyometro::TimetablePdf document = fetch_tokyometro_pdf_document(url, cache_root, transport, timeout, clock);
  return {std::move(document), std::move(period)};
}

RouteData fetch_tokyometro_route(const RouteConfig& route, const Config& config, HttpTransport& transport,
                                 year_month_day reference_date, const WallClock& clock, PageMemo* pages) {
  if (!route.feed_url || !route.station_id || !route.direction_id) {
    throw ValidationError("Tokyo Metro route is incomplete");
  }
  tokyometro::PdfUrlParts configured;
  try {
    configured = tokyometro::detail::tokyometro_pdf_url_parts(*route.feed_url);
  } catch (const TokyoMetroError& error) {
    // The configuration reader has already refused such addresses; kept as a builder error.
    throw_with_context(ErrorKind::validation, "Tokyo Metro PDF URL is invalid: ", error);
  }
  if (configured.numbering != *route.station_id) {
    throw ValidationError("Tokyo Metro PDF URL belongs to another station");
  }
  const std::filesystem::path cache_root = config.holiday_cache.parent_path();

  std::vector<std::string> warnings;
  std::optional<TokyoMetroPdfPeriod> edition;
  std::string current = configured.url;
  try {
    edition = resolve_tokyometro_pdf_period(reference_date, cache_root, transport, config.timeout, clock, pages);
    current = tokyometro::build_pdf_url(edition->revision, configured.numbering);
  } catch (const KivantoUpdateError& error) {
    edition.reset();
    current = configured.url;
    warnings.push_back("東京メトロ " + route.station + ": 現行PDF版を確認できず、登録済み" + configured.revision +
                       "版を使用しました (" + error.what() + ")");
  }

  std::optional<tokyometro::TimetablePdf> document;
  try {
    document = fetch_tokyometro_pdf_document(current, cache_root, transport, config.timeout, clock, pages);
  } catch (const KivantoUpdateError& error) {
    if (current == configured.url) {
      throw_with_context(ErrorKind::provider, "Tokyo Metro timetable could not be used: ", error);
    }
    document = fetch_tokyometro_pdf_document(configured.url, cache_root, transport, config.timeout, clock, pages);
    warnings.push_back("東京メトロ " + route.station + ": 現行PDFを取得できず、登録済み" + configured.revision +
                       "版を使用しました");
    edition.reset();
  }

  const tokyometro::DirectionTimetable* direction = nullptr;
  try {
    direction = &document->select_direction(*route.direction_id);
  } catch (const TokyoMetroError& error) {
    throw_with_context(ErrorKind::provider, "Tokyo Metro direction could not be used: ", error);
  }

  if (collapse_spaces(route.operator_name) != TOKYO_METRO_OPERATOR ||
      collapse_spaces(route.station) != document->station || collapse_spaces(route.line) != document->line ||
      collapse_spaces(route.direction) != direction->label) {
    throw ProviderError("Tokyo Metro PDF metadata no longer matches the configured route");
  }

  RouteData data;
  departures::copy_route_identity(data, route, MODE_RAIL, PROVIDER_TOKYOMETRO);
  data.weekday = departures::normalize_minutes(direction->weekday, "Tokyo Metro weekday");
  data.saturday = departures::normalize_minutes(direction->holiday, "Tokyo Metro Saturday");
  data.holiday = departures::normalize_minutes(direction->holiday, "Tokyo Metro holiday");
  if (edition) {
    data.validity_start = date_value(edition->valid_from);
    data.validity_end = date_value(edition->valid_to);
  } else {
    const auto reference = std::chrono::sys_days(reference_date);
    data.validity_start = date_value(year_month_day{reference - std::chrono::days(1)});
    data.validity_end = date_value(year_month_day{reference + std::chrono::days(31)});
  }
  data.warnings = std::move(warnings);
  return data;
}

}  // namespace kivanto
