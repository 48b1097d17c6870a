/*
 * Checks that UUID text in several spellings is reduced to one lower-case hyphenated form, that
 * anything else is refused, and that formatting and parsing raw bytes undo each other.
 */
#include "core/uuid.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kivanto {
namespace {

constexpr const char* kUid = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

TEST(Uuid, ReadsUsualFormsAndFormatsCanonically) {
  // The last form has a single hyphen in an unusual place, so hyphen positions are not enforced on
  // input.
  for (const std::string& form : {std::string(kUid), std::string("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"),
                                  std::string("0f1e2d3c4b5a69788796a5b4c3d2e1f0"), "{" + std::string(kUid) + "}",
                                  "urn:uuid:" + std::string(kUid), std::string("0f1e-2d3c4b5a69788796a5b4c3d2e1f0")}) {
    EXPECT_EQ(uuid::canonical(form), std::optional<std::string>(kUid)) << form;
  }
  // Covers one digit too few or too many, a leading space, a sign, and a full-width zero in place
  // of the first digit.
  for (const std::string& bad : {std::string(""), std::string("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f"),
                                 std::string(kUid) + "0", std::string("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg"),
                                 " " + std::string(kUid), std::string("+f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"),
                                 std::string(1000, '0'), std::string("\xEF\xBC\x90") + std::string(kUid).substr(1)}) {
    EXPECT_EQ(uuid::canonical(bad), std::nullopt) << bad;
  }
  uuid::Bytes bytes{};
  // Only the first and last bytes are set, so a reversed byte order would show.
  bytes[0] = 0xAB;
  bytes[15] = 0x01;
  EXPECT_EQ(uuid::format(bytes), "ab000000-0000-0000-0000-000000000001");
  EXPECT_EQ(uuid::parse(uuid::format(bytes)), bytes);
}

}  // namespace
}  // namespace kivanto
