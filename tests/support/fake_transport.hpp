#pragma once
// An in-memory HttpTransport: canned bodies or failures per address, and a log of requests.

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

  std::string get_bytes(std::string_view url, int timeout_seconds) override {
    requests.emplace_back(url);
    timeouts.push_back(timeout_seconds);
    const std::string key(url);
    if (auto it = failures_.find(key); it != failures_.end()) throw ProviderError(it->second);
    if (auto it = responses_.find(key); it != responses_.end()) return it->second;
    throw ProviderError("cannot fetch " + key + " (no such test response)");
  }

  std::vector<std::string> requests;
  std::vector<int> timeouts;

 private:
  std::map<std::string, std::string> responses_;
  std::map<std::string, std::string> failures_;
};

}  // namespace kivanto::testing
