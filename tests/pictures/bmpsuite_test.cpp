// The BMP suite as a conformance table: every file's decoded pixels (or the
// error it ends in) must match its line in bmpsuite_checksums.txt.
//
// To rewrite the table after a deliberate change of the reader, run
//   QUELLMARK_WRITE_BMPSUITE_CHECKSUMS=1 ./picture_tests --gtest_filter='BmpSuite.*'
// and review the diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "bmp_test_support.h"
#include "picture/bmp_reader.h"
#include "picture/bmp_writer.h"

namespace {

namespace fs = std::filesystem;
using picture::Picture;

const fs::path kTable = fs::path(QUELLMARK_PICTURE_TESTS_DIR) / "bmpsuite_checksums.txt";

// Suite files by path relative to the suite, in a stable order.
std::vector<std::string> SuiteFiles(const fs::path& suite) {
  std::vector<std::string> names;
  for (const char* folder : {"g", "q", "b", "x"})
    for (const auto& e : fs::directory_iterator(suite / folder))
      if (e.path().extension() == ".bmp") names.push_back(fs::relative(e.path(), suite).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BmpSuite, EveryFileMatchesItsLineInTheTable) {
  const auto suite = test_support::BmpSuiteDir();
  if (!suite) GTEST_SKIP() << test_support::BmpSuiteMissing();
  const auto files = SuiteFiles(*suite);

  if (std::getenv("QUELLMARK_WRITE_BMPSUITE_CHECKSUMS")) {
    std::map<std::string, std::string> entries;
    for (const auto& name : files) entries[name] = test_support::OutcomeEntry(test_support::FileBytes(*suite / name));
    test_support::WriteOutcomeTable(kTable, "BMP suite conformance", "bmpsuite_test.cpp", entries);
    GTEST_SKIP() << "rewrote " << kTable;
  }

  const auto table = test_support::ReadOutcomeTable(kTable);
  ASSERT_FALSE(table.empty()) << "no table at " << kTable;
  for (const auto& name : files) {
    const auto line = table.find(name);
    if (line == table.end()) {
      ADD_FAILURE() << name << " has no line in the table";
      continue;
    }
    EXPECT_EQ(test_support::OutcomeEntry(test_support::FileBytes(*suite / name)), line->second) << name;
  }
  EXPECT_EQ(table.size(), files.size()) << "the table names files the suite does not have";
}

// Good files must all read; no file may end in anything but a picture or a
// clear refusal; every picture read survives the writer's round trip.
TEST(BmpSuite, EveryFileReadsOrIsRefusedCleanly) {
  const auto suite = test_support::BmpSuiteDir();
  if (!suite) GTEST_SKIP() << test_support::BmpSuiteMissing();
  for (const auto& name : SuiteFiles(*suite)) {
    const auto bytes = test_support::FileBytes(*suite / name);
    const std::string outcome = test_support::ReadOutcome(bytes);
    if (name.starts_with("g/")) {
      EXPECT_EQ(outcome, "picture") << name;
    } else {
      EXPECT_TRUE(outcome == "picture" || outcome == "EInvalidGraphic" || outcome == "EReadError")
          << name << ": " << outcome;
    }
    if (outcome != "picture") continue;
    const Picture p = picture::ReadBmp(bytes);
    const Picture again = picture::ReadBmp(picture::EncodeBmp(p));
    EXPECT_EQ(test_support::PixelHash(again), test_support::PixelHash(p)) << name;
  }
}

}  // namespace
