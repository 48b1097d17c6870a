// The end of the update log as the window shows it.

#include <cstddef>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "updater/services/log_text.hpp"

namespace kivanto::gui {
namespace {

TEST(RecentLogText, KeepsWholeLinesOfTheEndAsValidText) {
  kivanto::testing::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t limit;
    std::string shown;
  };
  const std::string first = "2026-12-01T03:00:05+09:00 updated routes=2 queued=1 failed=0 warnings=0\n";
  const std::string last = "2026-12-02T03:00:05+09:00 update failed: HTTP 503\n";
  const std::vector<Case> cases = {
      {"whole log", first + last, 1024, first + last},
      {"invalid UTF-8 in an entry", "a \xff\xfe b\nc\n", 1024, "a \xEF\xBF\xBD\xEF\xBF\xBD b\nc\n"},
      {"cut inside the first line", first + last, last.size() + 5, last},
      // The cut falls inside a three-byte character of a line that is then left out.
      {"cut inside a character of the first line", "\xE6\x9D\xB1\xE4\xBA\xAC\nok\n", 6, "ok\n"},
      // One line longer than the limit is shown cut, its cut character replaced.
      {"one overlong line", "\xE6\x9D\xB1\xE4\xBA\xACxyz\n", 6, "\xEF\xBF\xBD\xEF\xBF\xBDxyz\n"},
      {"empty log", "", 1024, ""},
  };
  for (const Case& c : cases) {
    kivanto::testing::write_bytes(dir / "update.log", c.bytes);
    const auto shown = recent_log_text(dir / "update.log", c.limit);
    ASSERT_TRUE(shown) << c.name;
    EXPECT_EQ(*shown, c.shown) << c.name;
  }
  EXPECT_FALSE(recent_log_text(dir / "missing.log"));
}

}  // namespace
}  // namespace kivanto::gui
