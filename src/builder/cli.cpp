#include "builder/cli.hpp"

#include <iostream>

#include <CLI/CLI.hpp>

namespace kivanto {

std::unique_ptr<CLI::App> build_argument_parser() {
  auto app = std::make_unique<CLI::App>("Builds the offline Palm timetable database (KivantoData.pdb).");
  return app;
}

int main(const std::vector<std::string>& /*arguments*/, std::ostream& /*out*/, std::ostream& err) {
  err << "error: not implemented yet\n";
  return 1;
}

int builder_main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return main(arguments, std::cout, std::cerr);
}

}  // namespace kivanto
