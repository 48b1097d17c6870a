#pragma once
// kivanto-routes run as a process that reaches the loopback server under the real host names, as
// every subcommand's tests run it.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/https_test_server.hpp"
#include "support/process_runner.hpp"

namespace kivanto::testing {

// `environment` adds to (or, with nullopt, removes from) what the server's clients need.
inline ProcessResult run_routes(const HttpsTestServer& server, const std::vector<std::string>& arguments,
                                const std::map<std::string, std::optional<std::string>>& environment = {}) {
  std::vector<std::string> command{KIVANTO_ROUTES_EXE};
  command.insert(command.end(), arguments.begin(), arguments.end());
  ProcessOptions options;
  options.environment = server.client_environment();
  for (const auto& [name, value] : environment) options.environment[name] = value;
  return run_process(command, options);
}

// "host/target" of every request the server received, in order.
inline std::vector<std::string> request_targets(const HttpsTestServer& server) {
  std::vector<std::string> result;
  for (const nlohmann::json& request : server.requests()) {
    result.push_back(request["host"].get<std::string>() + request["target"].get<std::string>());
  }
  return result;
}

}  // namespace kivanto::testing
