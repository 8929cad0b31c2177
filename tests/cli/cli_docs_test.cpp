// Every example of --help, the manual page and the README runs as written,
// in a folder holding the pictures they name.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "cli_test_support.h"
#include "files/bmp_files.h"
#include "picture/bmp_writer.h"

namespace cli_test {
namespace {

std::vector<std::string> HelpExamples() {
  TempDir dir;
  const std::string help = RunCli({"--help"}, dir.path()).out;
  std::vector<std::string> examples;
  const std::size_t start = help.find("\nExamples:\n");
  if (start == std::string::npos) return examples;
  std::istringstream lines(help.substr(start + 11));
  for (std::string line; std::getline(lines, line) && line.starts_with("  $ ");) examples.push_back(line.substr(4));
  return examples;
}

// The EXAMPLES section of the page help2man made: "\f(CW$ command\fR" lines.
std::vector<std::string> ManExamples(const std::string& page) {
  std::vector<std::string> examples;
  std::ifstream in(page);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".SH")) inside = line == ".SH EXAMPLES";
    if (!inside || !line.starts_with("\\f(CW$ ")) continue;
    std::string command = line.substr(7, line.size() - 7 - (line.ends_with("\\fR") ? 3 : 0));
    command = std::regex_replace(command, std::regex(R"(\\-)"), "-");
    command = std::regex_replace(command, std::regex(R"(\\e)"), "\\");
    examples.push_back(command);
  }
  return examples;
}

// "$ " lines of the README's fenced blocks that run quellmark-cli.
std::vector<std::string> ReadmeExamples() {
  std::vector<std::string> examples;
  std::ifstream in(QUELLMARK_README);
  bool fenced = false;
  for (std::string line; std::getline(in, line);) {
    const std::size_t text = line.find_first_not_of(' ');
    if (text == std::string::npos) continue;
    const std::string_view body = std::string_view(line).substr(text);
    if (body.starts_with("```"))
      fenced = !fenced;
    else if (fenced && body.starts_with("$ ") && body.find("quellmark-cli") != std::string_view::npos)
      examples.emplace_back(body.substr(2));
  }
  return examples;
}

void RunExamples(const std::vector<std::string>& examples) {
  const std::string tools = fs::path(QUELLMARK_CLI_PATH).parent_path().string();
  for (const std::string& example : examples) {
    SCOPED_TRACE(example);
    TempDir dir;
    Pixels photo;
    photo.width = 40;
    photo.height = 30;
    for (int i = 0; i < 40 * 30 * 3; ++i) photo.values.push_back(static_cast<std::uint16_t>(i * 7 % 256));
    SaveWithVips(photo, dir / "photo.jpg");
    SaveWithVips(photo, dir / "photo.png");
    SaveWithVips(photo, dir / "a.png");
    SaveWithVips(photo, dir / "b.png");
    files::SaveBmpFile(Gradient(40, 30), (dir / "scan.bmp").string());
    const auto before = FolderListing(dir.path());
    RunOptions shell;
    shell.wrapper = {"/bin/bash", "-o", "pipefail", "-c", "PATH='" + tools + "':$PATH; " + example};
    const RunResult r = RunCli({}, dir.path(), shell);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_GT(FolderListing(dir.path()).size(), before.size()) << "it wrote something";
  }
}

TEST(CliDocs, HelpExamplesRunAsWritten) {
  const std::vector<std::string> examples = HelpExamples();
  EXPECT_GE(examples.size(), 4u);
  RunExamples(examples);
}

TEST(CliDocs, ManualPageHasTheHelpsExamplesAndSections) {
#ifndef QUELLMARK_CLI_MAN
  GTEST_SKIP() << "no manual page without help2man";
#else
  EXPECT_EQ(ManExamples(QUELLMARK_CLI_MAN), HelpExamples());
  const std::string page = ReadText(QUELLMARK_CLI_MAN);
  for (const char* section :
       {".SH DESCRIPTION", ".SH OPTIONS", ".SH \"EXIT STATUS\"", ".SH ENVIRONMENT", ".SH EXAMPLES"})
    EXPECT_NE(page.find(section), std::string::npos) << section;
  // No page that is not installed is named: nothing is named at all.
  EXPECT_EQ(page.find("SEE ALSO"), std::string::npos);
  EXPECT_EQ(page.find("quellmark (1)"), std::string::npos);
#endif
}

TEST(CliDocs, ReadmeExamplesRunAsWritten) {
  const std::vector<std::string> examples = ReadmeExamples();
  EXPECT_GE(examples.size(), 3u);
  RunExamples(examples);
}

}  // namespace
}  // namespace cli_test
