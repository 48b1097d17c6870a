// The automatic-update installation reads the package list beside the program: any bytes give a
// list of safe relative paths or a refusal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "updater/core/automatic_update.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    for (const std::string& path : kivanto::updater::detail::parse_package_list(bytes)) {
      const std::string framed = "/" + path + "/";
      if (path.front() == '/' || framed.find("/../") != std::string::npos || path.find('\\') != std::string::npos ||
          path.find(':') != std::string::npos)
        __builtin_trap();
    }
  } catch (const kivanto::UpdaterError&) {
  }
  return 0;
}
