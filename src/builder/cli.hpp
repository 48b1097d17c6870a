#pragma once
// The builder's command line: build the database from a configuration, or validate a file.

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kivanto {

std::unique_ptr<CLI::App> build_argument_parser();

// Runs the command line on the given arguments (without the program name) and returns the exit
// status: 0 success, 1 failure, 2 malformed command line.
int main(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// The process entry: the process's own arguments on the standard streams.
int builder_main(int argc, char** argv);

}  // namespace kivanto
