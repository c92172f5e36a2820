/*
 * Checks how the program's command line is read, from single tokens up to whole lines.
 * ParseCommandLine works on a vector of arguments and fills an info object, while
 * PreParseCommandLine works on one joined line and handles -string, where true means the program
 * ends there and false means it starts normally. JoinCommandLine produces the quoting that
 * PreParseToken and SplitCommandLine take apart again, so a change to one side has to be matched
 * on the other. The tests that write files share a fixture that loads the string resources and
 * gives each process its own folder.
 */
#include "application/winapp/app/shell/CommandLine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/res/CommandLineText.h"
#include "host/res/HostModule.h"
#include "platform/ui/resources.h"

namespace {

// Each row lists the complete result, so it also proves that a switch leaves the unrelated fields
// at their defaults.
struct ParseCase {
  std::vector<std::string> args;  // after the program path
  bool dedicatedModel;
  int modelNumber;
  bool parserLog;
  std::string descriptionPath;
  bool noDescParser;
  // FileOpen goes with a non-empty fileName; a line that names no file gives FileNew.
  CCommandLineInfo::ShellCommand command;
  std::string fileName;
};

TEST(CommandLineParser, SwitchTable) {
  using C = CCommandLineInfo;
  // Case does not matter for -log or /qm3. QM needs something after it, and text that is no number
  // still selects the model with number 0, as -QMx shows. LOG must match whole, so -LOGX sets
  // nothing. Of two files the first is kept.
  const ParseCase cases[] = {
      {{"/qm3"}, true, 3, false, "", false, C::FileNew, ""},
      {{"-QM3"}, true, 3, false, "", false, C::FileNew, ""},
      {{"-qm"}, false, 0, false, "", false, C::FileNew, ""},  // "QM" alone goes to the framework
      {{"-QMx"}, true, 0, false, "", false, C::FileNew, ""},
      {{"-log"}, false, 0, true, "", false, C::FileNew, ""},
      {{"-LOGX"}, false, 0, false, "", false, C::FileNew, ""},
      {{"-ZUZ-PATH", "/opt/desc"}, false, 0, false, "/opt/desc", false, C::FileNew, ""},
      {{"-zuz-path"}, false, 0, false, "", false, C::FileNew, ""},  // last: sets nothing
      {{"-ZUZ-PATH", "-LOG", "x.plg"}, false, 0, true, "", false, C::FileOpen, "x.plg"},  // a switch clears the pending value
      {{"-NO-DESC-PARSER"}, false, 0, false, "", true, C::FileNew, ""},
      {{"a.plg"}, false, 0, false, "", false, C::FileOpen, "a.plg"},
      {{"a.plg", "b.plg"}, false, 0, false, "", false, C::FileOpen, "a.plg"},
      // A file followed by one of the program's switches as the last argument is still opened.
      {{"a.plg", "-LOG"}, false, 0, true, "", false, C::FileOpen, "a.plg"},
      {{"a.plg", "-ZUZ-PATH", "/opt/d"}, false, 0, false, "/opt/d", false, C::FileOpen, "a.plg"},
      {{"/home/u/a.plg"}, false, 0, false, "", false, C::FileOpen, "/home/u/a.plg"},  // a path, not a switch
      {{"-unknown", "a.plg"}, false, 0, false, "", false, C::FileOpen, "a.plg"},
  };
  for (const ParseCase& c : cases) {
    // The parser skips the first element, so without a program path here the first argument of the
    // row would be lost.
    std::vector<std::string> args{"pelmor"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A new object for each row, since flags set by one row would otherwise show up in the next.
    CCommandLineInfoEx info;
    ParseCommandLine(info, args);
    std::string where;
    for (const auto& a : c.args) where += a + " ";
    EXPECT_EQ(info.dedicatedModel, c.dedicatedModel) << where;
    EXPECT_EQ(info.dedicatedModelNumber, c.modelNumber) << where;
    EXPECT_EQ(info.parserLog, c.parserLog) << where;
    EXPECT_EQ(info.descriptionPath, c.descriptionPath) << where;
    EXPECT_EQ(info.noDescParser, c.noDescParser) << where;
    EXPECT_EQ(info.shellCommand, c.command) << where;
    EXPECT_EQ(info.fileName, c.fileName) << where;
  }
}

// The base class does not know -ZUZ-PATH and ignores it, so the folder after it becomes the file
// to open. CCommandLineInfoEx takes the same folder as descriptionPath and stays at FileNew.
TEST(CommandLineParser, PlainParserTakesZuzPathValueAsTheFile) {
  CCommandLineInfo info;
  ParseCommandLine(info, {"pelmor", "-ZUZ-PATH", "/opt/desc"});
  EXPECT_EQ(info.shellCommand, CCommandLineInfo::FileOpen);
  EXPECT_EQ(info.fileName, "/opt/desc");
}

TEST(CommandLineParser, RegisterShellSwitchIsExactCase) {
  EXPECT_TRUE(HasRegisterShellSwitch({"pelmor", "-RegisterShellFileType"}));
  EXPECT_TRUE(HasRegisterShellSwitch({"pelmor", "a", "/RegisterShellFileType"}));
  EXPECT_FALSE(HasRegisterShellSwitch({"pelmor", "-registershellfiletype"}));
  EXPECT_FALSE(HasRegisterShellSwitch({"-RegisterShellFileType"}));  // the program path is not an argument
}

TEST(PreParse, Tokens) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
    bool complete;  // false: an unterminated quote stops the scan
  };
  const Case cases[] = {
      {"a  b", {"a", "b"}, true},
      {"\"a b\" c", {"a b", "c"}, true},
      {"a\tb", {"a\tb"}, true},  // only ' ' is a blank here
      {"\"\" x", {"", "x"}, true},
      {"a \"b c", {"a"}, false},
      // Quotes and trailing backslashes of a name, as the host writes them inside quotes.
      {"\"a\\\"b.txt\" c", {"a\"b.txt", "c"}, true},
      {"\"d e\\\\\" f", {"d e\\", "f"}, true},
      {"\"x\\y\" z", {"x\\y", "z"}, true},
      {"\"a\\\" b", {}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    const char* pos = c.text;
    std::string token;
    bool complete = true;
    while (*pos) {
      // The result is where the next scan begins, or null for an open quote; the token of a failed
      // scan is not collected.
      pos = PreParseToken(pos, &token);
      if (!pos) {
        complete = false;
        break;
      }
      got.push_back(token);
    }
    EXPECT_EQ(got, c.tokens) << c.text;
    EXPECT_EQ(complete, c.complete) << c.text;
  }
}

class PreParseFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // -string takes its text from this module, so it has to be set before any line is handled.
    pelmor::ui::SetResourceModule(GetHostModule()->resources);
    pelmor::ui::SetUiLanguage(pelmor::ui::UiLanguage::English);
    // A folder of this process: the tests of this fixture run in parallel processes.
    dir_ = std::filesystem::path(PELMOR_TEST_TMP) / ("shell-preparse-" + std::to_string(::getpid()));
    // A process id can come round again, and files left by an earlier run would upset the count of
    // files and the checks that none exists.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code, a folder that cannot be removed does not throw out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A file that cannot be opened also reads as "", so a test that expects empty content must check
  // separately that the file exists.
  std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_;
};

TEST_F(PreParseFile, StringSwitchWritesTheTextOverTheStartOfTheFile) {
  const auto out = dir_ / "out.txt";
  {
    // The inner scope closes the stream, so the old text is in the file before the switch writes
    // over it.
    std::ofstream f(out);
    f << "a much longer text that was there before";
  }
  const std::string line = "\"/opt/pelmor/pelmor\" -string 62565 \"" + out.string() + "\"";
  EXPECT_TRUE(PreParseCommandLine(line.c_str()));
  // The text has 10 characters, so it replaces "a much lon" and the rest begins at "ger text".
  EXPECT_EQ(pelmor::ui::LoadResourceString(62565), "0:Pelmor:0");
  // The file is not cut: its bytes beyond the text stay.
  EXPECT_EQ(Read(out), "0:Pelmor:0ger text that was there before");
}

TEST_F(PreParseFile, TheFileWrittenIsTheOneNamedEvenWithQuotesAndBackslashes) {
  // The line as the host joins the arguments; the names' quotes and backslashes survive it.
  for (const std::string name : {"a\"b.txt", "c d\\", "e\\\"f"}) {
    std::vector<std::string> args = {"pelmor", "-string", "62565", (dir_ / name).string()};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must not change or go away before the line
    // is joined.
    for (auto& a : args) argv.push_back(a.data());
    const std::string line = JoinCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(PreParseCommandLine(line.c_str())) << line;
    EXPECT_EQ(Read(dir_ / name), "0:Pelmor:0") << line;
  }
  // Nothing else was written beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 3);
}

TEST_F(PreParseFile, InvalidOrMissingValuesStartNormally) {
  const auto out = (dir_ / "x.txt").string();
  // The last line has a complete -string before its open quote and still writes nothing, so the
  // whole line must scan well before any file is touched. Unlike the parser's switches, -string is
  // matched by exact case.
  for (const std::string& line : std::vector<std::string>{"pelmor -string 0 " + out, "pelmor -string abc " + out, std::string("pelmor -string 62565"),
                                 "pelmor -STRING 62565 " + out, "pelmor \"unterminated -string 62565 " + out,
                                 "pelmor -string 62565 " + out + " \"open"}) {
    EXPECT_FALSE(PreParseCommandLine(line.c_str())) << line;
    EXPECT_FALSE(std::filesystem::exists(out)) << line;
  }
}

TEST_F(PreParseFile, UnwritableFileEndsTheProgramWithStatusOne) {
  // Starts at a value the call does not give, so the checks prove that it was set. The return
  // value stays true even when the write fails; only the exit code tells the two apart.
  int exitCode = -1;
  EXPECT_TRUE(
      PreParseCommandLine(("pelmor -string 62565 " + (dir_ / "no" / "such" / "x.txt").string()).c_str(), &exitCode));
  EXPECT_EQ(exitCode, 1);
  std::string error;
  EXPECT_FALSE(WriteStringResourceToFile(62565, dir_.string(), &error));  // a folder
  EXPECT_EQ(error, "Is a directory");
  exitCode = -1;
  EXPECT_TRUE(PreParseCommandLine(("pelmor -string 62565 " + (dir_ / "ok.txt").string()).c_str(), &exitCode));
  EXPECT_EQ(exitCode, 0);
}

TEST(CommandLineCheck, OnlyHelpEndsTheStartAndOtherSwitchesAreIgnored) {
  // Help is found at any position, even after a file or an unknown switch. A faulty -string is not
  // answered with help, which fits PreParseCommandLine letting such a line start normally.
  const struct {
    std::vector<std::string> args;
    bool help;
  } cases[] = {
      {{}, false},
      {{"a.plg", "-LOG", "/qm3", "-NO-DESC-PARSER", "-zuz-path", "/opt/d", "/home/u/x.plg"}, false},
      {{"-RegisterShellFileType"}, false},
      {{"-string", "62565", "out.txt"}, false},
      {{"-qm"}, false},
      {{"-LOGX"}, false},
      {{"/foo"}, false},
      {{"a.plg", "-ZUZ-PATH"}, false},
      {{"-string", "0", "x"}, false},
      {{"-string", "62565"}, false},
      {{"-STRING", "62565", "x"}, false},
      {{"--help"}, true},
      {{"a.plg", "-?"}, true},
      {{"/?"}, true},
      {{"--verbose", "--help"}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"pelmor"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string where;
    for (const auto& a : c.args) where += a + " ";
    EXPECT_EQ(AsksForHelp(args), c.help) << where;
  }
}

TEST_F(PreParseFile, UnknownStringWritesAnEmptyFileAndLaterSwitchWins) {
  const auto a = dir_ / "a.txt";
  const auto b = dir_ / "b.txt";
  // An id without a string still counts as handled: the file is created with nothing in it.
  EXPECT_TRUE(PreParseCommandLine(("pelmor -string 9 " + a.string()).c_str()));
  EXPECT_TRUE(std::filesystem::exists(a));
  EXPECT_EQ(Read(a), "");
  // Both values come from the last -string: b.txt gets the text of 57344, not that of 62565.
  EXPECT_TRUE(PreParseCommandLine(("pelmor -string 62565 " + a.string() + " -string 57344 " + b.string()).c_str()));
  EXPECT_EQ(Read(b), "Pelmor");
}

TEST(CommandLineText, JoinAndSplitRoundTrip) {
  // The hard cases for quoting: an empty argument must not vanish, a final backslash must not
  // escape the closing quote, and backslashes before a quote must keep their number.
  const std::vector<std::string> args = {"/opt/p q/pelmor", "", "a b", "quote\"inside", "back\\slash\\",
                                         "tail\\\\\"", "\t", "plain"};
  std::vector<char*> argv;
  // argv needs writable characters, so it points into a copy and args stays untouched as the
  // expected result.
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  const std::string line = JoinCommandLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(SplitCommandLine(line.c_str()), args) << line;
}

}  // namespace
