#pragma once
// A real HTTPS server on 127.0.0.1 for tests that need the network (tests/support/
// https_test_server.py, whose header comment documents the route and log formats). The fixture
// makes a fresh test CA and a server certificate for real-looking host names with the openssl
// command line, starts the server on a free port and stops it when it goes away.
//
// Point a UrlTransport at it with testing::test_transport(server, config) from test_transport.hpp:
// requests keep their host name (Host header, SNI, certificate check) while the TCP connection goes
// to the fixture's port. The addresses themselves stay plain https://<host>/<path> on port 443.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_support.hpp"

namespace kivanto::testing {

class HttpsTestServer {
 public:
  // The certificate names every host in host_names (at least one). The certificates are valid for
  // three days from now; with `valid_days_before` they are made that many days in the past
  // (through the faketime tool) and stay valid as long after now, for clients whose clock is faked.
  explicit HttpsTestServer(std::vector<std::string> host_names = {"api.kivanto.test", "cdn.kivanto.test"},
                           int valid_days_before = 0);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const { return port_; }
  const std::vector<std::string>& host_names() const { return host_names_; }
  // PEM certificate of the test CA that issued the server certificate.
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  // "<host>:443:127.0.0.1:<port>" for every host name (libcurl CONNECT_TO entries).
  std::vector<std::string> connect_to() const;
  // "http://127.0.0.1:<port>": the server also tunnels CONNECT requests to itself, so a child
  // process given https_proxy=proxy_url() and SSL_CERT_FILE=ca_file() reaches it by real host names.
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // What a process needs in its environment to reach the server that way: https_proxy and
  // HTTPS_PROXY name proxy_url(), SSL_CERT_FILE names ca_file(), and no_proxy, NO_PROXY and
  // SSL_CERT_DIR are removed (std::nullopt) so that nothing inherited routes around the tunnel or
  // the test CA. The form ProcessOptions::environment takes; LoopbackEnvironment applies it in-process.
  std::map<std::string, std::optional<std::string>> client_environment() const;
  // "https://" + host + path_and_query (path_and_query starts with "/").
  static std::string url(const std::string& host, const std::string& path_and_query);

  // Sets the responses of one path: a step object or an array of steps (see the script). Every
  // change restarts the per-path request counters.
  void set_route(const std::string& path, const nlohmann::json& steps);
  // Forgets every route and the request log.
  void reset();
  // The requests received so far, oldest first.
  std::vector<nlohmann::json> requests() const;

 private:
  void write_routes();

  std::vector<std::string> host_names_;
  TempDir dir_;
  nlohmann::json routes_ = nlohmann::json::object();
  int generation_ = 0;
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace kivanto::testing
