#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/file_io.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

TEST(ErrorKinds, BuilderKindsShareTheirBaseButAdapterKindsDoNot) {
  EXPECT_TRUE((std::is_base_of_v<KivantoUpdateError, ValidationError>));
  EXPECT_TRUE((std::is_base_of_v<KivantoUpdateError, ProviderError>));
  EXPECT_FALSE((std::is_base_of_v<KivantoUpdateError, JrEastError>));
  EXPECT_FALSE((std::is_base_of_v<KivantoUpdateError, TokyoMetroError>));
  EXPECT_FALSE((std::is_base_of_v<KivantoUpdateError, CatalogError>));
  EXPECT_FALSE((std::is_base_of_v<KivantoUpdateError, UpdaterError>));
  EXPECT_FALSE((std::is_base_of_v<KivantoUpdateError, OsError>));
  // One root for all of them, which no caller can throw by itself.
  EXPECT_FALSE((std::is_constructible_v<Error, ErrorKind, const std::string&>));
}

// What a thrown failure is, by the names a caller catches it by, with its kind, route and message.
struct Caught {
  std::string names;
  ErrorKind kind = ErrorKind::update;
  int route = -1;
  std::string message;
};

template <class F>
Caught caught(F&& action) {
  try {
    action();
  } catch (const Error& error) {
    Caught result{"", error.kind(), error.route_number(), error.what()};
    const auto is = [&](bool yes, const char* name) {
      if (yes) result.names += result.names.empty() ? name : std::string(" ") + name;
    };
    is(dynamic_cast<const KivantoUpdateError*>(&error) != nullptr, "KivantoUpdateError");
    is(dynamic_cast<const ValidationError*>(&error) != nullptr, "ValidationError");
    is(dynamic_cast<const ProviderError*>(&error) != nullptr, "ProviderError");
    is(dynamic_cast<const UpdaterError*>(&error) != nullptr, "UpdaterError");
    is(dynamic_cast<const JrEastError*>(&error) != nullptr, "JrEastError");
    is(dynamic_cast<const TokyoMetroError*>(&error) != nullptr, "TokyoMetroError");
    is(dynamic_cast<const CatalogError*>(&error) != nullptr, "CatalogError");
    is(dynamic_cast<const OsError*>(&error) != nullptr, "OsError");
    return result;
  } catch (const std::exception& error) {
    return {std::string("not ours: ") + error.what(), ErrorKind::update, -1, ""};
  }
  return {"returned", ErrorKind::update, -1, ""};
}

TEST(ErrorKinds, EachKindIsItsNamedClassAndWordingAgainKeepsOrChangesItAsAsked) {
  const OsError missing(ENOENT, "a.pdb");
  const std::runtime_error foreign("bad_alloc-like");
  struct Case {
    const char* what;
    std::function<void()> action;
    std::string names;
    ErrorKind kind;
    int route;
    std::string message;
  };
  const std::vector<Case> cases = {
      // The named classes, as thrown by the code that raises them.
      {"update", [] { throw KivantoUpdateError("disk full", 2); }, "KivantoUpdateError", ErrorKind::update, 2,
       "disk full"},
      {"validation", [] { throw ValidationError("bad"); }, "KivantoUpdateError ValidationError", ErrorKind::validation,
       0, "bad"},
      {"provider", [] { throw ProviderError("HTTP 404", 3); }, "KivantoUpdateError ProviderError", ErrorKind::provider,
       3, "HTTP 404"},
      {"updater", [] { throw UpdaterError("失敗", 4); }, "UpdaterError", ErrorKind::updater, 4, "失敗"},
      {"jreast", [] { throw JrEastError("page changed"); }, "JrEastError", ErrorKind::jreast, 0, "page changed"},
      {"tokyometro", [] { throw TokyoMetroError("no table"); }, "TokyoMetroError", ErrorKind::tokyometro, 0,
       "no table"},
      {"catalog", [] { throw CatalogError("no dataset"); }, "CatalogError", ErrorKind::catalog, 0, "no dataset"},
      {"os", [&] { throw missing; }, "OsError", ErrorKind::os, 0, "No such file or directory: 'a.pdb'"},
      // Same kind, same route, the context in front.
      {"provider kept", [] { throw_with_context(ProviderError("HTTP 404", 3), "route 3 (x): "); },
       "KivantoUpdateError ProviderError", ErrorKind::provider, 3, "route 3 (x): HTTP 404"},
      {"validation kept as its kind, not its base",
       [] {
         const ValidationError cause("bad");
         const KivantoUpdateError& as_base = cause;
         throw_with_context(as_base, "c: ");
       },
       "KivantoUpdateError ValidationError", ErrorKind::validation, 0, "c: bad"},
      {"updater kept", [] { throw_with_context(UpdaterError("中", 5), "外: "); }, "UpdaterError", ErrorKind::updater, 5,
       "外: 中"},
      // Wrapped as another kind: an adapter's failure for the builder, a builder's for the updater,
      // whose route travels on unless one is given.
      {"jreast as provider",
       [] { throw_with_context(ErrorKind::provider, "JR East timetable could not be used: ", JrEastError("x")); },
       "KivantoUpdateError ProviderError", ErrorKind::provider, 0, "JR East timetable could not be used: x"},
      {"catalog as validation", [] { throw_with_context(ErrorKind::validation, "routes[1]: ", CatalogError("y")); },
       "KivantoUpdateError ValidationError", ErrorKind::validation, 0, "routes[1]: y"},
      {"provider as updater, route kept", [] { throw_with_context(ErrorKind::updater, "", ProviderError("z", 7)); },
       "UpdaterError", ErrorKind::updater, 7, "z"},
      {"route given", [] { throw_with_context(ErrorKind::provider, "r: ", TokyoMetroError("t"), 9); },
       "KivantoUpdateError ProviderError", ErrorKind::provider, 9, "r: t"},
      {"os as update", [&] { throw_with_context(ErrorKind::update, "cache: ", missing, 1); }, "KivantoUpdateError",
       ErrorKind::update, 1, "cache: No such file or directory: 'a.pdb'"},
      {"a foreign cause has no route", [&] { throw_with_context(ErrorKind::updater, "配置: ", foreign); },
       "UpdaterError", ErrorKind::updater, 0, "配置: bad_alloc-like"},
  };
  for (const Case& c : cases) {
    const Caught got = caught(c.action);
    EXPECT_EQ(got.names, c.names) << c.what;
    EXPECT_EQ(got.kind, c.kind) << c.what;
    EXPECT_EQ(got.route, c.route) << c.what;
    EXPECT_EQ(got.message, c.message) << c.what;
  }
}

TEST(ErrorKinds, KindsThatCarryMoreThanAMessageAreNotWordedAgain) {
  // An OsError's number and path would be lost: a caller words it as one of the message kinds.
  const Caught got = caught([] { throw_with_context(OsError(EACCES, "b"), "x: "); });
  EXPECT_EQ(got.names, "not ours: this failure kind cannot be given a context: x: Permission denied: 'b'");
}

TEST(ReadFile, ReportsTheSystemDescriptionForMissingFilesAndFolders) {
  testing::TempDir dir;
  try {
    read_file(dir / "missing.pdb", 100);
    FAIL() << "expected OsError";
  } catch (const OsError& error) {
    EXPECT_EQ(error.error_number(), ENOENT);
    EXPECT_EQ(error.description(), "No such file or directory");
  }
  EXPECT_THROW(read_file(dir.path(), 100), OsError);
  testing::write_bytes(dir / "a.bin", std::string("\0\xff\x01", 3));
  EXPECT_EQ(read_file(dir / "a.bin", 3), std::string("\0\xff\x01", 3));
}

// The description of the OsError a read must end in.
enum class Read { whole, prefix, tail };

std::string read_refusal(const std::filesystem::path& path, std::size_t bound, Read how = Read::whole) {
  try {
    if (how == Read::prefix) {
      read_file_prefix(path, bound);
    } else if (how == Read::tail) {
      read_file_tail(path, bound);
    } else {
      read_file(path, bound);
    }
  } catch (const OsError& error) {
    EXPECT_EQ(error.path(), path.string());
    EXPECT_EQ(std::string(error.what()), error.description() + ": '" + path.string() + "'");
    return error.description();
  }
  ADD_FAILURE() << "read " << path;
  return {};
}

TEST(ReadFile, BoundedAndOnlyRegularFiles) {
  testing::TempDir dir;
  testing::write_bytes(dir / "ten.bin", "0123456789");
  EXPECT_EQ(read_file(dir / "ten.bin", 10), "0123456789");
  EXPECT_EQ(read_refusal(dir / "ten.bin", 9), "larger than 9 bytes");
  EXPECT_EQ(read_file_prefix(dir / "ten.bin", 4), "0123");
  // A FIFO without a writer would block a plain open forever; endless devices never end.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const Read how : {Read::whole, Read::prefix, Read::tail}) {
    EXPECT_EQ(read_refusal(dir / "fifo", 1 << 20, how), "not a regular file");
    EXPECT_EQ(read_refusal("/dev/zero", 1 << 20, how), "not a regular file");
    EXPECT_EQ(read_refusal("/dev/null", 1 << 20, how), "not a regular file");
  }
  EXPECT_EQ(read_refusal(dir.path(), 1 << 20, Read::tail), std::generic_category().message(EISDIR));
  // A file whose size the system does not report up front is still held to the bound.
  EXPECT_EQ(read_refusal("/proc/self/maps", 8), "larger than 8 bytes");
}

TEST(ReadFileTail, KeepsTheEndAndSaysWhetherTheStartWasLeftOut) {
  testing::TempDir dir;
  testing::write_bytes(dir / "ten.bin", "0123456789");
  testing::write_bytes(dir / "empty.bin", "");
  struct Case {
    const char* file;
    std::size_t limit;
    std::string bytes;
    bool whole;
  };
  for (const Case& c : {Case{"ten.bin", 4, "6789", false}, Case{"ten.bin", 9, "123456789", false},
                        Case{"ten.bin", 10, "0123456789", true}, Case{"ten.bin", 1 << 20, "0123456789", true},
                        Case{"ten.bin", 0, "", false}, Case{"empty.bin", 4, "", true}}) {
    const FileTail tail = read_file_tail(dir / c.file, c.limit);
    EXPECT_EQ(tail.bytes, c.bytes) << c.file << " " << c.limit;
    EXPECT_EQ(tail.whole, c.whole) << c.file << " " << c.limit;
  }
}

}  // namespace
}  // namespace kivanto
