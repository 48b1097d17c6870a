#pragma once
// The closed sets the configuration writes as text: a route's mode, publication policy and
// licence class, and the build's profile. Each is read from its spelling once, where the document
// enters; past that edge it is an enum, and each has one table of its spellings.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kivanto {

template <class Value>
struct Spelling {
  Value value;
  std::string_view name;
};

// The value a spelling names (exact, case-sensitive), or none.
template <class Value, std::size_t N>
constexpr std::optional<Value> parse_spelling(const std::array<Spelling<Value>, N>& table, std::string_view name) {
  for (const Spelling<Value>& row : table) {
    if (row.name == name) return row.value;
  }
  return std::nullopt;
}

// The spelling of a value; every value has its row.
template <class Value, std::size_t N>
constexpr std::string_view spelling_of(const std::array<Spelling<Value>, N>& table, Value value) {
  for (const Spelling<Value>& row : table) {
    if (row.value == value) return row.name;
  }
  return {};
}

enum class Mode { rail, bus };
inline constexpr std::array<Spelling<Mode>, 2> MODES{{{Mode::rail, "rail"}, {Mode::bus, "bus"}}};

enum class PublicationPolicy { personal_only, public_allowed };
inline constexpr std::array<Spelling<PublicationPolicy>, 2> PUBLICATION_POLICIES{
    {{PublicationPolicy::personal_only, "personal_only"}, {PublicationPolicy::public_allowed, "public_allowed"}}};

enum class LicenceClass { open, odpt_basic, challenge, local };
inline constexpr std::array<Spelling<LicenceClass>, 4> LICENCE_CLASSES{{{LicenceClass::open, "open"},
                                                                        {LicenceClass::odpt_basic, "odpt_basic"},
                                                                        {LicenceClass::challenge, "challenge"},
                                                                        {LicenceClass::local, "local"}}};

enum class Profile { personal, public_build };
inline constexpr std::array<Spelling<Profile>, 2> PROFILES{
    {{Profile::personal, "personal"}, {Profile::public_build, "public"}}};

constexpr std::string_view mode_name(Mode value) { return spelling_of(MODES, value); }
constexpr std::string_view publication_policy_name(PublicationPolicy value) {
  return spelling_of(PUBLICATION_POLICIES, value);
}
constexpr std::string_view licence_class_name(LicenceClass value) { return spelling_of(LICENCE_CLASSES, value); }
constexpr std::string_view profile_name(Profile value) { return spelling_of(PROFILES, value); }

}  // namespace kivanto
