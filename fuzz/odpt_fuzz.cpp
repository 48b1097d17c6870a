// The ODPT document readers on any byte string served as every API response: the collection step
// in each of its forms, calendar days, the whole route fetch, the catalogue of both modes and the
// direction resolution. Only the builder's and the updater's own failure kinds may come out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/hosts.hpp"
#include "network/transport.hpp"
#include "sources/odpt/odpt_catalog.hpp"
#include "sources/odpt/odpt_route.hpp"

namespace {

class SameAnswer : public kivanto::HttpTransport {
 public:
  explicit SameAnswer(std::string_view bytes) : bytes_(bytes) {}
  std::string get_bytes(std::string_view, int) override { return std::string(bytes_); }

 private:
  std::string_view bytes_;
};

template <typename Action>
void expected_failures_only(Action&& action) {
  try {
    action();
  } catch (const kivanto::KivantoUpdateError&) {
  } catch (const kivanto::UpdaterError&) {
  }
}

kivanto::RouteConfig route(const std::string& mode, const std::string& line) {
  kivanto::RouteConfig result;
  result.provider = "odpt";
  result.mode = mode;
  result.operator_name = "o";
  result.line = "l";
  result.station = "s";
  result.direction = "d";
  result.publication_policy = "personal_only";
  result.source = "ODPT";
  result.api_base = std::string(kivanto::ODPT_PUBLIC_BASE);
  result.station_id = "odpt.BusstopPole:A.B.1.1";
  result.direction_id = "odpt.BusDirection:A.X";
  result.line_id = line;
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  SameAnswer transport(bytes);
  const kivanto::Config config;
  for (const auto& choice : {std::pair<std::string, std::string>{"rail", "odpt.Railway:A.L"},
                             {"bus", "odpt.Busroute:A.L"}, {"bus", "odpt.BusroutePattern:A.L.1"}}) {
    expected_failures_only([&] {
      kivanto::fetch_odpt_route(route(choice.first, choice.second), config, &transport, 20260101, 20261231, {20260101});
    });
  }
  kivanto::Json document;
  try {
    document = kivanto::decode_json(bytes, "fuzz");
  } catch (const kivanto::ValidationError&) {
    return 0;
  }
  if (document.is_array()) {
    for (const kivanto::Json& element : document) {
      expected_failures_only([&] { kivanto::odpt::detail::parse_iso_day(element, "day"); });
    }
  }
  for (const char* mode : {"rail", "bus"}) {
    expected_failures_only([&] {
      const auto rows = kivanto::fetch_odpt_catalog(mode, kivanto::ODPT_PUBLIC_BASE, "odpt.Operator:A", std::nullopt, &transport);
      kivanto::filter_catalog_entries(rows, "a 停留所", 5);
      for (const kivanto::CatalogEntry& row : rows) {
        expected_failures_only([&] { kivanto::resolve_odpt_bus_catalog_entry(row, kivanto::ODPT_PUBLIC_BASE, std::nullopt, &transport); });
      }
    });
  }
  return 0;
}
