#include "network/pinned_transport.hpp"

#include <utility>

namespace kivanto {

PinnedTransport::PinnedTransport(HttpTransport* given, std::int64_t maximum_bytes, std::set<std::string> hosts,
                                 int max_attempts)
    : use_(given) {
  if (given == nullptr) {
    UrlTransportConfig config;
    config.maximum_bytes = maximum_bytes;
    config.allowed_final_hosts = std::move(hosts);
    config.max_attempts = max_attempts;
    own_.emplace(std::move(config));
  } else if (const auto* standard = dynamic_cast<const UrlTransport*>(given)) {
    own_.emplace(standard->with_limits(maximum_bytes, std::move(hosts), max_attempts));
  }
  if (own_) use_ = &*own_;
}

}  // namespace kivanto
