#pragma once
// The pages one build has read, by address: a page that several routes need (a JR East station
// page, a Tokyo Metro edition answer or PDF) is fetched once, and every route reads the very
// bytes the first one used. Lives as long as one build; not for use by several threads at once.

#include <map>
#include <string>
#include <string_view>

namespace kivanto {

class PageMemo {
 public:
  // The bytes kept for the address, or nullptr.
  const std::string* find(std::string_view address) const {
    const auto at = pages_.find(address);
    return at == pages_.end() ? nullptr : &at->second;
  }
  // Keeps the bytes a route has read and accepted (replacing earlier ones).
  void keep(std::string_view address, std::string bytes) {
    pages_.insert_or_assign(std::string(address), std::move(bytes));
  }
  // Forgets a page that turned out not to read, so that no route is served it again.
  void forget(std::string_view address) {
    const auto at = pages_.find(address);
    if (at != pages_.end()) pages_.erase(at);
  }
  std::size_t size() const noexcept { return pages_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> pages_;
};

}  // namespace kivanto
