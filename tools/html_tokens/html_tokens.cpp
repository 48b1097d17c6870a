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
#include <string>
#include <string_view>

#include "html/html_tokenizer.hpp"
#include "html_tokens/token_json.hpp"

namespace {

using namespace kivanto;

// Standard input is read whole; nothing larger than the largest page a page reader takes (JR East
// and catalogue pages, 4 MiB each) is worth tokenizing, and an endless input (/dev/zero) must end
// in a message rather than in memory exhaustion.
constexpr std::size_t MAX_INPUT_BYTES = 4194304;

constexpr char USAGE[] =
    "usage: html-tokens [--state NAME] [--last-start-tag NAME] [--reader] < input.html\n"
    "  NAME of --state: \"Data state\", \"RCDATA state\", \"RAWTEXT state\",\n"
    "  \"Script data state\", \"PLAINTEXT state\", \"CDATA section state\"\n";

// A command-line mistake: the message and the usage on standard error, status 2.
int usage(const char* message) {
  std::fprintf(stderr, "html-tokens: %s\n%s", message, USAGE);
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
      // Asked-for help is the output, not a complaint.
      std::fputs("html-tokens: prints the HTML tokens of standard input as JSON\n", stdout);
      std::fputs(USAGE, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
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
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    if (n > MAX_INPUT_BYTES - input.size()) {
      std::fprintf(stderr, "html-tokens: standard input is larger than %zu bytes\n", MAX_INPUT_BYTES);
      return 1;
    }
    input.append(buffer, n);
  }
  if (std::ferror(stdin)) {
    std::fprintf(stderr, "html-tokens: cannot read standard input\n");
    return 1;
  }

  const std::string out = html_tokens::tokens_json(input, options);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
