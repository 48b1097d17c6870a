#pragma once
// HTML tokenizer for the page readers (catalogue pages, JR East pages).
//
//   // Collects the address of every link on a page.
//   struct Links : kivanto::html::Handler {
//     std::vector<std::string> hrefs;
//     void start_tag(std::string_view name, std::span<const kivanto::html::Attribute> attributes,
//                    bool) override {
//       if (name != "a") return;
//       if (const auto* href = kivanto::html::find_attribute(attributes, "href")) {
//         hrefs.emplace_back(href->value);  // views die with the call: copy what you keep
//       }
//     }
//     void end_tag(std::string_view) override {}
//     void text(std::string_view) override {}
//   };
//   Links links;
//   kivanto::html::tokenize(page_utf8, links);
//
// It follows the HTML standard's tokenization states and hands events to a Handler as it goes:
// start tags (lower-case name, attributes in document order with character references decoded,
// the first of repeated attributes only, with a count of the repeats dropped), end tags, text
// (references decoded, CR LF and CR read as LF) and, for those who want them, comments and
// DOCTYPEs. The input is the whole document as
// UTF-8 text; callers decode and check the page bytes first. Bytes that are not valid UTF-8 are
// not repaired: they pass through to the events unchanged, and never cause anything worse.
//
// Nothing recurses and nothing is held beyond the token being built: memory is a constant per
// token plus that token's own text. Text comes as a view into the input where the input needs no
// change, so most text costs no copy.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kivanto::html {

struct Attribute {
  std::string_view name;   // lower-case
  std::string_view value;  // references decoded; empty when has_value is false
  bool has_value = false;  // false for <input disabled>, true for <input value=""> and <a b=>
  // Later attributes of the same name on this tag. A browser drops them, and so do the events,
  // but a strict reader may refuse a tag that said one thing twice.
  std::uint32_t repeats = 0;
};

// The attribute with this name, or nullptr. A tag never carries a name twice (see `repeats`).
const Attribute* find_attribute(std::span<const Attribute> attributes, std::string_view name);

struct Doctype {
  std::optional<std::string_view> name;
  std::optional<std::string_view> public_id;
  std::optional<std::string_view> system_id;
  bool force_quirks = false;
};

// Views handed to a Handler are valid only during the call.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void start_tag(std::string_view name, std::span<const Attribute> attributes, bool self_closing) = 0;
  virtual void end_tag(std::string_view name) = 0;
  // Adjacent text of one run arrives as one call; a reader must still accept a run in pieces.
  virtual void text(std::string_view text) = 0;
  virtual void comment(std::string_view /*text*/) {}
  virtual void doctype(const Doctype& /*doctype*/) {}
  // Called once, after the last event.
  virtual void end_document() {}
};

// The states a tokenizer may start in, named as the conformance suite names them.
enum class InitialState { data, rcdata, rawtext, script_data, plaintext, cdata_section };

// "Data state", "RCDATA state", "RAWTEXT state", "Script data state", "PLAINTEXT state",
// "CDATA section state"; std::nullopt for anything else.
std::optional<InitialState> initial_state_from_name(std::string_view name);

struct TokenizerOptions {
  // false (the readers' mode): after a start tag the tokenizer switches to the content the
  // element has in a browser (title, textarea: RCDATA; style, xmp, iframe, noembed, noframes:
  // RAWTEXT; script: script data; plaintext: PLAINTEXT), and any other self-closing start tag
  // is followed by its end tag event. Those elements ignore "/>" as a browser does: their end
  // event is their real end tag. true: the bare token stream, neither switching nor adding.
  bool token_stream = false;
  InitialState initial_state = InitialState::data;
  // The start tag taken as the last one emitted, for end tags in RCDATA, RAWTEXT and script
  // data; empty for none.
  std::string_view last_start_tag;
};

// Tokenizes the whole text, calling the handler for each token and end_document at the end.
// Exceptions thrown by the handler pass through and end the run.
void tokenize(std::string_view utf8, Handler& handler, const TokenizerOptions& options = {});

}  // namespace kivanto::html
