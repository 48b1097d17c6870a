// html-tokens: prints the tokens of the HTML on standard input as one JSON array, in the notation
// of the html5lib tokenizer tests, to see what the tokenizer makes of a page.
//
//   html-tokens [--state "RCDATA state"] [--last-start-tag title] [--reader] < page.html
//
// By default it prints the bare token stream, as the tests do. --reader shows what the page
// readers get instead: content switched after title, script and the like, and an end tag after
// each self-closing start tag. Adjacent text is merged. Bytes that are not UTF-8 are tokenized
// as they are and printed as U+FFFD. Attributes are printed in document order.

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "html/html_tokenizer.hpp"

namespace {

using json = nlohmann::ordered_json;
using namespace kivanto;

class Printer : public html::Handler {
 public:
  json tokens = json::array();

  void start_tag(std::string_view name, std::span<const html::Attribute> attributes,
                 bool self_closing) override {
    json attrs = json::object();
    for (const html::Attribute& attribute : attributes) {
      attrs[std::string(attribute.name)] = std::string(attribute.value);
    }
    json token = json::array({"StartTag", std::string(name), std::move(attrs)});
    if (self_closing) token.push_back(true);
    push(std::move(token));
  }
  void end_tag(std::string_view name) override {
    push(json::array({"EndTag", std::string(name)}));
  }
  void text(std::string_view text) override { pending_ += text; }
  void comment(std::string_view text) override {
    push(json::array({"Comment", std::string(text)}));
  }
  void doctype(const html::Doctype& d) override {
    auto optional = [](const std::optional<std::string_view>& v) {
      return v ? json(std::string(*v)) : json(nullptr);
    };
    push(json::array({"DOCTYPE", optional(d.name), optional(d.public_id), optional(d.system_id),
                      !d.force_quirks}));
  }
  void end_document() override { flush(); }

 private:
  void push(json token) {
    flush();
    tokens.push_back(std::move(token));
  }
  void flush() {
    if (pending_.empty()) return;
    tokens.push_back(json::array({"Character", std::move(pending_)}));
    pending_.clear();
  }
  std::string pending_;
};

int usage(const char* message) {
  std::fprintf(stderr,
               "html-tokens: %s\n"
               "usage: html-tokens [--state NAME] [--last-start-tag NAME] [--reader] < input.html\n"
               "  NAME of --state: \"Data state\", \"RCDATA state\", \"RAWTEXT state\",\n"
               "  \"Script data state\", \"PLAINTEXT state\", \"CDATA section state\"\n",
               message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  html::TokenizerOptions options;
  options.token_stream = true;
  std::string last_start_tag;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage("prints the HTML tokens of standard input as JSON");
      return 0;
    }
    if (arg == "--reader") {
      options.token_stream = false;
      continue;
    }
    if (arg != "--state" && arg != "--last-start-tag") return usage("unknown option");
    if (i + 1 >= argc) return usage("option needs a value");
    const std::string_view value = argv[++i];
    if (arg == "--state") {
      const auto state = html::initial_state_from_name(value);
      if (!state) return usage("unknown state");
      options.initial_state = *state;
    } else {
      last_start_tag = value;
    }
  }
  options.last_start_tag = last_start_tag;

  std::string input;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) input.append(buffer, n);
  if (std::ferror(stdin)) {
    std::fprintf(stderr, "html-tokens: cannot read standard input\n");
    return 1;
  }

  Printer printer;
  html::tokenize(input, printer, options);
  const std::string out = printer.tokens.dump(-1, ' ', false, json::error_handler_t::replace);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
