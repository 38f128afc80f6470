// QX_ZIQ.DOC as it ships: CP437 with CR LF line ends in 80 columns, made
// from its UTF-8 source character for character, and holding what the setup
// program's help sends the sysop to it for. Its colour codes are checked
// against the door's own writer: the manual lists exactly the codes the
// door knows.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "terminal/colour_output.h"
#include "terminal/glyphs.h"
#include "tests/install/install_fixture.h"
#include "tests/support/console_text.h"
#include "tests/support/queued_caller.h"

namespace ziq::test {
namespace {

const std::string kManual = kBuildDir + "/share/ziqtalk/QX_ZIQ.DOC";

TEST(SysopManual, IsCp437WithCrLfLinesInEightyColumnsMadeFromItsSource) {
  const std::string doc = ReadWhole(kManual);
  ASSERT_GT(doc.size(), 10000u);
  ASSERT_EQ(doc.substr(doc.size() - 2), "\r\n");
  std::string asUtf8;
  size_t column = 0;
  int line = 1;
  for (size_t i = 0; i < doc.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(doc[i]);
    if (b == '\r') {
      ASSERT_TRUE(i + 1 < doc.size() && doc[i + 1] == '\n') << "a CR without its LF on line " << line;
      continue;
    }
    if (b == '\n') {
      ASSERT_TRUE(i > 0 && doc[i - 1] == '\r') << "a bare LF ends line " << line;
      asUtf8 += '\n';
      column = 0;
      ++line;
      continue;
    }
    ASSERT_GE(b, 0x20) << "a control byte on line " << line;
    ASSERT_NE(b, 0x7F) << "a control byte on line " << line;
    ASSERT_LE(++column, 80u) << "line " << line << " is wider than 80 columns";
    AppendUtf8(asUtf8, Cp437Unicode(b));
  }
  EXPECT_EQ(asUtf8, ReadWhole(kSourceDir + "/install/QX_ZIQ.txt"));
  // ziqhost init copies it into a new system's door folder.
  ShortTempDir t;
  ASSERT_EQ(RunProgram({kBuildDir + "/ziqhost", "init", t / "bbs"}).code, 0);
  EXPECT_EQ(ReadWhole(t / "bbs/door/QX_ZIQ.DOC"), doc);
}

// The setup program's help names QX_ZIQ.DOC for the polling rates, the
// action words and the help files; the door reads the other files it covers.
TEST(SysopManual, CoversWhatTheSetupProgramsHelpAndTheDoorsFilesNeed) {
  const std::string doc = ReadWhole(kManual);
  for (const char* text : {
           "MAINPOLL", "CHATPOLL", "Recommended values", "bench/poll_cadence_bench",
           "GENERIC", "INTELLIGENT", "%U", "%N", "ACTWORDS.CFG",
           ".TXT", ".RIP", "ZIQHELP.CFG", "up to 20 topics",
           "REGISTRY.CFG", "ICONS.CFG", ".ICN", "REGISTRY.DAT",
           "TELEGAME.CFG", "INTERNAL",
           "ziqhost door32", "ziqhost serve", "--web", "journalctl -u ziqtalk",
           "On several machines", "QX_ZIQ.CFG", "tmpfs"}) {
    EXPECT_NE(doc.find(text), std::string::npos) << text;
  }
  // Each polling table has a row for every value the benchmark measures.
  for (const char* row : {"\r\n       0 ", "\r\n       2 ", "\r\n       9 ", "\r\n      18 "}) {
    EXPECT_NE(doc.find(row), std::string::npos) << row;
  }
}

TEST(SysopManual, ListsExactlyTheColourCodesTheDoorKnows) {
  QueuedCaller caller;
  SetClock clock;
  Terminal term;
  ConnectCaller(term, caller, clock, nullptr);
  std::set<std::string> known;
  for (char a = 'A'; a <= 'Z'; ++a) {
    for (char b = 'A'; b <= 'Z'; ++b) {
      const std::string code = {'\\', a, b};
      term.console.ClearScreen();
      ShowText(term, code);
      // A code the door does not know is shown as it stands.
      if (ScreenText(term.console).find(code) == std::string::npos) known.insert(code);
    }
  }
  ASSERT_EQ(known.size(), 19u);
  const std::string doc = ReadWhole(kManual);
  // The table's entries: a code in capitals after two blanks, then a blank.
  std::set<std::string> listed;
  for (size_t at = doc.find("  \\"); at != std::string::npos; at = doc.find("  \\", at + 1)) {
    const std::string entry = doc.substr(at + 2, 4);
    if (entry.size() == 4 && std::isupper(static_cast<unsigned char>(entry[1])) &&
        std::isupper(static_cast<unsigned char>(entry[2])) && entry[3] == ' ') {
      listed.insert(entry.substr(0, 3));
    }
  }
  EXPECT_EQ(listed, known);
}

}  // namespace
}  // namespace ziq::test
