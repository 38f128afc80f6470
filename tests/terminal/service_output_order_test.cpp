// Bytes for the caller alone (RIPscrip lines) must reach the caller where the
// screen's cursor stands: after a line end shown just before them, at the start
// of the new row, since a RIPscrip terminal takes a command only there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "terminal/colour_output.h"
#include "terminal/terminal.h"
#include "tests/support/vterm_screen.h"
#include "tests/terminal/capture.h"

namespace ziq {
namespace {

TEST(ServiceOutputOrder, CallerOnlyBytesStartWhereTheScreenCursorIs) {
  const struct {
    const char* name;
    int rowsBefore;  // text rows written before the prompt
  } cases[] = {{"mid screen", 3}, {"bottom row, the line end scrolls", 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::CaptureTerminal t;
    for (int i = 0; i < c.rowsBefore; ++i) ShowText(t.term, "line\\cr");
    t.term.console.Write(":/act");
    t.term.console.LineEnd();
    const int row = t.term.console.WhereY();
    ServiceOutput(t.term, "!|1K\r\n");

    test::VtermScreen screen;
    screen.Feed(t.Sent());
    // At the bottom the raw line end scrolls the caller's screen once more.
    const int ripRow = row == kScreenRows ? row - 1 : row;
    EXPECT_EQ(screen.Row(ripRow), "!|1K") << screen.Dump();
    EXPECT_EQ(screen.Row(ripRow - 1), ":/act") << screen.Dump();
  }
}

// A help file's RIPscrip version reaches the caller through the screen: each of
// its lines must begin a line and end with a line end, not with a cursor move.
TEST(ServiceOutputOrder, RipLinesDrawnOnTheScreenStartAndEndLikeLines) {
  test::CaptureTerminal t;
  ShowText(t.term, "\\cr");
  ServiceOutput(t.term, "!|1P00\r\n");  // the caller's cursor is unknown after it
  for (const char* line : {"!|*|1K|@1010Channels", "!|@1030moves you"}) {
    t.term.console.StartRipLine();  // as the file's reader does at a "!|"
    t.term.console.Write(line);
    t.term.console.LineEnd();
    t.term.console.LineEnd();  // the file's own line end after a code's
  }
  const std::string sent = t.Sent();
  int lines = 0;
  for (size_t at = sent.find("!|"); at != std::string::npos; at = sent.find("!|", at + 2)) {
    ++lines;
    ASSERT_GT(at, 0u);
    EXPECT_TRUE(sent[at - 1] == '\r' || sent[at - 1] == '\n') << "line " << lines;
    const size_t end = sent.find_first_of("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "line " << lines;
    EXPECT_EQ(sent.substr(at, end - at).find('\x1b'), std::string::npos) << "line " << lines;
  }
  EXPECT_EQ(lines, 3);
}

// A RIPscrip line of n characters.
std::string RipLine(size_t n, char seed) {
  std::string line = "!|";
  while (line.size() < n) line += static_cast<char>('0' + (line.size() * 7 + seed) % 43);
  return line;
}

// A RIPscrip terminal takes a command line only whole: whatever its length,
// nothing may stand between its characters, wherever the model wraps or
// scrolls it. Through a shown file and through the caller-only output.
TEST(ServiceOutputOrder, RipLinesOfAnyLengthArriveWhole) {
  const std::string lines[] = {RipLine(80, 1), RipLine(120, 2), RipLine(250, 3), RipLine(79, 4)};
  char name[] = "/tmp/ziqripXXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string file;
  for (const std::string& line : lines) file += line + "\r\n";
  std::FILE* f = std::fopen(name, "wb");
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  for (ScreenSize size : {ScreenSize{}, ScreenSize{80, 25}, ScreenSize{132, 50}}) {
    for (int rowsBefore : {0, 23}) {
      SCOPED_TRACE(std::to_string(size.columns) + " columns, " + std::to_string(rowsBefore) + " rows");
      test::CaptureTerminal t(Charset::Cp437, size);
      for (int i = 0; i < rowsBefore; ++i) ShowText(t.term, "text\\cr");
      ASSERT_TRUE(ShowFile(t.term, name));
      const std::string fromFile = t.Sent();
      t.caller.sent.clear();
      for (const std::string& line : lines) ShowText(t.term, line + "\\cr");
      const std::string direct = t.Sent();
      for (const std::string& line : lines) {
        SCOPED_TRACE(line.size());
        for (const std::string* sent : {&fromFile, &direct}) {
          const size_t at = sent->find(line + "\r");
          ASSERT_NE(at, std::string::npos) << (sent == &fromFile ? "file" : "direct") << ":\n" << *sent;
          EXPECT_TRUE(at > 0 && ((*sent)[at - 1] == '\r' || (*sent)[at - 1] == '\n'));
        }
      }
    }
  }
  unlink(name);
}

}  // namespace
}  // namespace ziq
