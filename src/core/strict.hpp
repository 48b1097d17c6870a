#pragma once
// Strict JSON documents and the typed accessors every document reader uses. A decoded document is
// an nlohmann::json value: integers, floats and booleans stay distinct kinds, objects never hold a
// key twice, and non-finite numbers never get in.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivanto {

using Json = nlohmann::json;

// Decodes one JSON document from bytes (strict UTF-8, no byte-order mark skipping). Failures are
// ValidationError with the messages "<context> is not UTF-8", "non-finite JSON number is not
// allowed: <token>", "duplicate JSON key: <key>", "<context> is not valid JSON: <description with
// position>".
// Limits of our own, each refused with the "is not valid JSON" message and a position: documents
// nested deeper than 512 arrays/objects; integers outside the signed or unsigned 64-bit range
// (never silently turned into floats); numbers beyond the double range such as 1e400 (a number
// that only underflows, such as 1e-400, reads as 0.0). A repeated key is reported when its object
// closes, so an earlier fault inside that object is reported first.
//
// A server's answer is `JsonSource::remote`: no message quotes it, so its repeated key is reported
// by position only, "<context> is not valid JSON: duplicate key at line L, column C" (the object's
// end). A local document names the key, as people editing it need.
enum class JsonSource { local, remote };
Json decode_json(std::string_view bytes, std::string_view context = "JSON", JsonSource source = JsonSource::local);

// Which members of a decoded document are kept: arrays pass their shape on to their elements, an
// object keeps only the members named in `members`, each with the shape of what lies below it, and
// `keep_all` keeps a value whole. Large provider answers are read this way so that only the fields
// a source uses stay in memory.
struct JsonShape {
  bool keep_all = false;
  std::map<std::string, JsonShape, std::less<>> members;
  // At the root only: the document must be an array of objects, as strict::list_of_mappings with
  // this context demands. A document of another kind, or an element that is not an object, is
  // refused with that function's ProviderError the moment the parser meets it, before a tree of
  // such elements exists. Empty: no such demand.
  std::string list_of_mappings;
};

// decode_json keeping only what `keep` names. Everything else is still read with every check
// above, so a document is refused exactly when, and with the message that, decode_json refuses it
// (a list_of_mappings demand aside).
Json decode_json(std::string_view bytes, std::string_view context, const JsonShape& keep,
                 JsonSource source = JsonSource::local);

// Every decode bounds the memory of the tree it keeps: beyond JSON_TREE_BYTES_PER_BODY_BYTE times
// the document's size (and at least JSON_TREE_MIN_BUDGET_BYTES), estimated from what the tree
// allocates, the document is refused with ValidationError "<context> is too large to decode: its
// values would take more than <n> times its size at line L, column C". A document of many tiny
// values (`[{},{},...]`, `[0,0,...]`) would otherwise take tens of times its size.
inline constexpr std::size_t JSON_TREE_BYTES_PER_BODY_BYTE = 4;
inline constexpr std::size_t JSON_TREE_MIN_BUDGET_BYTES = std::size_t{32} << 20;

namespace strict {

// "<context> must be an object" unless the value is an object.
const Json& mapping(const Json& value, std::string_view context);

// Trimmed text: "<context> must be text", "<context> is empty or contains NUL".
std::string text(const Json& value, std::string_view context);

// Absent for a missing key (nullptr) or null, else as text().
std::optional<std::string> optional_text(const Json* value, std::string_view context);

// Looks a key up in an object; nullptr when missing. The value must already be an object.
const Json* find(const Json& object, std::string_view key);

// A configured HTTPS address without credentials or fragment; returns it without trailing "/".
std::string validate_https_url(std::string_view url, std::string_view context);

// Whether a query key names a secret (token, secret, credential, signature, password, *key, sig,
// auth), judged on its case-folded ASCII-alphanumeric compact form.
bool sensitive_query_key(std::string_view key);

// An address safe for messages: sensitive query values replaced by REDACTED, user information and
// fragment dropped; "<invalid URL>" when it cannot be split or its port is invalid. A host, path
// segment, query key or value that holds a registered secret (as written or percent-decoded) is
// replaced by REDACTED as well, whatever its key: a server may echo a token anywhere in a redirect.
std::string redact_url(std::string_view url);

// Remembers an access token for the rest of the process, for redact_url. Empty values are ignored.
void register_secret(std::string_view value);

// A provider document that must be an array of objects; failures are ProviderError.
const Json& list_of_mappings(const Json& value, std::string_view context);

}  // namespace strict
}  // namespace kivanto
