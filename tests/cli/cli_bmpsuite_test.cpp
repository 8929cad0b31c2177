// The public BMP suite's good files through the tool: copy --bpp 24 against
// the suite's reference decodes, and every bit depth's stripes equal to
// those of the same picture in 24 bits. One batch run per command, as a
// user would run them, for the whole suite at once.
#include <gtest/gtest.h>

#include <algorithm>

#include "bmp_test_support.h"
#include "cli_test_support.h"
#include "files/bmp_files.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"

namespace cli_test {
namespace {

std::vector<std::string> GoodSuiteFiles(const fs::path& suite) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& e : fs::directory_iterator(suite / "g", error))
    if (e.path().extension() == ".bmp") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

RunResult RunOnSuite(std::vector<std::string> args, const fs::path& folder, const std::vector<std::string>& names,
                     const fs::path& output) {
  for (const auto& name : names) args.push_back((folder / (name + ".bmp")).string());
  args.insert(args.end(), {"-o", output.string()});
  return RunCli(args, output);
}

// copy keeps a file's format; to standard output too, where the bytes go out
// without passing through a copy of the picture (run-length files keep their
// bytes, the others are headers and pixel array as read).
TEST(CliBmpSuite, CopyToStandardOutputGivesTheFileAsSaved) {
  const auto suite = test_support::BmpSuiteDir();
  if (!suite) GTEST_SKIP() << test_support::BmpSuiteMissing();
  TempDir dir;
  for (const char* name : {"pal8rle", "pal4rle", "pal1", "rgb24", "rgb32bf"}) {
    SCOPED_TRACE(name);
    const fs::path input = *suite / "g" / (std::string(name) + ".bmp");
    const RunResult r = RunCli({"copy", input.string(), "-o", "-"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes saved = picture::EncodeBmp(files::LoadBmpFile(input.string()));
    EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == saved);
  }
}

TEST(CliBmpSuite, EveryGoodFileAsTheReferencesAndIn24BitStripes) {
  const auto suite = test_support::BmpSuiteDir();
  if (!suite) GTEST_SKIP() << test_support::BmpSuiteMissing();
  const std::vector<std::string> names = GoodSuiteFiles(*suite);
  ASSERT_FALSE(names.empty()) << *suite;
  TempDir as24, stripes, stripes_of_24;

  RunResult r = RunOnSuite({"copy", "--bpp", "24"}, *suite / "g", names, as24.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunOnSuite({"cmy", "--period", "5", "--gap", "1"}, *suite / "g", names, stripes.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunOnSuite({"cmy", "--period", "5", "--gap", "1"}, as24.path(), names, stripes_of_24.path());
  ASSERT_EQ(r.status, 0) << r.err;

  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const picture::Picture plain = picture::ReadBmp(ReadBytes(as24 / (name + ".bmp")));
    EXPECT_EQ(plain.Format().bits_per_pixel, 24);
    const Pixels reference = LoadWithVips(*suite / "reference" / (name + ".png"));
    ASSERT_EQ(plain.Width(), reference.width);
    ASSERT_EQ(plain.Height(), reference.height);
    // The references scale 5- and 6-bit channels by bit replication, our
    // reader by rounding: up to 1 apart there.
    const int tolerance = name.starts_with("rgb16") ? 1 : 0;
    const auto got = Colours(plain), want = Colours(reference);
    int worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
      for (const auto channel : {platform::RedOf, platform::GreenOf, platform::BlueOf})
        worst = std::max(worst, std::abs(channel(got[i]) - channel(want[i])));
    EXPECT_LE(worst, tolerance);

    const picture::Picture stripe_art = picture::ReadBmp(ReadBytes(stripes / (name + ".bmp")));
    EXPECT_EQ(stripe_art.Format().bits_per_pixel, 24);
    EXPECT_TRUE(Colours(stripe_art) == Colours(picture::ReadBmp(ReadBytes(stripes_of_24 / (name + ".bmp")))))
        << "stripes differ from the 24-bit picture's";
  }
}

}  // namespace
}  // namespace cli_test
