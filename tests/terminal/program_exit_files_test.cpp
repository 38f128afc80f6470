/*
 * Checks how the program ends and how it finds, replaces and reads files. The ending tests run in
 * a child process through EXPECT_EXIT, which compares the exit code and matches the child's
 * standard error against a pattern, so ReportLine serves there as the trace of what ran and in
 * which order. The file tests work on real files in a temporary directory made anew for each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "terminal/file_names.h"
#include "terminal/program_exit.h"
#include "terminal/text_file.h"
#include "tests/terminal/capture.h"

namespace ziq {
namespace {

// EndProgram(3) starts the newest handler, whose nested EndProgram(9) runs the remaining one and
// replaces the exit code. The anchored pattern would fail if a handler ran twice.
TEST(EndProgram, HandlersRunNewestFirstAndOnce) {
  EXPECT_EXIT(
      {
        RegisterExitHandler([] { ReportLine("first registered"); });
        RegisterExitHandler([] {
          ReportLine("second registered");
          EndProgram(9);  // ending again from a handler goes on with the rest
        });
        EndProgram(3);
      },
      ::testing::ExitedWithCode(9), "^second registered\nfirst registered\n$");
}

test::QueuedCaller* exitCaller = nullptr;

// Stands in for the terminal restore, which comes after the console's flush.
void ReportWhatTheCallerGot() {
  // The handler's text is in sent only if the flush came after the handlers and before this call;
  // either other order reports "lost output".
  ReportLine(exitCaller->sent.find("from a handler") != std::string::npos ? "flushed" : "lost output");
}

TEST(EndProgram, FlushesTheConsoleAfterTheHandlersAndBeforeTheRestore) {
  EXPECT_EXIT(
      {
        exitCaller = new test::QueuedCaller;
        Terminal* t = new Terminal;
        t->console.Attach(exitCaller, Charset::Utf8);
        SetTerminalRestore(ReportWhatTheCallerGot);
        RegisterExitHandler([t] { t->console.Write("from a handler"); });
        EndProgram(0);
      },
      ::testing::ExitedWithCode(0), "^flushed\n$");
}

TEST(RunTimeError, OneLineWithNumberAndAbsoluteName) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The relative name must come out joined to the working directory. Parentheses and dots are
  // escaped because this is a regular expression.
  std::string expected = std::string("^Runtime error 106 \\(invalid numeric format\\) on file ") + cwd +
                         "/qx_ziq\\.cfg\n$";
  EXPECT_EXIT(
      {
        test::CaptureTerminal t;
        RunTimeError(106, "qx_ziq.cfg");
      },
      ::testing::ExitedWithCode(106), expected);
}

TEST(RunTimeError, ShownOnTheConsole) {
  EXPECT_EXIT(
      {
        test::CaptureTerminal t;
        RegisterExitHandler([&t] {
          std::string row;
          for (int c = 1; c <= 40; ++c) row += static_cast<char>(t.term.console.CellAt(c, 1).ch);
          ReportLine(row);
        });
        RunTimeError(2, "/no/such/FILE.CFG");
      },
      ::testing::ExitedWithCode(2), "Runtime error 2 \\(file not found\\) on file /no/such/FILE\\.CFG\n");
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/ziqfilesXXXXXX";
    dir = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void Make(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a test opens it.
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  }
  std::string dir;
};

TEST_F(FilesTest, FindFileNoCase) {
  std::filesystem::create_directory(dir + "/Door");
  Make("Door/ActWords.Cfg", "x");
  Make("exact.cfg", "a");
  Make("EXACT.CFG", "b");
  // Directory names are matched without regard to case too, not just the last part of the path.
  EXPECT_EQ(FindFileNoCase(dir + "/door/ACTWORDS.CFG"), dir + "/Door/ActWords.Cfg");
  // With two names differing only in case, the exact spelling wins. This pair needs a file system
  // that tells case apart.
  EXPECT_EQ(FindFileNoCase(dir + "/exact.cfg"), dir + "/exact.cfg");
  EXPECT_EQ(FindFileNoCase(dir + "/EXACT.CFG"), dir + "/EXACT.CFG");
  // Without a match the path comes back as given, even when its directory is missing.
  EXPECT_EQ(FindFileNoCase(dir + "/NEW.CFG"), dir + "/NEW.CFG");
  EXPECT_EQ(FindFileNoCase(dir + "/nodir/NEW.CFG"), dir + "/nodir/NEW.CFG");
}

TEST_F(FilesTest, AbsolutePath) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(AbsolutePath("a/./b.cfg"), std::string(cwd) + "/a/b.cfg");
  EXPECT_EQ(AbsolutePath("/x/y/../z"), "/x/z");
}

TEST_F(FilesTest, ReplaceFileAtomically) {
  std::string target = dir + "/QX_ZIQ.CFG";
  Make("QX_ZIQ.CFG", "old");
  // The replacement must keep the old file's permissions, so the test sets an explicit mode and
  // compares it afterwards.
  chmod(target.c_str(), 0640);
  ASSERT_TRUE(ReplaceFileAtomically(target, "new content"));
  std::ifstream in(target);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "new content");
  struct stat st {};
  stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no leftovers
  EXPECT_FALSE(ReplaceFileAtomically(dir + "/missing/X.CFG", "x"));
}

TEST_F(FilesTest, TextFileLines) {
  // Covers both line ends, an overlong line, an empty line and a last line without an end. Of the
  // 300 characters 255 are returned, and the other 45 are skipped instead of appearing as a line
  // of their own.
  Make("Lines.Txt", "crlf\r\nlf only\n" + std::string(300, 'x') + "\r\n\r\nno end");
  TextFile f;
  ASSERT_TRUE(f.Open(dir + "/LINES.TXT"));
  // Name gives the spelling found on disk, not the one passed to Open.
  EXPECT_EQ(f.Name(), dir + "/Lines.Txt");
  std::vector<std::string> lines;
  while (!f.Eof()) lines.push_back(f.ReadLine());
  EXPECT_EQ(lines, (std::vector<std::string>{"crlf", "lf only", std::string(255, 'x'), "", "no end"}));
  // Reading past the end yields an empty string, the same as an empty line, so Eof is what tells
  // them apart.
  EXPECT_EQ(f.ReadLine(), "");
  f.Rewind();
  EXPECT_EQ(f.ReadLine(), "crlf");
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_FALSE(f.Open(dir + "/NONE.TXT"));
  // Eof is true after a failed Open, so a loop that reads until Eof ends at once.
  EXPECT_TRUE(f.Eof());
}

}  // namespace
}  // namespace ziq
