#include "builder/challenge_expiry.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/payload.hpp"
#include "core/pdb.hpp"

namespace kivanto {

using std::chrono::year_month_day;

ValidationError challenge_expired_error() {
  return ValidationError("ODPT Challenge 2026 license expired on 2027-03-14");
}

bool is_past_challenge_license(year_month_day reference_date) {
  return std::chrono::sys_days(reference_date) > std::chrono::sys_days(CHALLENGE_LICENSE_END);
}

bool pdb_contains_challenge(const std::filesystem::path& path) noexcept {
  try {
    const DatabaseData database = read_pdb_file(path);
    return std::any_of(database.routes.begin(), database.routes.end(),
                       [](const RouteData& route) { return (route.policy_flags & POLICY_CHALLENGE) != 0; });
  } catch (...) {
    // Missing, unreadable or invalid files hold no Challenge data we could know of.
    return false;
  }
}

void remove_expired_output(const std::filesystem::path& path) {
  std::error_code removal;
  std::filesystem::remove(path, removal);  // a missing file is no error
  if (removal) {
    // A Windows code is told by its portable errno condition.
    const std::error_condition condition = removal.default_error_condition();
    const int number = condition.category() == std::generic_category() ? condition.value() : EIO;
    const std::u8string name = path.u8string();
    const std::string text(name.begin(), name.end());
    const OsError error(number, text);
    throw KivantoUpdateError("cannot remove expired Challenge output " + text + ": " + error.description());
  }
}

}  // namespace kivanto
