// Messages in the user's language: English by default, the window's own
// Japanese texts under a Japanese locale, one line per failure.
#include <gtest/gtest.h>

#include <cerrno>

#include "cli_test_support.h"
#include "main_window/picture/bmp_writer.h"
#include "platform/exceptions.h"
#include "platform/report_text.h"
#include "platform/system_text.h"

namespace cli_test {
namespace {

struct Failure {
  const char* name;
  std::vector<std::string> args;
  std::string who;       // how the line names the input
  std::string english;   // after "NAME: "
  std::string japanese;  // the window's text: its exception's message, as reported
};

std::vector<Failure> Failures(const fs::path& dir) {
  const std::string missing = (dir / "missing.bmp").string(), nowhere = (dir / "no" / "out.bmp").string();
  const std::string enoent = platform::SystemText(ENOENT);
  using platform::ReportText;
  return {
      {"NotAnInteger", {"cmy", "--red", "1x", "-o", "out.bmp"}, "(built-in)", "'1x' is not an integer.",
       ReportText(platform::EConvertError::NotAnInteger("1x").Message())},
      {"DivisionByZero", {"rgb", "--period", "0", "-o", "out.bmp"}, "(built-in)", "Division by zero.",
       ReportText(platform::EDivByZero().Message())},
      {"CannotOpen", {"copy", "missing.bmp", "-o", "out.bmp"}, "missing.bmp", "Cannot open file " + missing + ". " + enoent + ".",
       ReportText(platform::EFOpenError(missing, enoent).Message())},
      {"InvalidBitmap", {"copy", "empty.bmp", "-o", "out.bmp"}, "empty.bmp", "Bitmap image is not valid.",
       ReportText(platform::EInvalidGraphic().Message())},
      {"CannotCreate", {"copy", "-o", "no/out.bmp"}, "(built-in)", "Cannot create file \"" + nowhere + "\". " + enoent + ".",
       ReportText(platform::EFCreateError(nowhere, enoent).Message())},
      {"ReadError", {"copy", "short.bmp", "-o", "out.bmp"}, "short.bmp", "Stream read error.",
       ReportText(platform::EReadError().Message())},
  };
}

TEST(CliMessages, EnglishByDefaultJapaneseUnderAJapaneseLocale) {
  TempDir dir;
  WriteBytes(dir / "empty.bmp", "");
  WriteBytes(dir / "short.bmp", "BM\x36");  // ends inside the file header
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool japanese;
  } locales[] = {
      {"none", {}, false},
      {"C", {{"LC_ALL", "C"}}, false},
      {"LANG", {{"LANG", "ja_JP.UTF-8"}}, true},
      {"LC_MESSAGES", {{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "en_GB.UTF-8"}}, true},
      {"LC_ALL", {{"LC_ALL", "ja_JP.eucJP"}, {"LANG", "C"}}, true},
      {"LC_ALL wins", {{"LC_ALL", "C"}, {"LANG", "ja_JP.UTF-8"}}, false},
      {"LANGUAGE alone", {{"LANGUAGE", "ja"}}, false},
  };
  for (const auto& locale : locales) {
    for (const Failure& f : Failures(dir.path())) {
      SCOPED_TRACE(std::string(locale.name) + ": " + f.name);
      const RunResult r = RunCli(f.args, dir.path(), WithEnv(locale.env));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, f.who + ": " + (locale.japanese ? f.japanese : f.english) + "\n");
    }
  }
}

TEST(CliMessages, JapaneseCoversTheToolsOwnFailures) {
  TempDir dir;
  WriteBytes(dir / "text.png", "not a picture at all");
  pictures::SaveBmpFile(Gradient(3, 3), (dir / "a.bmp").string());
  RunResult r = RunCli({"copy", "text.png", "-o", "out.bmp"}, dir.path(), WithEnv({{"LANG", "ja_JP.UTF-8"}}));
  EXPECT_EQ(r.err, "text.png: 読み込める形式 (BMP、PNG、JPEG、TIFF、WebP、GIF、HEIF) の画像ではありません.\n");
  r = RunCli({"cmy", "a.bmp", "-o", "a.bmp"}, dir.path(), WithEnv({{"LANG", "ja_JP.UTF-8"}}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "a.bmp: 出力 a.bmp はこの入力そのものです。何も書き込んでいません。置き換えるには --in-place を付けます.\n");
}

}  // namespace
}  // namespace cli_test
