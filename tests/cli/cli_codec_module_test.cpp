// The libvips module as the tool loads it: one of another build is refused
// in one line, from its stamp, before anything of it runs.
#include <gtest/gtest.h>

#include "tests/cli/cli_test_support.h"

namespace cli_test {
namespace {

TEST(CodecModule, OneOfAnotherBuildIsRefusedFromItsStamp) {
  const fs::path installed = fs::path(QUELLMARK_CODEC_INSTALL_DIR) / "quellmark-cli-vips.so";
  if (fs::exists(installed)) GTEST_SKIP() << "a module is installed at " << installed << ", which the tool would take";
  TempDir dir;
  fs::create_directory(dir / "bin");
  fs::copy_file(QUELLMARK_CLI_PATH, dir / "bin/quellmark-cli");
  fs::copy_file(QUELLMARK_OTHER_BUILD_MODULE, dir / "bin/quellmark-cli-vips.so");
  Pixels pixels{2, 2, 3, false, std::vector<std::uint16_t>(12, 100)};
  SaveWithVips(pixels, dir / "in.png");
  RunOptions options;
  // The copy runs in the built tool's place ($0).
  options.wrapper = {"/bin/sh", "-c", "exec \"" + (dir / "bin/quellmark-cli").string() + "\" \"$@\""};
  const RunResult run = RunCli({"copy", "in.png", "-o", "out.bmp"}, dir.path(), options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "in.png: The support for formats other than BMP is not installed: " +
                         (dir / "bin/quellmark-cli-vips.so").string() + " is of another build of quellmark-cli.\n");
  EXPECT_FALSE(fs::exists(dir / "out.bmp"));
}

}  // namespace
}  // namespace cli_test
