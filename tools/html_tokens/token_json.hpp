#pragma once
// The html-tokens notation (the html5lib tokenizer tests' JSON: one array of tokens) written as
// the tokens arrive, in time linear in the input: attributes go out in document order without any
// look-up (the tokenizer already keeps only the first of repeated names), adjacent text is merged.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "html/html_tokenizer.hpp"

namespace kivanto::html_tokens {

class JsonWriter : public html::Handler {
 public:
  JsonWriter() { out_ = "["; }

  void start_tag(std::string_view name, std::span<const html::Attribute> attributes, bool self_closing) override {
    open_token("StartTag");
    out_ += ',';
    string(name);
    out_ += ",{";
    bool first = true;
    for (const html::Attribute& attribute : attributes) {
      if (!first) out_ += ',';
      first = false;
      string(attribute.name);
      out_ += ':';
      string(attribute.value);
    }
    out_ += '}';
    if (self_closing) out_ += ",true";
    out_ += ']';
  }
  void end_tag(std::string_view name) override {
    open_token("EndTag");
    out_ += ',';
    string(name);
    out_ += ']';
  }
  void text(std::string_view text) override { pending_ += text; }
  void comment(std::string_view text) override {
    open_token("Comment");
    out_ += ',';
    string(text);
    out_ += ']';
  }
  void doctype(const html::Doctype& d) override {
    open_token("DOCTYPE");
    for (const std::optional<std::string_view>& part : {d.name, d.public_id, d.system_id}) {
      out_ += ',';
      if (part) {
        string(*part);
      } else {
        out_ += "null";
      }
    }
    out_ += d.force_quirks ? ",false]" : ",true]";
  }
  void end_document() override { flush_text(); }

  // The whole array; call after tokenize() has returned.
  std::string take() {
    flush_text();
    out_ += ']';
    return std::move(out_);
  }

 private:
  void open_token(std::string_view kind) {
    flush_text();
    open_token_only(kind);
  }
  void open_token_only(std::string_view kind) {
    if (tokens_++ > 0) out_ += ',';
    out_ += "[\"";
    out_ += kind;
    out_ += '"';
  }
  void flush_text() {
    if (pending_.empty()) return;
    open_token_only("Character");
    out_ += ',';
    string(pending_);
    out_ += ']';
    pending_.clear();
  }
  // JSON string syntax; bytes that are not UTF-8 come out as U+FFFD.
  void string(std::string_view text) {
    out_ += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  std::string out_;
  std::string pending_;
  std::size_t tokens_ = 0;
};

// The tokens of `input` in the html-tokens notation.
inline std::string tokens_json(std::string_view input, const html::TokenizerOptions& options) {
  JsonWriter writer;
  html::tokenize(input, writer, options);
  return writer.take();
}

}  // namespace kivanto::html_tokens
