// Feeds arbitrary bytes to the readers of what PowerShell answers: the Palm user listing and a
// failure reason. Every answer is a list of valid, non-empty, distinct UTF-8 names or the one
// refusal, and every reason is valid UTF-8 without a NUL (a NUL would cut it wherever it is shown).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "updater/core/hotsync.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  using kivanto::updater::ProcessResult;
  for (int status : {0, 1}) {
    const auto runner = [&](const std::vector<std::string>&) { return ProcessResult{status, bytes, bytes}; };
    try {
      const auto users = kivanto::updater::list_palm_users(runner, "q.ps1", {});
      require(status == 0);
      std::set<std::string> seen;
      for (const auto& user : users) {
        require(!user.empty() && kivanto::text::is_valid_utf8(user) && seen.insert(user).second);
      }
    } catch (const kivanto::UpdaterError& error) {
      const std::string message = error.what();
      require(kivanto::text::is_valid_utf8(message));
    }
  }
  const std::string reason = kivanto::updater::detail::trimmed_output(bytes);
  require(kivanto::text::is_valid_utf8(reason));
  require(reason.find('\0') == std::string::npos);
  return 0;
}
