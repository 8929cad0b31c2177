// Every example of --help, the manual page and the README runs as written,
// in a folder holding the pictures they name.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "cli_test_support.h"
#include "files/bmp_files.h"
#include "picture/bmp_writer.h"

namespace cli_test {
namespace {

// Gathers the command lines that the documentation shows and runs each through bash. Three
// extractors turn the help text, the manual page and the README into plain lists of commands.
// RunExamples takes such a list and tries each command in a new folder of sample pictures. The
// help and README lists are run; the manual page's list is only compared with the help's, so its
// commands are covered through those.
std::vector<std::string> HelpExamples() {
  TempDir dir;
  const std::string help = RunCli({"--help"}, dir.path()).out;
  std::vector<std::string> examples;
  const std::size_t start = help.find("\nExamples:\n");
  if (start == std::string::npos) return examples;
  // The heading with its two newlines is 11 characters, so reading starts at the first example;
  // the first line without the "  $ " prefix ends the list.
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
    // Each .SH line decides anew, so the next section's heading ends the collecting.
    if (line.starts_with(".SH")) inside = line == ".SH EXAMPLES";
    if (!inside || !line.starts_with("\\f(CW$ ")) continue;
    // The prefix is 7 characters in the page, and a closing \fR takes 3 more off the end when
    // present.
    std::string command = line.substr(7, line.size() - 7 - (line.ends_with("\\fR") ? 3 : 0));
    // Hyphens must be unescaped before backslashes: in the other order "\e-" would become "\-" and
    // then lose its backslash.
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
    // Opening and closing fences both flip the state, and an opening one may carry a language
    // name.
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
    Pixels clip = photo;
    clip.height = 90;
    clip.values.insert(clip.values.end(), photo.values.rbegin(), photo.values.rend());
    clip.values.insert(clip.values.end(), photo.values.begin(), photo.values.end());
    SaveFramesWithVips(clip, 30, {100, 200, 100}, 0, dir / "clip.gif");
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
  // An empty list would make RunExamples pass without running anything.
  EXPECT_GE(examples.size(), 4u);
  RunExamples(examples);
}

TEST(CliDocs, ManualPageHasTheHelpsExamplesAndSections) {
#ifndef QUELLMARK_CLI_MAN
  GTEST_SKIP() << "no manual page without help2man";
#else
  // Order counts too, and the page's commands are compared after unescaping.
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

// What the bash completion offers for a command line whose last word is
// being typed.
std::vector<std::string> Completions(const std::vector<std::string>& words) {
  TempDir dir;
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  std::string script =
      "source /usr/share/bash-completion/bash_completion && source '" QUELLMARK_COMPLETION "' && COMP_WORDS=(";
  for (const std::string& word : words) script += "'" + word + "' ";
  script += ") && COMP_CWORD=" + std::to_string(words.size() - 1) + " && COMP_LINE='" + line +
            "' && COMP_POINT=${#COMP_LINE} && { _quellmark_cli; printf '%s\\n' \"${COMPREPLY[@]}\"; }";
  RunOptions shell;
  shell.wrapper = {"/bin/bash", "-c", script};
  const RunResult r = RunCli({}, dir.path(), shell);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> offered;
  std::istringstream lines(r.out);
  for (std::string word; std::getline(lines, word);)
    if (!word.empty()) offered.push_back(word);
  return offered;
}

// The completion offers the options --help lists, each for the commands
// that take it, and nothing but INPUTs after '--'.
TEST(CliDocs, CompletionOffersTheOptionsOfTheHelp) {
  if (!fs::exists("/usr/share/bash-completion/bash_completion"))
    GTEST_SKIP() << "bash-completion is not installed (tools/install-deps.sh test installs it)";
  TempDir dir;
  const std::string help = RunCli({"--help"}, dir.path()).out;
  const std::size_t start = help.find("\nOptions:\n");
  ASSERT_NE(start, std::string::npos);
  std::set<std::string> listed;
  std::istringstream lines(help.substr(start + 10));
  const std::regex option(R"re(^  (?:-\w, )?(--[a-z-]+))re");
  for (std::string line; std::getline(lines, line) && line.starts_with("  ");) {
    std::smatch m;
    if (std::regex_search(line, m, option)) listed.insert(m[1]);
  }
  ASSERT_GE(listed.size(), 20u);
  const std::set<std::string> fields{"--period", "--gap", "--colour-width", "--red", "--green", "--blue"};
  for (const char* command : {"cmy", "rgb", "copy"}) {
    SCOPED_TRACE(command);
    std::set<std::string> expected;
    for (const std::string& name : listed)
      if (name != "--version" && (std::string(command) == "copy" ? !fields.contains(name) : name != "--bpp"))
        expected.insert(name);
    if (std::string(command) != "copy") expected.insert("--color-width");
    std::set<std::string> offered;
    for (const std::string& word : Completions({"quellmark-cli", command, "--"}))
      if (word.starts_with("--")) offered.insert(word);
    EXPECT_EQ(offered, expected);
  }
  EXPECT_EQ(Completions({"quellmark-cli", "cmy", "--background", ""}).size(), 148u);
  EXPECT_EQ(Completions({"quellmark-cli", "cmy", "--background", "rebecca"}),
            std::vector<std::string>{"rebeccapurple"});
  EXPECT_EQ(Completions({"quellmark-cli", "cmy", "--", "--p"}), std::vector<std::string>{});
  EXPECT_EQ(Completions({"quellmark-cli", "cmy", "--blue", "--", "--pe"}), std::vector<std::string>{"--period"});
}

}  // namespace
}  // namespace cli_test
