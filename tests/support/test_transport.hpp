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
// Header only, so that test programs that never touch the network need not link it.

#include <utility>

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

}  // namespace kivanto::testing
