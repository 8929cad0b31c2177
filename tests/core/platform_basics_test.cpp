// Field conversion, rounding, wrap-around, the error report's text and the
// processors a process may use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#if defined(__linux__)
#include <sched.h>
#endif

#include "platform/exceptions.h"
#include "platform/report_text.h"
#include "platform/str_to_int.h"
#include "platform/system_text.h"
#include "platform/usable_cpus.h"
#include "platform/wrap_arithmetic.h"

namespace {

struct Converts {
  const char* text;
  std::int32_t value;
};

// Leading blanks and one sign may stand before the digits, and $, x or 0x marks hexadecimal.
// Hexadecimal digits may fill all 32 bits and are then read as signed, so $FFFFFFFF is -1 and
// -$FFFFFFFF is 1; decimals must fit the signed range.
TEST(StrToInt, AcceptsDecimalAndHexadecimalForms) {
  const Converts cases[] = {
      {"6", 6},
      {" 6", 6},
      {"   6", 6},
      {"+6", 6},
      {"007", 7},
      {"-0", 0},
      {"$A", 10},
      {"x0A", 10},
      {"0xa", 10},
      {"X1f", 31},
      {"0X1F", 31},
      {"-$10", -16},
      {"+$10", 16},
      {"$FFFFFFFF", -1},
      {"$80000000", std::numeric_limits<std::int32_t>::min()},
      {"-$80000000", std::numeric_limits<std::int32_t>::min()},  // negation wraps
      {"-$FFFFFFFF", 1},
      {"$000000000001", 1},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"0000000000002147483647", 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::StrToInt(c.text), c.value);
  }
}

// Trailing blanks, a leading tab and a prefix without digits fail, as does $100000000, which needs
// 33 bits.
TEST(StrToInt, RefusesEverythingElseNamingTheWholeText) {
  const char* cases[] = {
      "6 ",
      "",
      " ",
      "-",
      "+",
      "$",
      "0x",
      "x",
      "- 6",
      "+-6",
      "--6",
      "6.0",
      "1.5",
      "2147483648",
      "-2147483649",
      "$100000000",
      "\t6",
      "abc",
      "6a",
      "$G",
      "0x-1",
      "\xEF\xBC\x96",      // full-width digit six
      "\xE3\x80\x80\x36",  // full-width space before 6
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    try {
      platform::StrToInt(text);
      ADD_FAILURE() << "accepted";
    } catch (const platform::EConvertError& e) {
      // The text is quoted as given, blanks included, so a caller must not trim it before
      // converting.
      EXPECT_EQ(e.Message(), std::string("''") + text + "'' は整数ではありません");
    }
  }
}

// The halves here are exact in binary, so they are true ties and not values slightly to one side.
TEST(Round, TiesGoToTheEvenInteger) {
  const struct {
    double in;
    std::int32_t out;
  } cases[] = {
      {2.5, 2},
      {3.5, 4},
      {76.5, 76},
      {127.5, 128},
      {0.5, 0},
      {1.5, 2},
      {-0.5, 0},
      {-2.5, -2},
      {-3.5, -4},
      {2.4999, 2},
      {2.5001, 3},
      {-1000000000.5, -1000000000},
      {1073741823.5, 1073741824},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::Round(c.in), c.out) << c.in;
}

// Signed overflow is not allowed in a constant expression, so the static_asserts would fail to
// compile if the functions relied on it. 3 * 715827883 = 2147483649 wraps to -2147483647, and -7 /
// 2 is cut towards zero to -3, not floored to -4.
TEST(WrapArithmetic, WrapsAt32BitsWithoutSignedOverflow) {
  constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
  static_assert(platform::AddWrap(kMax, 1) == kMin);
  static_assert(platform::MulWrap(3, 715827883) == -2147483647);
  static_assert(platform::MulWrap(65536, 65536) == 0);
  static_assert(platform::DivTrunc(kMin, -1) == kMin);
  static_assert(platform::DivTrunc(-7, 2) == -3);
  static_assert(platform::DivTrunc(7, -2) == -3);
  // A blue of 256 gives 65536 * 256 = 2^24, one bit above the three colour bytes and still inside
  // 32 bits.
  EXPECT_EQ(platform::AddWrap(platform::AddWrap(0, platform::MulWrap(256, 0)), platform::MulWrap(65536, 256)),
            16777216);
}

// The full stop is 46. A last character of 46 or below, such as a blank, adds nothing, while the
// last byte of a Japanese text must count as above it, which a signed char comparison would get
// wrong.
TEST(ReportText, AppendsAFullStopAfterCharactersAboveIt) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"ゼロによる除算", "ゼロによる除算."},
      {"''abc'' は整数ではありません", "''abc'' は整数ではありません."},
      {"ファイル /x は開けません。 No such file or directory ",
       "ファイル /x は開けません。 No such file or directory "},
      {"ends.", "ends."},
      {"ends-", "ends-"},   // '-' is 45
      {"ends/", "ends/."},  // '/' is 47
      {"digit 7", "digit 7."},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ReportText(c.message), c.shown);
}

// Most failures' texts are pinned where a user meets them, by the tests of
// the window and the tool; no such test shows these.
TEST(Exceptions, TextsNoFailureTestShows) {
  // The system's wording differs between platforms, so the expected text is built from SystemText
  // itself.
  EXPECT_EQ(platform::EOSError(12).Message(), "システム エラー。コード: 12。\r\n" + platform::SystemText(12));
  EXPECT_EQ(platform::EWriteError().Message(), "ストリームへの書き込みエラー");
  EXPECT_EQ(platform::EOutOfResources().Message(), "システム リソース不足です");
  EXPECT_EQ(platform::EOutOfResources("Cannot allocate memory").Message(), "Cannot allocate memory");
}

// The three kinds are dropped in any mixture, not in one pass for each: "a . . \t" shrinks to "a".
TEST(SystemText, DropsTrailingBlanksControlsAndFullStops) {
  EXPECT_EQ(platform::TrimSystemText("Access is denied.\r\n"), "Access is denied");
  EXPECT_EQ(platform::TrimSystemText("a . . \t"), "a");
  EXPECT_EQ(platform::TrimSystemText(""), "");
  EXPECT_FALSE(platform::SystemText(2).empty());
}

TEST(UsableCpus, ReadsACpuMaxQuotaRoundedUpToWholeCpus) {
  const struct {
    const char* text;
    std::optional<unsigned> cpus;
  } cases[] = {
      {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u},    {"150000 100000", 2u},
      {"50000 100000\n", 1u},         {"1 100000", 1u},           {"", std::nullopt},
      {"100000", std::nullopt},       {"x 100000", std::nullopt}, {"100000 0", std::nullopt},
      {"-1 100000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::CpusOfCpuMax(c.text), c.cpus) << c.text;
}

// A cgroup tree in a folder of its own: the tightest quota on the way from
// the process's cgroup up to the root counts.
TEST(UsableCpus, TakesTheTightestQuotaOfTheCgroupAndItsParents) {
  const std::filesystem::path root = std::filesystem::path(testing::TempDir()) / "usable_cpus_cgroup";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "a" / "b");
  const auto write = [&](const std::filesystem::path& at, const char* text) { std::ofstream(at / "cpu.max") << text; };
  write(root / "a" / "b", "max 100000\n");
  EXPECT_EQ(platform::CpusOfQuota(root.string(), "0::/a/b\n"), std::nullopt);
  write(root / "a", "400000 100000\n");
  EXPECT_EQ(platform::CpusOfQuota(root.string(), "0::/a/b\n"), 4u);
  write(root / "a" / "b", "250000 100000\n");
  EXPECT_EQ(platform::CpusOfQuota(root.string(), "1:cpu:/other\n0::/a/b\n"), 3u);
  write(root, "100000 100000\n");
  EXPECT_EQ(platform::CpusOfQuota(root.string(), "0::/a/b\n"), 1u);
  // Only a cgroup v2 line names the cgroup; a path that climbs out is refused.
  EXPECT_EQ(platform::CpusOfQuota(root.string(), "4:memory:/a/b\n"), std::nullopt);
  EXPECT_EQ(platform::CpusOfQuota(root.string(), "0::/a/../../x\n"), std::nullopt);
  std::filesystem::remove_all(root);
}

#if defined(__linux__)
// As under `taskset -c` with two processors: the count follows the mask.
TEST(UsableCpus, FollowsTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  if (CPU_COUNT(&two) < 2) GTEST_SKIP() << "this process may run on one processor only";
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const std::optional<unsigned> affinity = platform::CpusOfAffinity();
  const unsigned usable = platform::UsableCpus();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(affinity, 2u);
  EXPECT_GE(usable, 1u);
  EXPECT_LE(usable, 2u);
}
#endif

}  // namespace
