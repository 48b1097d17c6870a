#pragma once
// An in-memory HttpTransport: canned bodies or failures per address, and a log of requests (the
// whole request too, so that a test can check the limits and hosts a source sent).

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "network/transport.hpp"

namespace kivanto::testing {

class FakeTransport : public HttpTransport {
 public:
  // Serves `body` for `url`.
  void serve(const std::string& url, std::string body) { responses_[url] = std::move(body); }
  // Fails requests for `url` with a ProviderError carrying `message`.
  void fail(const std::string& url, std::string message) { failures_[url] = std::move(message); }

  using HttpTransport::get_bytes;
  std::string get_bytes(const HttpRequest& request) override {
    requests.push_back(request.url);
    timeouts.push_back(request.timeout_seconds);
    sent.push_back(request);
    const std::string& key = request.url;
    if (auto it = failures_.find(key); it != failures_.end()) throw ProviderError(it->second);
    if (auto it = responses_.find(key); it != responses_.end()) return it->second;
    throw ProviderError("cannot fetch " + key + " (no such test response)");
  }

  std::vector<std::string> requests;
  std::vector<int> timeouts;
  std::vector<HttpRequest> sent;

 private:
  std::map<std::string, std::string> responses_;
  std::map<std::string, std::string> failures_;
};

// For calls that read only local files or bytes: every request fails as an unserved one.
inline HttpTransport& no_network() {
  static FakeTransport none;
  return none;
}

}  // namespace kivanto::testing
