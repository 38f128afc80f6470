/*
 * Runs the help screen against a scripted caller and checks what it shows and how much input it
 * asks for. A test writes the topic list and help files, queues input with Keys and Step, and then
 * calls HelpScreen or HelpCommand, which plays the queued steps as it waits for input. The script
 * must therefore be complete before the call. Checks inside a step see the screen at that moment;
 * the count of played steps is compared afterwards.
 */
#include "screens/help.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/screens/screens_fixture.h"

namespace ziq::test {
namespace {

// Pads to two digits, so 7 gives "07"; without the zero a search for topic 1 would also match
// topic 10.
std::string Two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// count topics "Topic NN" with the help files "fNN".
void WriteHelpList(int count) {
  std::vector<std::string> lines;
  for (int n = 1; n <= count; ++n) {
    lines.push_back("Topic " + Two(n));
    lines.push_back("f" + Two(n));
  }
  WriteFile("ZIQHELP.CFG", CrLfLines(lines));
}

class HelpTest : public ScreensTest {
 protected:
  // The screen from the newest menu heading on.
  std::string LastPage() const {
    const std::string screen = ScreenText();
    // The last heading is taken because the screen may still hold earlier pages, whose buttons
    // would spoil the checks that something is absent. Without a heading the result is empty.
    size_t at = screen.rfind("Ziqtalk Extended Help:");
    return at == std::string::npos ? std::string() : screen.substr(at);
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
};

struct MenuPage {
  const char* keys;  // typed after this page was checked
  int first, last;   // the entries shown, as buttons 1..
  bool next, previous;
};

TEST_F(HelpTest, MenuPagesAndTheirButtons) {
  struct Case {
    int entries;
    std::vector<MenuPage> pages;
  } cases[] = {
      {20,
       {{"n\r", 1, 8, true, false},
        {"n\r", 9, 16, true, true},
        {"p\r", 17, 20, false, true},
        {"n\r", 9, 16, true, true},
        {"n\r", 17, 20, false, true},
        {"p\r", 1, 8, true, false},   // Next on the last page: the first again
        {"q\r", 1, 8, true, false}}},  // Previous on the first page stays
      {16, {{"n\r", 1, 8, true, false}, {"n\r", 9, 16, false, true}, {"q\r", 1, 8, true, false}}},
      // Entries after the twentieth are ignored.
      {23, {{"n\rn\r", 1, 8, true, false}, {"q\r", 17, 20, false, true}}},
      {3, {{"q\r", 1, 3, false, false}}},
  };
  for (const Case& c : cases) {
    WriteHelpList(c.entries);
    // All cases share one fixture, so the script and its position go back to the start together;
    // otherwise the step count below would include earlier cases.
    caller.steps.clear();
    caller.nextStep = 0;
    for (const MenuPage& p : c.pages) {
      Step([this, p, &c] {
        const std::string page = LastPage();
        // Entries 17 to 20 make four buttons, so [1] and [4] must carry topics 17 and 20, and [5]
        // must be missing.
        const int shown = p.last - p.first + 1;
        EXPECT_TRUE(Has(page, "[1] TOPIC " + Two(p.first))) << c.entries << ":\n" << page;
        EXPECT_TRUE(Has(page, "[" + std::to_string(shown) + "] TOPIC " + Two(p.last)))
            << c.entries << ":\n" << page;
        EXPECT_FALSE(Has(page, "[" + std::to_string(shown + 1) + "]")) << page;
        EXPECT_EQ(Has(page, "[N]ext, "), p.next) << c.entries << ":\n" << page;
        EXPECT_EQ(Has(page, "[P]revious, "), p.previous) << c.entries << ":\n" << page;
        EXPECT_TRUE(Has(page, "Enter [#] of help file, or [Q]uit:")) << page;
        return std::string(p.keys);
      });
    }
    HelpScreen(door, "/HLP");
    // Equality means that the listed steps were all played before the menu ended. The case of 23
    // entries has two steps for three pages: its first step types n twice, so the middle page goes
    // by unchecked.
    EXPECT_EQ(caller.nextStep, c.pages.size());
    EXPECT_TRUE(caller.connected) << c.entries;
  }
}

// Numbers count from the page's top, also beyond its last button; 0, an empty
// line and other letters redraw the same page.
TEST_F(HelpTest, MenuChoicesRelativeToThePage) {
  WriteHelpList(20);
  WriteFile("f12.txt", "twelve\r\n");
  WriteFile("F10.TXT", "ten\r\n");
  // Number 12 has no button on the first page, yet 1 + 12 - 1 leads to entry 12.
  Keys("12\r");
  Step([this] {
    EXPECT_TRUE(Has(ScreenText(), "twelve")) << ScreenText();
    EXPECT_TRUE(Has(ScreenText(), "<press any key>"));
    return std::string("k");
  });
  // The second page starts at entry 9, so 2 means 9 + 2 - 1 = 10. The list says f10 and the file
  // is F10.TXT, so the lookup must ignore case.
  Keys("n\r2\r");
  Step([this] {
    EXPECT_TRUE(Has(ScreenText(), "ten")) << ScreenText();
    return std::string(" ");
  });
  Keys("0\r\rz\r");
  Step([this] {
    EXPECT_TRUE(Has(LastPage(), "[1] TOPIC 09")) << LastPage();
    return std::string("9\r");  // entry 17 has no file
  });
  Step([this] {
    EXPECT_TRUE(Has(ScreenText(), "---ERROR: Unable to access F17---")) << ScreenText();
    // The menu is back in the same step as the error, so the error does not wait for a key.
    EXPECT_TRUE(Has(LastPage(), "[1] TOPIC 09")) << LastPage();
    return std::string("q\r");
  });
  HelpScreen(door, "/HLP");
  EXPECT_EQ(caller.nextStep, caller.steps.size());
  EXPECT_TRUE(caller.connected);
}

// A topic matches when the text after /HLP is its beginning, ignoring case and surrounding blanks.
// For ch both Chat and channels fit, and the later entry's file is shown; chat fits just the
// first. In /HLPpag no blank separates command and topic.
TEST_F(HelpTest, TopicByPrefixTheLastMatchWins) {
  WriteFile("ZIQHELP.CFG", CrLfLines({"Chat", "one", "  channels ", " two ", "Paging", "three"}));
  WriteFile("one.txt", "first file\r\n");
  WriteFile("two.txt", "second file\r\n");
  WriteFile("three.txt", "third file\r\n");
  struct Case {
    const char* line;
    const char* shown;
  } cases[] = {
      {"/HLP ch", "second file"},
      {"/hlp  chat ", "first file"},
      {"/HLPpag", "third file"},
      {"/HLP CHANNELS", "second file"},
  };
  for (const Case& c : cases) {
    // Cleared so that text left by the previous case cannot satisfy or break the checks.
    term.console.ClearScreen();
    caller.steps.clear();
    caller.nextStep = 0;
    Keys("x");
    HelpScreen(door, c.line);
    EXPECT_TRUE(Has(ScreenText(), c.shown)) << c.line << "\n" << ScreenText();
    EXPECT_FALSE(Has(ScreenText(), "Extended Help")) << c.line;
    EXPECT_EQ(caller.nextStep, 1u);
  }
}

// The text caller's key is not echoed; a line end follows it.
TEST_F(HelpTest, TextTopicWaitsForOneKey) {
  WriteFile("ZIQHELP.CFG", CrLfLines({"Rules", "rules"}));
  WriteFile("rules.txt", "\\whBe nice.\r\n");
  Keys("Z");
  HelpScreen(door, "/HLP rules");
  const std::string screen = ScreenText();
  EXPECT_TRUE(Has(screen, "Be nice.\n\n<press any key>\n")) << screen;
  EXPECT_FALSE(Has(screen, "Z")) << screen;
  EXPECT_EQ(term.console.WhereX(), 1);
  EXPECT_TRUE(caller.connected);
}

TEST_F(HelpTest, MissingFilesAreReported) {
  HelpScreen(door, "/HLP");
  EXPECT_TRUE(Has(ScreenText(), "---ERROR: Unable to load ZIQHELP.CFG---")) << ScreenText();
  EXPECT_FALSE(Has(ScreenText(), "Extended Help"));

  WriteFile("ZIQHELP.CFG", CrLfLines({"Rules", "rules"}));
  HelpScreen(door, "/HLP ru");
  EXPECT_TRUE(Has(ScreenText(), "---ERROR: Unable to access RULES---")) << ScreenText();
  EXPECT_EQ(caller.nextStep, 0u);
}

// An entry with an empty topic opens the menu again, one level deeper.
TEST_F(HelpTest, EmptyTopicOpensTheMenuAgain) {
  WriteFile("ZIQHELP.CFG", CrLfLines({"Rules", "rules", "", "nothing"}));
  Keys("2\r");
  Keys("q\r");
  Step([this] {
    // The heading is sent by the outer menu, by the inner one that entry 2 opens, and by the outer
    // one again after the first q.
    EXPECT_EQ(SentCount("Ziqtalk Extended Help:"), 3u);
    return std::string("q\r");
  });
  HelpScreen(door, "/HLP");
  EXPECT_EQ(caller.nextStep, 3u);
  EXPECT_TRUE(caller.connected);
}

TEST_F(HelpTest, RipTopics) {
  door.ripMode = true;
  WriteFile("ZIQHELP.CFG", CrLfLines({"Graphic", "graphic", "Plain", "plain"}));
  WriteFile("GRAPHIC.RIP", "!|some picture\r\n");
  WriteFile("graphic.txt", "graphic as text\r\n");
  WriteFile("plain.txt", "plain text\r\n");

  // With a .rip file: shown, one key, and the main bar drawn again.
  Keys("c");
  HelpScreen(door, "/HLP gra");
  EXPECT_TRUE(Has(ScreenText(), "!|some picture")) << ScreenText();
  EXPECT_FALSE(Has(ScreenText(), "graphic as text"));
  EXPECT_EQ(SentCount("\f\r\n!|1K|*|a0B0V"), 1u);
  EXPECT_EQ(caller.nextStep, 1u);

  // Only a .txt file: a mouse field over the text and the click prompt.
  caller.sent.clear();
  Keys("c");
  HelpScreen(door, "/HLP pla");
  EXPECT_TRUE(Has(ScreenText(), "plain text"));
  EXPECT_TRUE(Has(ScreenText(), "<click>"));
  EXPECT_EQ(SentCount("\x01|1M0D0K0GH46V0000000c\r\n"), 1u);
  // The sent bytes were emptied before this call, so zero means the main bar was not redrawn for a
  // text topic.
  EXPECT_EQ(SentCount("|a0B0V"), 0u);
  EXPECT_EQ(caller.nextStep, 2u);
}

// The RIP menu: a picker panel with a button per entry, closed by Quit.
TEST_F(HelpTest, RipMenuPickerAndQuit) {
  door.ripMode = true;
  // Nine entries give a page of eight and a second page with one, whose button starts again at 1.
  WriteHelpList(9);
  Step([this] {
    EXPECT_EQ(SentCount("!|1C5H1ECG730\r\n"), 1u);  // the picker panel
    EXPECT_EQ(SentCount("<>1. TOPIC 01"), 1u);
    EXPECT_EQ(SentCount("<>8. TOPIC 08"), 1u);
    EXPECT_EQ(SentCount("<>Next<>"), 1u);
    EXPECT_EQ(SentCount("<>Previous<>"), 0u);
    EXPECT_EQ(SentCount("<>Quit<>"), 1u);
    return std::string("n\r");
  });
  Step([this] {
    EXPECT_EQ(SentCount("<>1. TOPIC 09"), 1u);
    EXPECT_EQ(SentCount("<>Previous<>"), 1u);
    return std::string("q\r");
  });
  HelpScreen(door, "/HLP");
  EXPECT_EQ(SentCount("!|1K|1P5H1E000\r\n"), 1u);  // the panel closed
  EXPECT_FALSE(Has(ScreenText(), "Extended Help"));
  EXPECT_TRUE(caller.connected);
}

TEST_F(HelpTest, CommandLeavesNothingToBroadcast) {
  door.ripMode = true;
  WriteFile("ZIQHELP.CFG", CrLfLines({"Rules", "rules"}));
  // No topic begins with zzz, so the script supplies q, the way out of the menu.
  door.currentLine = "/hlp zzz";
  Keys("q\r");
  HelpCommand(door);
  EXPECT_EQ(door.currentLine, kNoCommand);
  EXPECT_EQ(SentCount("!|1M000E7J1Y7W1000000/hlp`m"), 1u);  // the bar's fields again
}

TEST_F(HelpTest, LostCallerLeavesTheMenu) {
  WriteHelpList(3);
  caller.connected = false;
  HelpScreen(door, "/HLP");
  const std::string screen = ScreenText();
  const size_t first = screen.find("Ziqtalk Extended Help:");
  // Asserted first because npos + 1 is 0, and the second search would then start from the top. A
  // single heading means the menu ended without redrawing for a caller who is gone.
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(screen.find("Ziqtalk Extended Help:", first + 1), std::string::npos) << screen;
}

}  // namespace
}  // namespace ziq::test
