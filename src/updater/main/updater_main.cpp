// kivanto-updater (KivantoUpdater.exe on Windows): the unattended and command-line update runs,
// and, without an option, the setup window when this build has one.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "updater/core/command_line.hpp"
#ifdef KIVANTO_SETUP_WINDOW
#include "updater/gui/setup_window.hpp"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  kivanto::updater::CommandLineIo io{std::cout, std::cerr, {}, "kivanto-updater"};
  if (argc > 0) io.program_name = std::filesystem::path(argv[0]).filename().string();
#ifdef KIVANTO_SETUP_WINDOW
  io.open_window = [argc, argv] { return kivanto::gui::show_setup_window(argc, argv); };
#endif
  return kivanto::updater::run_updater(arguments, io);
}
