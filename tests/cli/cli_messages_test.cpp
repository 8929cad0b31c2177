// Messages in the user's language: English by default, the window's own
// Japanese texts under a Japanese locale, with the system's reasons in the
// same language; one line per failure, whatever the reason or the name.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <regex>
#include <system_error>

#include "cli/cli_errors.h"
#include "cli/messages.h"
#include "cli_test_support.h"
#include "files/bmp_files.h"
#include "picture/bmp_writer.h"
#include "platform/exceptions.h"
#include "platform/report_text.h"
#include "platform/system_text.h"

namespace cli_test {
namespace {

// One row is a command that fails together with everything it must print. The test joins the
// input's name, a colon and a blank, one of the two texts and a newline, so the texts end in their
// own full stop and carry no newline.
struct Failure {
  const char* name;
  std::vector<std::string> args;
  std::string who;       // how the line names the input
  std::string english;   // after "NAME: "
  std::string japanese;  // the window's text: its exception's message, as reported
};

// The C library's own Japanese for ENOENT (Debian's libc-l10n).
constexpr char kNoSuchFileJa[] = "そのようなファイルやディレクトリはありません";

// Builds the table for one folder, because some messages hold the full path while the line starts
// with the name as it was typed: "missing.bmp: Cannot open file <dir>/missing.bmp. ...". The
// folder must be the one the tool runs in, or these paths will not match.
std::vector<Failure> Failures(const fs::path& dir) {
  const std::string missing = (dir / "missing.bmp").string(), nowhere = (dir / "no" / "out.bmp").string();
  const std::string enoent = platform::SystemText(ENOENT);
  using platform::ReportText;
  // The rows fail at different stages: opening, recognising, creating, writing and reading. On
  // Linux each write to /dev/full fails with ENOSPC, which gives a full disk without filling one.
  // With no input the line names "(built-in)". Where the Japanese goes through ReportText, it
  // follows the exception's own message; the two disk rows spell it out.
  return {
      {"CannotOpen",
       {"copy", "missing.bmp", "-o", "out.bmp"},
       "missing.bmp",
       "Cannot open file " + missing + ". " + enoent + ".",
       ReportText(platform::EFOpenError(missing, kNoSuchFileJa).Message())},
      {"InvalidBitmap",
       {"copy", "empty.bmp", "-o", "out.bmp"},
       "empty.bmp",
       "Bitmap image is not valid.",
       ReportText(platform::EInvalidGraphic().Message())},
      {"CannotCreate",
       {"copy", "-o", "no/out.bmp"},
       "(built-in)",
       "Cannot create file \"" + nowhere + "\". " + enoent + ".",
       ReportText(platform::EFCreateError(nowhere, kNoSuchFileJa).Message())},
      {"DiskFull",
       {"copy", "-o", "/dev/full"},
       "(built-in)",
       "Stream write error: No space left on device.",
       "ストリームへの書き込みエラー: デバイスに空き領域がありません."},
      {"DiskFullInBands",
       {"cmy", "g.bmp", "-o", "/dev/full"},
       "g.bmp",
       "Stream write error: No space left on device.",
       "ストリームへの書き込みエラー: デバイスに空き領域がありません."},
      {"ReadError",
       {"copy", "short.bmp", "-o", "out.bmp"},
       "short.bmp",
       "Stream read error.",
       ReportText(platform::EReadError().Message())},
  };
}

TEST(CliMessages, EnglishByDefaultJapaneseUnderAJapaneseLocale) {
  TempDir dir;
  WriteBytes(dir / "empty.bmp", "");
  WriteBytes(dir / "short.bmp", "BM\x36");  // ends inside the file header
  files::SaveBmpFile(Gradient(9, 9), (dir / "g.bmp").string());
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
      // An empty variable is skipped, as if it were not set.
      {"empty LC_ALL", {{"LC_ALL", ""}, {"LANG", "ja_JP.UTF-8"}}, true},
      {"empty LC_ALL and LC_MESSAGES", {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "ja_JP.UTF-8"}}, true},
      {"empty LC_MESSAGES", {{"LC_MESSAGES", ""}, {"LANG", "C"}}, false},
      {"all empty", {{"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", ""}}, false},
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
  files::SaveBmpFile(Gradient(3, 3), (dir / "a.bmp").string());
  RunResult r = RunCli({"copy", "text.png", "-o", "out.bmp"}, dir.path(), WithEnv({{"LANG", "ja_JP.UTF-8"}}));
  EXPECT_EQ(r.err, "text.png: 読み込める形式 (BMP、PNG、JPEG、TIFF、WebP、GIF、HEIF) の画像ではありません.\n");
  r = RunCli({"cmy", "a.bmp", "-o", "a.bmp"}, dir.path(), WithEnv({{"LANG", "ja_JP.UTF-8"}}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(
      r.err,
      "a.bmp: 出力 a.bmp はこの入力そのものです。何も書き込んでいません。置き換えるには --in-place を付けます.\n");
}

// True when the text has exactly one newline and it comes last; "a\nb" has one but fails. The
// count is tested first, so back() is not called on an empty string.
bool OneLine(const std::string& text) { return std::count(text.begin(), text.end(), '\n') == 1 && text.back() == '\n'; }

TEST(CliMessages, HelpAndUsageErrorsInJapanese) {
  TempDir dir;
  const RunOptions ja = WithEnv({{"LANG", "ja_JP.UTF-8"}});
  const RunResult help = RunCli({"--help"}, dir.path(), ja);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("使い方: quellmark-cli cmy  [OPTIONS] [INPUT...] -o OUTPUT\n")) << help.out;
  // Every paragraph is translated: none of the English one's lines of prose is left.
  const RunResult english = RunCli({"--help"}, dir.path());
  // Only lines with a full stop at the end or before a blank count as prose. A synopsis such as
  // "copy [--bpp 24] [INPUT...] -o OUTPUT" has neither and may stand unchanged in both languages.
  for (const std::string& line : Lines(english.out)) {
    if (line.find(". ") != std::string::npos || line.ends_with(".")) {
      EXPECT_EQ(help.out.find(line), std::string::npos) << line;
    }
  }
  // The newlines on both sides require each heading to be a line of its own.
  for (const char* heading : {"\nオプション:\n", "\n終了ステータス:\n", "\n環境変数:\n", "\n例:\n"})
    EXPECT_NE(help.out.find(heading), std::string::npos) << heading;

  const RunResult usage = RunCli({"cmy", "--bogus", "-o", "out.bmp"}, dir.path(), ja);
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "quellmark-cli: 不明なオプション '--bogus' です (quellmark-cli --help を参照)\n");
  // The trailing slash marks the output as a folder. A missing one is an error and is not created,
  // which the empty listing below confirms for both failed runs.
  const RunResult folder = RunCli({"copy", "-", "-o", "nowhere/"}, dir.path(), ja);
  EXPECT_EQ(folder.err, "quellmark-cli: フォルダー 'nowhere/' は存在しません (quellmark-cli --help を参照)\n");
  EXPECT_EQ(FolderListing(dir.path()), std::set<std::string>{});
}

// The string literals of a C++ or PO text that follow `opening`, each as
// the adjacent literals it is made of put together, escapes undone.
std::vector<std::string> LiteralsAfter(const std::string& text, const std::string& opening) {
  std::vector<std::string> found;
  const std::regex literal(opening + R"re(((?:\s*"(?:[^"\\]|\\.)*")+))re");
  const std::regex part(R"re("((?:[^"\\]|\\.)*)")re");
  for (std::sregex_iterator m(text.begin(), text.end(), literal), end; m != end; ++m) {
    std::string joined;
    const std::string parts = (*m)[1];
    for (std::sregex_iterator p(parts.begin(), parts.end(), part); p != end; ++p) {
      const std::string body = (*p)[1];
      for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 == body.size()) {
          joined += body[i];
          continue;
        }
        const char escaped = body[++i];
        joined += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
      }
    }
    found.push_back(joined);
  }
  return found;
}

// Every message the tool's code hands to Tr, and every paragraph of --help,
// has its Japanese text in the catalogue: a message added or reworded
// without it would reach Japanese users in English.
TEST(CliMessages, EveryMessageHasItsJapanese) {
  const fs::path source = fs::path(QUELLMARK_README).parent_path();
  std::set<std::string> catalogue;
  for (const std::string& id : LiteralsAfter(ReadText(source / "cli" / "po" / "ja.po"), "\nmsgid"))
    catalogue.insert(id);
  std::size_t checked = 0;
  for (const auto& entry : fs::directory_iterator(source / "cli")) {
    if (entry.path().extension() != ".cpp") continue;
    const std::string code = ReadText(entry.path());
    // Tr("..."), both texts of Tr(a ? "..." : "...") and the help's paragraphs.
    std::vector<std::string> messages = LiteralsAfter(code, R"re(\bTr\()re");
    for (const std::string opening : {R"re(\bTr\([^;"]*\?)re", R"re(\bTr\([^;"]*\?\s*"[^"]*"\s*:)re"})
      for (const std::string& id : LiteralsAfter(code, opening)) messages.push_back(id);
    const std::size_t help = code.find("kHelpParagraphs[] = {");
    if (help != std::string::npos)
      for (const std::string& id : LiteralsAfter(code.substr(help, code.find("};", help) - help), R"re([{,]\s*)re"))
        messages.push_back(id);
    for (const std::string& id : messages) {
      EXPECT_TRUE(catalogue.contains(id)) << entry.path().filename() << ": " << id;
      ++checked;
    }
  }
  EXPECT_GT(checked, 80u) << "the messages were found";
}

// A name is shown as the shell would take it back, so that the line stays one.
TEST(CliMessages, NamesWithControlCharactersStayOnOneLine) {
  TempDir dir;
  WriteBytes(dir / "x\ny.bmp", "");
  WriteBytes(dir / "tab\there.bmp", "");
  RunResult r = RunCli({"copy", "x\ny.bmp", "-o", "out.bmp"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "$'x\\ny.bmp': Bitmap image is not valid.\n");
  r = RunCli({"copy", "gone\r.bmp", "-o", "out.bmp"}, dir.path());
  EXPECT_EQ(r.err, "$'gone\\r.bmp': Cannot open file $'" + (dir / "gone").string() + "\\r.bmp'. " +
                       platform::SystemText(ENOENT) + ".\n");
  fs::create_directory(dir / "out");
  r = RunCli({"copy", "x\ny.bmp", "tab\there.bmp", "-o", "out"}, dir.path(), WithEnv({{"LANG", "ja_JP.UTF-8"}}));
  EXPECT_EQ(Lines(r.err), (std::set<std::string>{"$'x\\ny.bmp': ビットマップ画像が無効です.",
                                                 "$'tab\\there.bmp': ビットマップ画像が無効です."}));
  r = RunCli({"copy", "x\ny.bmp", "-o", "a\x1b[2J.pcx"}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(OneLine(r.err)) << r.err;
  EXPECT_NE(r.err.find("'$'a\\x1B[2J.pcx''"), std::string::npos) << r.err;
}

// Calls FailureText directly on each exception, without running the tool. The result has no file
// name and no newline.
TEST(CliMessages, TextsOfFailuresWithoutAFile) {
  // An exception_ptr keeps the concrete class, so one array can hold unrelated types. ENOMEM reads
  // the same as bad_alloc, while EACCES gives its code and reason. The "x\ny" inside the
  // system_error must not show up: that text is made from the code alone.
  const struct {
    const char* name;
    std::exception_ptr error;
    std::string text;
  } cases[] = {
      {"picture refused for memory", std::make_exception_ptr(platform::EOSError(ENOMEM)), "Out of memory."},
      {"other system refusal", std::make_exception_ptr(platform::EOSError(EACCES)),
       "System error. Code: " + std::to_string(EACCES) + ". " + platform::SystemText(EACCES) + "."},
      {"allocation", std::make_exception_ptr(std::bad_alloc()), "Out of memory."},
      {"thread", std::make_exception_ptr(cli::ThreadStartError(EAGAIN)),
       "Cannot start a thread: " + platform::SystemText(EAGAIN) + "."},
      {"system error", std::make_exception_ptr(std::system_error(EPERM, std::generic_category(), "x\ny")),
       "System error. Code: " + std::to_string(EPERM) + ". " + platform::SystemText(EPERM) + "."},
      {"write with its reason", std::make_exception_ptr(platform::EWriteError(ENOSPC)),
       "Stream write error: " + platform::SystemText(ENOSPC) + "."},
      {"write without one", std::make_exception_ptr(platform::EWriteError()), "Stream write error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      EXPECT_EQ(cli::FailureText(e), c.text);
    }
  }
}

TEST(CliMessages, ShownNames) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"plain.bmp", "plain.bmp"},
      {"写真 1.jpg", "写真 1.jpg"},
      {"it's.bmp", "it's.bmp"},
      {"a\nb", "$'a\\nb'"},
      {"it's\n", "$'it\\'s\\n'"},
      {"back\\slash\t", "$'back\\\\slash\\t'"},
      {"del\x7f", "$'del\\x7F'"},
      {"c1\xc2\x85", "$'c1\\xC2\\x85'"},
      // The last control character of C1, then the first printable ones
      // after it: a no-break space and letters stay as they are.
      {"c1 end\xc2\x9f", "$'c1 end\\xC2\\x9F'"},
      {"no\xc2\xa0"
       "break.bmp",
       "no\xc2\xa0"
       "break.bmp"},
      {"caf\xc3\xa9.bmp", "caf\xc3\xa9.bmp"},
      {"bad\xff utf8 \xe3\x81", "$'bad\\xFF utf8 \\xE3\\x81'"},
      {"\xed\xa0\x80", "$'\\xED\\xA0\\x80'"},  // a surrogate is no UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(cli::ShownName(c.name), c.shown) << c.shown;
}

// A memory cap: the picture cannot be made, and the line says so.
TEST(CliMessages, OutOfMemoryIsOneLineNamingIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory needs more than the cap";
#endif
  TempDir dir;
  // 5000 x 5000 at 24 bits: 75 MB of pixels, stored sparse.
  Bytes headers = picture::EncodeBmp(Gradient(1, 1));
  const std::uint32_t width = 5000, height = 5000, stride = 15000;
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) headers[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  headers.resize(54);
  put32(2, 54 + stride * height);
  put32(18, width);
  put32(22, height);
  put32(34, stride * height);
  WriteBytes(dir / "big.bmp", headers);
  fs::resize_file(dir / "big.bmp", 54 + std::uintmax_t{stride} * height);
  RunOptions capped;
  capped.wrapper = {"/bin/sh", "-c", "ulimit -v 60000 && exec \"$0\" \"$@\""};
  const RunResult r = RunCli({"copy", "--bpp", "24", "big.bmp", "-o", "out.bmp"}, dir.path(), capped);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "big.bmp: Out of memory.\n");
  EXPECT_FALSE(fs::exists(dir / "out.bmp"));
}

// At a thread limit every file is still written, by fewer threads.
TEST(CliMessages, ThreadLimitStillWritesEveryFile) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root to become a user without processes";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  fs::create_directory(dir / "out");
  fs::permissions(dir / "out", fs::perms::all);
  const picture::Picture picture = Gradient(600, 40);
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) files::SaveBmpFile(picture, (dir / name).string());
  // The leak checker's own thread would fail likewise.
  RunOptions limited = WithEnv({{"ASAN_OPTIONS", "detect_leaks=0"}});
  limited.tool = CopyOfToolIn(dir.path());
  // The tool is the user's only process: no thread can start.
  limited.wrapper = {"/usr/bin/setpriv",
                     "--reuid=65534",
                     "--regid=65534",
                     "--clear-groups",
                     "/bin/bash",
                     "-c",
                     "ulimit -u 1 && exec \"$0\" \"$@\""};
  const RunResult r =
      RunCli({"cmy", "-j", "4", "--progress", "a.bmp", "b.bmp", "c.bmp", "-o", "out"}, dir.path(), limited);
  EXPECT_EQ(r.status, 0) << r.err;
  const Bytes expected = picture::EncodeBmp(Transformed(picture, {}, true));
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) EXPECT_TRUE(ReadBytes(dir / "out" / name) == expected) << name;
}

}  // namespace
}  // namespace cli_test
