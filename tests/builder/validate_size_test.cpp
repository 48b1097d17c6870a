#include <sstream>

#include <gtest/gtest.h>

#include "builder/cli.hpp"
#include "core/payload.hpp"
#include "core/pdb.hpp"
#include "support/test_support.hpp"

namespace kivanto {
namespace {

std::string small_database() {
  DatabaseData data;
  data.generated_seconds = 3'900'000'000;
  data.coverage_start = 20260101;
  data.coverage_end = 20261231;
  data.provider_mask = PROVIDER_CSV;
  RouteData route;
  route.mode = MODE_CSV;
  route.operator_name = route.line = route.station = route.direction = "x";
  route.source = "CSV";
  route.weekday = {300};
  route.provider_mask = PROVIDER_CSV;
  data.routes = {route};
  return build_pdb(build_payload(data), data.generated_seconds);
}

int validate(const std::string& path, std::string& err) {
  std::ostringstream out, err_stream;
  const int status = main({"--validate-pdb", path}, out, err_stream);
  err = err_stream.str();
  return status;
}

// Validation reads only as much as the largest possible database, so a huge file cannot exhaust
// memory and gets the verdict the whole file would get; an endless device is no database file at
// all and is refused before a byte is read.
TEST(ValidateSize, HugeFilesAndEndlessDevicesAreJudgedWithoutReadingThemWhole) {
  testing::TempDir dir;
  const std::string database = small_database();
  testing::write_bytes(dir / "padded.pdb", database + std::string(8 << 20, '\0'));
  std::string err;
  EXPECT_EQ(validate((dir / "padded.pdb").string(), err), 1);
  EXPECT_EQ(err, "error: payload has trailing bytes\n");
  EXPECT_EQ(validate("/dev/zero", err), 1);
  EXPECT_EQ(err, "error: not a regular file: '/dev/zero'\n");
}

}  // namespace
}  // namespace kivanto
