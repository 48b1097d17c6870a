#pragma once
// The one way a test builds a real UrlTransport that reaches the loopback HTTPS server
// (https_test_server.hpp): requests keep their host name (Host header, SNI, certificate check)
// while the TCP connection goes to the server's port, and the server's test CA is trusted in
// addition to the system store.
//
//   testing::HttpsTestServer server;
//   UrlTransportConfig config;
//   config.sleep = [](double) {};           // retries without waiting
//   UrlTransport transport = testing::test_transport(server, config);
//   transport.get_bytes(testing::HttpsTestServer::url("api.kivanto.test", "/x"), 5);
//
// Code that builds its own UrlTransport inside (a catalogue search, a whole build run in-process)
// reaches the server the way a child process does, through the server's proxy tunnel:
//
//   testing::LoopbackEnvironment through_server(server);   // until the end of the scope
//   fetch_odpt_catalog(...);
//
// Header only, so that test programs that never touch the network need not link it.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "network/url_transport.hpp"
#include "support/https_test_server.hpp"

namespace kivanto::testing {

namespace transport_detail {
// Only reaches the constructor that takes connection overrides; adds nothing, so the copy
// returned as a plain UrlTransport loses nothing.
struct LoopbackTransport : UrlTransport {
  LoopbackTransport(UrlTransportConfig config, network::ConnectionOverrides overrides)
      : UrlTransport(std::move(config), std::move(overrides)) {}
};
}  // namespace transport_detail

// A transport with explicit overrides (another CA file, other CONNECT_TO entries, or none of
// either to show what an unconfigured client sees).
inline UrlTransport test_transport(network::ConnectionOverrides overrides, UrlTransportConfig config = {}) {
  return transport_detail::LoopbackTransport(std::move(config), std::move(overrides));
}

// A transport that trusts the server's CA and connects every one of its host names to it.
inline UrlTransport test_transport(const HttpsTestServer& server, UrlTransportConfig config = {}) {
  return test_transport(network::ConnectionOverrides{server.ca_file().string(), server.connect_to()},
                        std::move(config));
}

// Puts the server's client_environment() into this process's environment (https_proxy /
// HTTPS_PROXY to the server's tunnel, SSL_CERT_FILE to its CA, the variables that would route
// around them removed) for the lifetime of the object, and puts back what was there before. Not
// for tests that run threads.
class LoopbackEnvironment {
 public:
  explicit LoopbackEnvironment(const HttpsTestServer& server) {
    for (const auto& [name, value] : server.client_environment()) {
      const char* before = std::getenv(name.c_str());
      saved_.emplace_back(name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
      apply(name, value);
    }
  }
  ~LoopbackEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }
  LoopbackEnvironment(const LoopbackEnvironment&) = delete;
  LoopbackEnvironment& operator=(const LoopbackEnvironment&) = delete;

 private:
  static void apply(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kivanto::testing
