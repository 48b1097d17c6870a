#include "network/page_cache.hpp"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace kivanto {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// A clock the test moves by hand; files get their modification times set relative to it.
struct FakeClock {
  std::chrono::system_clock::time_point now =
      std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  WallClock wall() {
    return [this] { return now; };
  }
};

void set_mtime(const std::filesystem::path& path, std::chrono::system_clock::time_point when) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  struct utimbuf times {
    static_cast<time_t>(seconds), static_cast<time_t>(seconds)
  };
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST(PageCache, FileNameIsTheDigestOfTheAddress) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  PageCache cache("/tmp/x/jreast_html", 6h, ".html");
  EXPECT_EQ(cache.file_for("abc"),
            std::filesystem::path(
                "/tmp/x/jreast_html/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.html"));
}

TEST(PageCache, FreshnessFollowsTheModificationTimeInclusively) {
  TempDir dir;
  FakeClock clock;
  PageCache cache(dir / "pages", 6h, ".html", clock.wall());
  const std::string key = "https://example.test/page";
  ASSERT_TRUE(cache.store(key, "<html>one"));  // creates the folder
  struct Case {
    std::chrono::seconds age;
    bool fresh;
  };
  for (const Case& c :
       {Case{0s, true}, Case{21600s, true}, Case{21601s, false}, Case{-1s, false}, Case{-3600s, false}}) {
    set_mtime(cache.file_for(key), clock.now - c.age);
    EXPECT_EQ(cache.is_fresh(key), c.fresh) << c.age.count();
    EXPECT_EQ(cache.read_fresh(key, 1 << 20).has_value(), c.fresh) << c.age.count();
    // A stale entry still serves as a fallback.
    EXPECT_EQ(cache.read_any(key, 1 << 20), std::optional<std::string>("<html>one"));
  }
}

TEST(PageCache, UnusableEntriesAreMisses) {
  TempDir dir;
  FakeClock clock;
  PageCache cache(dir.path(), 6h, ".json", clock.wall());
  EXPECT_FALSE(cache.read_any("missing", 100).has_value());
  EXPECT_FALSE(cache.age_seconds("missing").has_value());

  ASSERT_TRUE(cache.store("big", std::string(101, 'x')));
  set_mtime(cache.file_for("big"), clock.now);
  EXPECT_FALSE(cache.read_fresh("big", 100).has_value());
  EXPECT_EQ(cache.read_fresh("big", 101)->size(), 101u);

  // A FIFO planted where an entry belongs must neither block nor count.
  ASSERT_EQ(::mkfifo(cache.file_for("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(cache.read_any("fifo", 100).has_value());
  EXPECT_FALSE(cache.is_fresh("fifo"));

  cache.remove("big");
  EXPECT_FALSE(std::filesystem::exists(cache.file_for("big")));
  cache.remove("big");  // already gone: ignored
}

TEST(PageCache, StoreFailureIsReportedNotThrown) {
  TempDir dir;
  testing::write_bytes(dir / "file", "x");
  // The cache folder would have to live below a regular file.
  PageCache cache(dir / "file" / "cache", 6h, ".html");
  EXPECT_FALSE(cache.store("key", "bytes"));
  EXPECT_FALSE(cache.read_any("key", 100).has_value());
}

}  // namespace
}  // namespace kivanto
