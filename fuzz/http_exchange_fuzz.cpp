// One HTTPS exchange of the real transport against a response of arbitrary bytes: the status
// line and headers (Content-Length in every spelling, Transfer-Encoding, Content-Encoding,
// Location, interim responses), chunked bodies and gzip bodies, all as libcurl hands them to the
// exchange. A TLS server in this process answers every request on 127.0.0.1 with the input and
// closes the connection; the client reaches it under a real-looking host name through the same
// connection overrides the test suite uses, with real certificate and host-name checks.
//
// Properties: only ProviderError comes out; a body never exceeds the limit; a final status is
// never 200; a redirect to the same host is followed and ends within the hop limit.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "core/errors.hpp"
#include "fuzz_support.hpp"
#include "network/http_exchange.hpp"

namespace {

using kivanto::fuzzing::require;

constexpr char kHost[] = "fuzz.kivanto.test";
constexpr std::int64_t kLimit = 65536;

std::mutex response_mutex;
std::string response;
int server_port = 0;
std::string ca_path;

void fail_setup(const char* what) {
  std::fprintf(stderr, "http_exchange_fuzz set-up failed: %s\n", what);
  ERR_print_errors_fp(stderr);
  std::abort();
}

// A self-signed certificate for kHost that also serves as the trust anchor the client adds.
std::pair<EVP_PKEY*, X509*> make_certificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) fail_setup("key");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(kHost), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  const std::string san = std::string("DNS:") + kHost;
  for (const auto& [nid, value] : {std::pair<int, const char*>{NID_basic_constraints, "critical,CA:TRUE"},
                                   {NID_subject_alt_name, san.c_str()},
                                   {NID_key_usage, "critical,digitalSignature,keyCertSign"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) fail_setup("extension");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  }
  if (X509_sign(cert, key, EVP_sha256()) == 0) fail_setup("sign");
  return {key, cert};
}

void serve(SSL_CTX* context, int listener) {
  for (;;) {
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, connection);
    if (SSL_accept(ssl) == 1) {
      // The request ends with its empty line; nothing the client sends matters beyond that.
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      std::string answer;
      {
        const std::lock_guard<std::mutex> lock(response_mutex);
        answer = response;
      }
      std::size_t sent = 0;
      while (sent < answer.size()) {
        const int put = SSL_write(ssl, answer.data() + sent, static_cast<int>(answer.size() - sent));
        if (put <= 0) break;
        sent += static_cast<std::size_t>(put);
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(connection);
  }
}

void start_server() {
  const auto [key, cert] = make_certificate();
  ca_path = kivanto::fuzzing::scratch_directory() / "ca.pem";
  FILE* out = std::fopen(ca_path.c_str(), "w");
  if (out == nullptr || PEM_write_X509(out, cert) != 1) fail_setup("CA file");
  std::fclose(out);

  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_use_certificate(context, cert) != 1 || SSL_CTX_use_PrivateKey(context, key) != 1) {
    fail_setup("server context");
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail_setup("listening socket");
  }
  server_port = ntohs(address.sin_port);
  std::thread(serve, context, listener).detach();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_server();
  // The exchange honours SSL_CERT_FILE as the trust store: pointing it at the test certificate
  // spares parsing the whole system store on every exchange, the bulk of each run's time.
  ::setenv("SSL_CERT_FILE", ca_path.c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    const std::lock_guard<std::mutex> lock(response_mutex);
    response.assign(reinterpret_cast<const char*>(data), size);
  }
  static const std::optional<std::set<std::string>> hosts = std::set<std::string>{kHost};
  static const kivanto::network::ConnectionOverrides overrides{
      ca_path, {std::string(kHost) + ":443:127.0.0.1:" + std::to_string(server_port)}};
  kivanto::network::ExchangeSettings settings;
  settings.maximum_bytes = kLimit;
  settings.allowed_final_hosts = &hosts;
  settings.overrides = &overrides;
  const std::string url = std::string("https://") + kHost + "/timetable?x=1";
  try {
    const kivanto::network::ExchangeOutcome outcome = kivanto::network::perform_exchange(url, 5, settings, url);
    switch (outcome.kind) {
      case kivanto::network::ExchangeOutcome::Kind::body:
        require(outcome.body.size() <= static_cast<std::size_t>(kLimit), "body over the limit");
        break;
      case kivanto::network::ExchangeOutcome::Kind::status:
        require(outcome.status != 200, "a final status of 200 without its body");
        break;
      case kivanto::network::ExchangeOutcome::Kind::failure:
        // The set-up itself must hold: a refused certificate would make every input a failure.
        require(outcome.failure.curl_code != 60 && outcome.failure.curl_code != 7, outcome.failure.description.c_str());
        break;
    }
  } catch (const kivanto::ProviderError&) {
  }
  return 0;
}
