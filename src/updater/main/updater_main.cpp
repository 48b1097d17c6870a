// kivanto-updater (KivantoUpdater.exe on Windows): the unattended and command-line update runs.
// The setup window is not part of this program; without an option it says so and ends.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "updater/core/update_run.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  kivanto::updater::CommandLineIo io{std::cout, std::cerr, {}, "kivanto-updater"};
  if (argc > 0) io.program_name = std::filesystem::path(argv[0]).filename().string();
  return kivanto::updater::updater_main(arguments, io);
}
