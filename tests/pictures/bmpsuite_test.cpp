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
#include "main_window/picture/bmp_reader.h"
#include "main_window/picture/bmp_writer.h"

namespace {

namespace fs = std::filesystem;
using pictures::Picture;

const fs::path kTable = fs::path(QUELLMARK_PICTURE_TESTS_DIR) / "bmpsuite_checksums.txt";

// FNV-1a (64 bits) of width and height (32-bit little-endian) and the RGB
// bytes of every row from the top.
std::string PixelHash(const Picture& p) {
  std::uint64_t h = 14695981039346656037ull;
  const auto add = [&h](std::uint8_t byte) { h = (h ^ byte) * 1099511628211ull; };
  for (const std::int32_t v : {p.Width(), p.Height()})
    for (int i = 0; i < 4; ++i) add(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
  for (const auto c : test_support::Colours(p)) {
    add(platform::RedOf(c));
    add(platform::GreenOf(c));
    add(platform::BlueOf(c));
  }
  std::ostringstream out;
  out << std::hex;
  out.width(16);
  out.fill('0');
  out << h;
  return out.str();
}

// "<hash>" or "ERROR <kind>".
std::string Entry(const fs::path& file) {
  const auto bytes = test_support::FileBytes(file);
  const std::string outcome = test_support::ReadOutcome(bytes);
  if (outcome != "picture") return "ERROR " + outcome;
  return PixelHash(pictures::ReadBmp(bytes));
}

// Suite files by path relative to the suite, in a stable order.
std::vector<std::string> SuiteFiles(const fs::path& suite) {
  std::vector<std::string> names;
  for (const char* folder : {"g", "q", "b", "x"})
    for (const auto& e : fs::directory_iterator(suite / folder))
      if (e.path().extension() == ".bmp") names.push_back(fs::relative(e.path(), suite).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> ReadTable() {
  std::map<std::string, std::string> table;
  std::ifstream in(kTable);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto space = line.find(' ');
    table[line.substr(0, space)] = line.substr(space + 1);
  }
  return table;
}

TEST(BmpSuite, EveryFileMatchesItsLineInTheTable) {
  const auto suite = test_support::BmpSuiteDir();
  if (!suite) GTEST_SKIP() << test_support::BmpSuiteMissing();
  const auto files = SuiteFiles(*suite);

  if (std::getenv("QUELLMARK_WRITE_BMPSUITE_CHECKSUMS")) {
    std::ofstream out(kTable);
    out << "# BMP suite conformance: <file> <FNV-1a 64 of width, height and RGB rows top-down>\n"
           "# or <file> ERROR <error kind>. Written by bmpsuite_test.cpp; review changes.\n";
    for (const auto& name : files) out << name << ' ' << Entry(*suite / name) << '\n';
    GTEST_SKIP() << "rewrote " << kTable;
  }

  const auto table = ReadTable();
  ASSERT_FALSE(table.empty()) << "no table at " << kTable;
  for (const auto& name : files) {
    const auto line = table.find(name);
    if (line == table.end()) {
      ADD_FAILURE() << name << " has no line in the table";
      continue;
    }
    EXPECT_EQ(Entry(*suite / name), line->second) << name;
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
    const Picture p = pictures::ReadBmp(bytes);
    const Picture again = pictures::ReadBmp(pictures::EncodeBmp(p));
    EXPECT_EQ(PixelHash(again), PixelHash(p)) << name;
  }
}

}  // namespace
