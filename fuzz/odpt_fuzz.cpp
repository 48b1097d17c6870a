// The ODPT readers on any byte string served as the API's answers: the whole route fetch of rail,
// bus-pole and bus-pattern routes named by identifiers of real ODPT data (so that documents built
// from real answers match and reach the calendar requests and the route assembly), calendar days,
// the catalogue of both modes and the direction resolution. Only the builder's and the updater's
// own failure kinds may come out, and an assembled route keeps the payload's limits.
//
// Input: the answer to every request, optionally followed by sections, each a line
// "@@ <resource>" (such as "@@ odpt:Calendar") and the answer to the requests of that resource.
// Without an odpt:Calendar section the calendar answer lists a few days of the coverage for the
// calendar asked for. The route fetch and the catalogue decode every answer with the shapes they
// keep, whatever transport serves it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.hpp"
#include "core/hosts.hpp"
#include "core/payload.hpp"
#include "core/strict.hpp"
#include "core/url.hpp"
#include "fuzz_support.hpp"
#include "network/transport.hpp"
#include "sources/odpt/odpt_catalog.hpp"
#include "sources/odpt/odpt_route.hpp"

namespace {

using kivanto::fuzzing::require;

std::string resource_of(std::string_view url) {
  const std::string_view path = url.substr(0, url.find('?'));
  return kivanto::url::percent_decode(path.substr(path.rfind('/') + 1)).value_or("");
}

class ServedAnswers : public kivanto::HttpTransport {
 public:
  explicit ServedAnswers(std::string_view input) {
    std::size_t cut = input.find("\n@@ ");
    default_ = input.substr(0, cut);
    while (cut != std::string_view::npos) {
      const std::size_t name_start = cut + 4;
      const std::size_t name_end = input.find('\n', name_start);
      if (name_end == std::string_view::npos) break;
      cut = input.find("\n@@ ", name_end);
      const std::size_t end = cut == std::string_view::npos ? input.size() : cut;
      sections_.emplace(std::string(input.substr(name_start, name_end - name_start)),
                        input.substr(name_end + 1, end - name_end - 1));
    }
  }

  using kivanto::HttpTransport::get_bytes;
  std::string get_bytes(const kivanto::HttpRequest& request) override {
    const std::string_view url = request.url;
    const std::string resource = resource_of(url);
    if (const auto found = sections_.find(resource); found != sections_.end()) return std::string(found->second);
    if (resource == "odpt:Calendar") {
      std::string calendar;
      for (const auto& [key, value] : kivanto::url::parse_query(url.substr(url.find('?') + 1))) {
        if (key == "owl:sameAs") calendar = value;
      }
      return kivanto::Json::array(
                 {{{"owl:sameAs", calendar}, {"odpt:day", {"2026-05-04", "2026-05-05", "20261231", "2025-12-31"}}}})
          .dump();
    }
    return std::string(default_);
  }

 private:
  std::string_view default_;
  std::map<std::string, std::string_view> sections_;
};

template <typename Action>
void expected_failures_only(Action&& action) {
  try {
    action();
  } catch (const kivanto::KivantoUpdateError&) {
  } catch (const kivanto::UpdaterError&) {
  }
}

struct Choice {
  const char* mode;
  const char* station;
  const char* direction;
  const char* line;  // "" for none
};

// Identifiers of the answers in ../shared/data/odpt.
constexpr Choice kChoices[] = {
    {"rail", "odpt.Station:TokyoMetro.Hanzomon.Oshiage", "odpt.RailDirection:TokyoMetro.Shibuya",
     "odpt.Railway:TokyoMetro.Hanzomon"},
    {"rail", "odpt.Station:TokyoMetro.Hanzomon.Oshiage", "odpt.RailDirection:TokyoMetro.Shibuya", ""},
    {"bus", "odpt.BusstopPole:Toei.Shinagawasougoufukushisenta-mae.2011.1",
     "odpt.BusDirection:Toei.Ooimachiekihigashiguchi", "odpt.Busroute:Toei.Chokkou01"},
    {"bus", "odpt.BusstopPole:OdakyuBus.Choufu.10224.1", "odpt.BusDirection:OdakyuBus.Kichijoujieki",
     "odpt.BusroutePattern:OdakyuBus.Kichi06.10201.1"},
};

kivanto::RouteConfig route(const Choice& choice) {
  kivanto::RouteConfig result;
  result.provider = kivanto::Provider::odpt;
  result.mode = *kivanto::parse_spelling(kivanto::MODES, choice.mode);
  result.operator_name = "o";
  result.line = "l";
  result.station = "s";
  result.direction = "d";
  result.publication_policy = kivanto::PublicationPolicy::personal_only;
  result.source = "ODPT";
  result.api_base = std::string(kivanto::ODPT_PUBLIC_BASE);
  result.station_id = choice.station;
  result.direction_id = choice.direction;
  if (*choice.line != '\0') result.line_id = choice.line;
  return result;
}

void check_list(const kivanto::DepartureList& list) {
  require(list.size() <= static_cast<std::size_t>(kivanto::MAX_DEPARTURES), "list longer than the payload carries");
  for (std::size_t i = 0; i < list.size(); ++i) require(i == 0 || list[i - 1] < list[i], "list not ascending");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ServedAnswers transport(bytes);
  const kivanto::Config config;
  for (const Choice& choice : kChoices) {
    expected_failures_only([&] {
      const kivanto::RouteData data =
          kivanto::fetch_odpt_route(route(choice), config, transport, 20260101, 20261231, {20260101, 20260505});
      check_list(data.weekday);
      check_list(data.saturday);
      check_list(data.holiday);
      for (const auto& profile : data.special_profiles) check_list(profile);
      require(data.exceptions.size() <= static_cast<std::size_t>(kivanto::MAX_EXCEPTION_DATES), "too many exceptions");
    });
  }
  kivanto::Json document;
  try {
    document = kivanto::decode_json(bytes.substr(0, bytes.find("\n@@ ")), "fuzz");
  } catch (const kivanto::ValidationError&) {
    document = nullptr;
  }
  if (document.is_array()) {
    for (const kivanto::Json& element : document) {
      expected_failures_only([&] { kivanto::odpt::detail::parse_iso_day(element, "day"); });
    }
  }
  for (const auto& listing :
       {std::pair<const char*, const char*>{"rail", "odpt.Operator:TokyoMetro"}, {"bus", "odpt.Operator:Toei"}}) {
    const char* mode = listing.first;
    const char* operator_id = listing.second;
    expected_failures_only([&] {
      const auto rows =
          kivanto::fetch_odpt_catalog(mode, kivanto::ODPT_PUBLIC_BASE, operator_id, std::nullopt, transport);
      kivanto::filter_catalog_entries(rows, "a 停留所", 5);
      for (std::size_t i = 0; i < rows.size() && i < 4; ++i) {
        expected_failures_only([&] {
          kivanto::resolve_odpt_bus_catalog_entry(rows[i], kivanto::ODPT_PUBLIC_BASE, std::nullopt, transport);
        });
      }
    });
  }
  return 0;
}
