// Every input that once crashed or hung the reader ends as its line in
// crashers/outcomes.txt says: the hash of the picture it reads, or the
// platform error it fails with; the same whether it is read from memory or
// from the file, and a picture it reads survives a round trip.
//
// A new crasher gets its line by
//   QUELLMARK_WRITE_CRASHER_OUTCOMES=1 ./picture_tests --gtest_filter='Crashers.*'
// and a review of the diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "bmp_test_support.h"
#include "files/bmp_files.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"

namespace {

namespace fs = std::filesystem;

const fs::path kCrashers = fs::path(QUELLMARK_PICTURE_TESTS_DIR) / "crashers";
const fs::path kTable = kCrashers / "outcomes.txt";

std::map<std::string, std::string> CrasherEntries() {
  std::map<std::string, std::string> entries;
  for (const auto& file : fs::directory_iterator(kCrashers))
    if (file.is_regular_file() && file.path().extension() == ".bmp")
      entries[file.path().filename().string()] = test_support::OutcomeEntry(test_support::FileBytes(file.path()));
  return entries;
}

TEST(Crashers, EachEndsAsItsPinnedOutcome) {
  const auto entries = CrasherEntries();
  ASSERT_FALSE(entries.empty()) << "no crasher files in " << kCrashers;
  if (std::getenv("QUELLMARK_WRITE_CRASHER_OUTCOMES")) {
    test_support::WriteOutcomeTable(kTable, "Crashers' outcomes", "crashers_test.cpp", entries);
    GTEST_SKIP() << "rewrote " << kTable;
  }
  const auto table = test_support::ReadOutcomeTable(kTable);
  EXPECT_EQ(entries, table) << "each crasher file needs exactly one line in " << kTable;
}

TEST(Crashers, FilesEndAsTheirBytesDo) {
  for (const auto& [name, entry] : CrasherEntries()) {
    const fs::path path = kCrashers / name;
    const auto bytes = test_support::FileBytes(path);
    const std::string outcome = test_support::ReadOutcome(bytes);
    EXPECT_EQ(test_support::OutcomeOf([&] { (void)files::LoadBmpFile(path.string()); }), outcome) << name;
    if (outcome != "picture") continue;
    const auto picture = picture::ReadBmp(bytes);
    EXPECT_EQ(test_support::PixelHash(picture::ReadBmp(picture::EncodeBmp(picture))), entry) << name;
  }
}

}  // namespace
