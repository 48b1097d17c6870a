#include "support/https_test_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kivanto::testing {
namespace {

// `command` is the openssl command line, possibly behind a clock-moving wrapper.
void run_openssl(const std::string& command_line) {
  const std::string command = command_line + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed: " + command_line);
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

HttpsTestServer::HttpsTestServer(std::vector<std::string> host_names, int valid_days_before)
    : host_names_(std::move(host_names)) {
  if (host_names_.empty()) throw std::invalid_argument("HttpsTestServer needs a host name");
  const auto& d = dir_.path();
  const auto openssl = [valid_days_before](const std::string& arguments) {
    run_openssl(
        (valid_days_before > 0 ? "faketime -f '-" + std::to_string(valid_days_before) + "d' openssl " : "openssl ") +
        arguments);
  };
  const std::string days = " -days " + std::to_string(2 * valid_days_before + 3);
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  openssl("req -x509 " + ec + " -keyout " + quoted(d / "ca.key") + " -out " + quoted(d / "ca.pem") + days +
          " -subj '/CN=Kivanto Test Root CA' -addext 'basicConstraints=critical,CA:TRUE'"
          " -addext 'keyUsage=critical,keyCertSign,cRLSign'");
  openssl("req " + ec + " -keyout " + quoted(d / "server.key") + " -out " + quoted(d / "server.csr") +
          " -subj '/CN=" + host_names_.front() + "'");
  std::string names;
  for (const auto& host : host_names_) names += (names.empty() ? "DNS:" : ",DNS:") + host;
  write_bytes(d / "server.ext", "subjectAltName=" + names +
                                    "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                    "extendedKeyUsage=serverAuth\n");
  openssl("x509 -req -in " + quoted(d / "server.csr") + " -CA " + quoted(d / "ca.pem") + " -CAkey " +
          quoted(d / "ca.key") + " -CAcreateserial -out " + quoted(d / "server.pem") + days + " -extfile " +
          quoted(d / "server.ext"));
  write_routes();
  write_bytes(d / "log.jsonl", "");

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  const std::string script = source_dir("tests/support/https_test_server.py").string();
  std::vector<std::string> arguments{"python3",  script,
                                     "--cert",   (d / "server.pem").string(),
                                     "--key",    (d / "server.key").string(),
                                     "--routes", (d / "routes.json").string(),
                                     "--log",    (d / "log.jsonl").string()};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    throw std::runtime_error("cannot start python3");
  }
  pid_ = pid;

  std::string line;
  char c = 0;
  pollfd waiter{pipe_fds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos) {
    if (::poll(&waiter, 1, 30000) <= 0 || ::read(pipe_fds[0], &c, 1) != 1) break;
    line += c;
  }
  ::close(pipe_fds[0]);
  if (line.rfind("PORT ", 0) != 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the HTTPS test server did not start");
  }
  port_ = std::stoi(line.substr(5));
}

HttpsTestServer::~HttpsTestServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::vector<std::string> HttpsTestServer::connect_to() const {
  std::vector<std::string> entries;
  for (const auto& host : host_names_) entries.push_back(host + ":443:127.0.0.1:" + std::to_string(port_));
  return entries;
}

std::map<std::string, std::optional<std::string>> HttpsTestServer::client_environment() const {
  return {{"https_proxy", proxy_url()}, {"HTTPS_PROXY", proxy_url()},          {"no_proxy", std::nullopt},
          {"NO_PROXY", std::nullopt},   {"SSL_CERT_FILE", ca_file().string()}, {"SSL_CERT_DIR", std::nullopt}};
}

std::string HttpsTestServer::url(const std::string& host, const std::string& path_and_query) {
  return "https://" + host + path_and_query;
}

void HttpsTestServer::set_route(const std::string& path, const nlohmann::json& steps) {
  routes_[path] = steps;
  write_routes();
}

void HttpsTestServer::reset() {
  routes_ = nlohmann::json::object();
  write_routes();
  write_bytes(dir_ / "log.jsonl", "");
}

void HttpsTestServer::write_routes() {
  ++generation_;
  const nlohmann::json document{{"generation", generation_}, {"routes", routes_}};
  // Replaced by rename so that the server never reads a half-written file.
  write_bytes(dir_ / "routes.json.new", document.dump());
  std::filesystem::rename(dir_ / "routes.json.new", dir_ / "routes.json");
}

std::vector<nlohmann::json> HttpsTestServer::requests() const {
  std::vector<nlohmann::json> entries;
  std::istringstream lines(read_bytes(dir_ / "log.jsonl"));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
  }
  return entries;
}

}  // namespace kivanto::testing
