#pragma once
// The transport a source sends its requests through. The standard transport it was handed is
// narrowed to the source's byte limit and hosts (keeping its sleep, clock and connection
// overrides), so that an oversized body or a redirect elsewhere fails inside the transport; with
// none handed over, a fresh standard transport with those limits is made; any other transport (a
// test double) is used as given.
//
//   PinnedTransport pinned(transport, MAX_PAGE_BYTES, {std::string(hosts::SOME_HOST)});
//   std::string bytes = pinned.get().get_bytes(url, timeout);

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "network/url_transport.hpp"

namespace kivanto {

class PinnedTransport {
 public:
  PinnedTransport(HttpTransport* given, std::int64_t maximum_bytes, std::set<std::string> hosts,
                  int max_attempts = HTTP_MAX_ATTEMPTS);
  // get() may point into this object.
  PinnedTransport(const PinnedTransport&) = delete;
  PinnedTransport& operator=(const PinnedTransport&) = delete;

  HttpTransport& get() { return *use_; }
  // The narrowed standard transport, or null when a transport of another kind is used as given.
  const UrlTransport* pinned() const { return own_ ? &*own_ : nullptr; }

 private:
  std::optional<UrlTransport> own_;
  HttpTransport* use_;
};

}  // namespace kivanto
