#include "core/command_failure.hpp"

#include <filesystem>
#include <ostream>

#include "core/errors.hpp"
#include "core/text.hpp"

namespace kivanto {

int run_reporting_failure(std::ostream& err, const std::function<int()>& action) {
  try {
    return action();
  } catch (const OsError& error) {
    err << "error: " << text::for_terminal(error.what()) << '\n';
  } catch (const std::filesystem::filesystem_error& error) {
    // Same wording as OsError: the system's description, then the path.
    err << "error: " << text::for_terminal(error.code().message() + ": '" + error.path1().string() + "'") << '\n';
  } catch (const KivantoUpdateError& error) {
    // Messages may quote source text (a station name, a label of a timetable page).
    err << "error: " << text::for_terminal(error.what()) << '\n';
  }
  err.flush();
  return 1;
}

}  // namespace kivanto
