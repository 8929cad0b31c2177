// Every input that once crashed or hung the reader now reads or fails with
// one of the platform's errors, the same whether it is read from memory or
// from the file, and a picture it reads survives a round trip.
#include <gtest/gtest.h>

#include <filesystem>

#include "bmp_test_support.h"
#include "main_window/picture/bmp_reader.h"
#include "main_window/picture/bmp_writer.h"

namespace {

namespace fs = std::filesystem;

TEST(Crashers, ReadOrFailCleanly) {
  const fs::path dir = fs::path(QUELLMARK_PICTURE_TESTS_DIR) / "crashers";
  int files = 0;
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no folder " << dir;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".bmp") continue;
    ++files;
    const auto bytes = test_support::FileBytes(entry.path());
    const std::string outcome = test_support::ReadOutcome(bytes);
    EXPECT_TRUE(outcome == "picture" || outcome == "EReadError" || outcome == "EInvalidGraphic")
        << entry.path().filename() << ": " << outcome;
    EXPECT_EQ(test_support::OutcomeOf([&] { (void)pictures::LoadBmpFile(entry.path().string()); }), outcome)
        << entry.path().filename();
    if (outcome != "picture") continue;
    const auto picture = pictures::ReadBmp(bytes);
    const auto again = pictures::ReadBmp(pictures::EncodeBmp(picture));
    EXPECT_EQ(test_support::Colours(again), test_support::Colours(picture)) << entry.path().filename();
  }
  if (files == 0) GTEST_SKIP() << "no crasher files in " << dir;
}

}  // namespace
