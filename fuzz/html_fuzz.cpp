// Feeds any bytes to the HTML tokenizer, in the readers' mode and as a bare token stream from
// every starting state, and checks what every reader relies on: one end_document, tag and
// attribute names non-empty and lower-case, no repeated attribute name, no empty text piece,
// and UTF-8 out whenever UTF-8 went in.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "html/html_tokenizer.hpp"

namespace {

using namespace kivanto;

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

void require(bool condition) {
  if (!condition) std::abort();
}

class Checker : public html::Handler {
 public:
  explicit Checker(bool utf8_in) : utf8_in_(utf8_in) {}
  int ends = 0;

  void start_tag(std::string_view name, std::span<const html::Attribute> attributes, bool) override {
    check_name(name);
    for (std::size_t i = 0; i < attributes.size(); ++i) {
      check_name(attributes[i].name);
      check_text(attributes[i].value);
      require(attributes[i].has_value || attributes[i].value.empty());
      for (std::size_t j = 0; j < i; ++j) require(attributes[j].name != attributes[i].name);
    }
    require(ends == 0);
  }
  void end_tag(std::string_view name) override {
    check_name(name);
    require(ends == 0);
  }
  void text(std::string_view text) override {
    require(!text.empty());
    check_text(text);
    require(ends == 0);
  }
  void comment(std::string_view text) override { check_text(text); }
  void doctype(const html::Doctype& d) override {
    if (d.name) check_text(*d.name);
    if (d.public_id) check_text(*d.public_id);
    if (d.system_id) check_text(*d.system_id);
  }
  void end_document() override { ++ends; }

 private:
  void check_name(std::string_view name) {
    require(!name.empty());
    for (char c : name) require(!(c >= 'A' && c <= 'Z'));
    check_text(name);
  }
  void check_text(std::string_view text) {
    if (utf8_in_) require(valid_utf8(text));
  }
  bool utf8_in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool utf8 = valid_utf8(input);
  {
    Checker checker(utf8);
    html::tokenize(input, checker);
    require(checker.ends == 1);
  }
  // The bare token stream from a starting state picked by the first byte, with a last start tag
  // that the input may close.
  if (size > 0) {
    html::TokenizerOptions options;
    options.token_stream = true;
    options.initial_state = static_cast<html::InitialState>(data[0] % 6);
    options.last_start_tag = (data[0] & 0x40) != 0 ? "script" : "title";
    const std::string_view rest = input.substr(1);
    Checker checker(valid_utf8(rest));
    html::tokenize(rest, checker, options);
    require(checker.ends == 1);
  }
  return 0;
}
