/*
 * Runs the setup program's list editors, its main configuration and the registry reset with
 * scripted keys, and compares the files they leave with exact expected contents. Most editor
 * behaviour is a table of cases for one parameterized test: files before, keys, files after, and
 * text that must be on the screen at marked moments. The tests after the tables feed keys that a
 * field must ignore, UTF-8 typing, and the answers to the reset's question. Each run makes its
 * temporary directory first, writes the starting files under relative names, and only then sets up
 * the rig, brings it to the menu state and runs the screen.
 */
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "setup/setup.h"
#include "tests/setup/setup_rig.h"

namespace ziq::test {
namespace {

// Makes a std::string of a key constant, so that a row of keys can be joined with + and mixed with
// plain literals.
std::string S(std::string_view v) { return std::string(v); }

// File content as the editors write it: CR LF after every line, the last one included. An empty
// list gives an empty text, while {""} gives one blank line, a difference the cases rely on.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// n action words "w1".."wn", each with four messages.
std::vector<std::string> Words(int n) {
  std::vector<std::string> lines;
  for (int i = 1; i <= n; ++i) {
    std::string w = "w" + std::to_string(i);
    // The word itself comes first in each group of five, so entry e starts at index 5 * (e - 1);
    // WithWord counts on this.
    lines.insert(lines.end(), {w, w + " to you", w + " to all", w + " to me", w + " generic"});
  }
  return lines;
}

// n help entries "T1"/"F1".."Tn"/"Fn".
std::vector<std::string> Helps(int n) {
  std::vector<std::string> lines;
  for (int i = 1; i <= n; ++i) {
    lines.push_back("T" + std::to_string(i));
    lines.push_back("F" + std::to_string(i));
  }
  return lines;
}

// One line per question, where an action word takes five lines and a help entry two.
std::vector<std::string> Questions(int n) {
  std::vector<std::string> lines;
  for (int i = 1; i <= n; ++i) lines.push_back("Question number " + std::to_string(i));
  return lines;
}

enum class Editor { ActionWords, HelpFiles, Questions, Icons };

// One editor run. A file not named in before does not exist when the editor starts, which is not
// the same as one given with empty content: the action word editor refuses the first and accepts
// the second.
struct EditorCase {
  // Becomes part of the test's name, so it has to be letters, digits or underscores and unique
  // within its suite; different suites may reuse one.
  std::string name;
  Editor editor;
  std::map<std::string, std::string> before;  // file name -> content
  std::string keys;
  std::map<std::string, std::string> after;   // "<missing>" for no file
  // One text for each kLook in keys. The counts must match, so a new kLook needs a new entry here.
  std::vector<std::string> looks;  // text each look must show, in order
};

// googletest finds this overload by the argument's type and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const EditorCase& k, std::ostream* os) { *os << k.name; }

// Empty, as a case needs no shared setup; it ties the three suites below to the one test body.
class EditorCases : public testing::TestWithParam<EditorCase> {};

TEST_P(EditorCases, EditsTheListAndSavesIt) {
  const EditorCase& k = GetParam();
  // Declared before the rig, so it is destroyed after it and the directory outlives everything the
  // rig may still hold.
  TempDirectory dir;
  for (const auto& [name, content] : k.before) WriteFile(name, content);
  Rig rig;
  rig.OpenMenuState();
  // Stays null if an Editor value is added without a case in the switch, so extend both together.
  void (*screen)(ziq::Setup&) = nullptr;
  switch (k.editor) {
    case Editor::ActionWords: screen = ActionWordEditor; break;
    case Editor::HelpFiles: screen = HelpFileEditor; break;
    case Editor::Questions: screen = RegistryQuestionEditor; break;
    case Editor::Icons: screen = RegistryIconEditor; break;
  }
  ASSERT_TRUE(rig.Run(k.keys, screen)) << rig.ScreenText();
  // Keys left over mean that the screen ended earlier than the script expected, even if the file
  // happens to be right.
  EXPECT_TRUE(rig.AllKeysUsed());
  for (const auto& [name, content] : k.after) EXPECT_EQ(ReadFile(name), content) << name;
  // Fatal on purpose: the loop below indexes both lists with the same i.
  ASSERT_EQ(rig.looks.size(), k.looks.size());
  for (size_t i = 0; i < k.looks.size(); ++i) {
    EXPECT_NE(rig.looks[i].screen.find(k.looks[i]), std::string::npos)
        << "look " << i << " lacks \"" << k.looks[i] << "\":\n" << rig.looks[i].screen;
    // Holds at every look, also at those taken while a message or the help is up.
    EXPECT_LE(rig.looks[i].depth, 3);
  }
  // The list editors work in the main window; the registry editors give the
  // registry menu its window back.
  bool registry = k.editor == Editor::Questions || k.editor == Editor::Icons;
  EXPECT_EQ(rig.setup.windows.depth, registry ? 2 : 1);
}

const std::string kAct = "actwords.cfg", kHelp = "ziqhelp.cfg", kReg = "registry.cfg";

// The lines with the word of one entry replaced and its four messages kept. Entries count from 1:
// entry 2 is line index 5. The entry must exist, as the index is not checked.
std::vector<std::string> WithWord(std::vector<std::string> lines, int entry, std::string word) {
  lines[static_cast<size_t>(5 * (entry - 1))] = std::move(word);
  return lines;
}

// The lines without n of them from index from on, counted from 0 in lines, not entries:
// Without(Helps(4), 2, 2) drops "T2" and "F2". The range must lie inside the list.
std::vector<std::string> Without(std::vector<std::string> lines, size_t from, size_t n) {
  lines.erase(lines.begin() + static_cast<long>(from), lines.begin() + static_cast<long>(from + n));
  return lines;
}

// An action word entry is five lines, and a short last one is filled with blank lines on saving:
// seven lines come back as ten. Deleting keeps the slot and its messages and puts "$FF" in place
// of the word; Add then takes the highest such slot. With 3 and 7 of eight deleted it shows entry
// 7, still with "w7 to you", and "new" is stored there. A typed word counts from three letters on:
// "ab" changes nothing, "pat" does. The arrows stop at the ends of the list.
INSTANTIATE_TEST_SUITE_P(
    ActionWords, EditorCases,
    testing::Values(
        EditorCase{"TenLinesAreTwoEntriesAndNextStopsAtTheLast", Editor::ActionWords,
                   {{kAct, Lines(Words(2))}},
                   S(kRight) + S(kRight) + S(kLook) + "zzz\r" + S(kF2),
                   {{kAct, Lines(WithWord(Words(2), 2, "zzz"))}},
                   {"w2 generic"}},
        EditorCase{"SevenLinesAreTwoEntriesTheSecondShort", Editor::ActionWords,
                   {{kAct, Lines({"hug", "a", "b", "c", "d", "kiss", "e"})}}, S(kF2),
                   {{kAct, Lines({"hug", "a", "b", "c", "d", "kiss", "e", "", "", ""})}},
                   {}},
        EditorCase{"AnEntryWithoutAWordIsOverwritten", Editor::ActionWords,
                   {{kAct, Lines({"hug", "a", "b", "c", "d", "", "x", "y", "z", "w", "kiss", "e",
                                  "f", "g", "h"})}},
                   S(kF2), {{kAct, Lines({"hug", "a", "b", "c", "d", "kiss", "e", "f", "g", "h"})}},
                   {}},
        EditorCase{"TwoLettersLeaveTheWord", Editor::ActionWords, {{kAct, Lines(Words(1))}},
                   "ab\r" + S(kF2), {{kAct, Lines(Words(1))}}, {}},
        EditorCase{"ThreeLettersReplaceTheWord", Editor::ActionWords, {{kAct, Lines(Words(1))}},
                   "pat\r" + S(kF2), {{kAct, Lines(WithWord(Words(1), 1, "pat"))}}, {}},
        EditorCase{"PreviousOnTheFirstChangesNothing", Editor::ActionWords,
                   {{kAct, Lines(Words(2))}}, S(kLeft) + "pat\r" + S(kF2),
                   {{kAct, Lines(WithWord(Words(2), 1, "pat"))}}, {}},
        EditorCase{"XAndReturnLeavesWithoutSaving", Editor::ActionWords,
                   {{kAct, Lines(Words(1))}}, "zzzz\rx\r", {{kAct, Lines(Words(1))}}, {}},
        EditorCase{"ReturnInTheLastFieldGoesBackToTheWord", Editor::ActionWords,
                   {{kAct, Lines(Words(1))}}, "\r\r\r\r\rbop\r" + S(kF2),
                   {{kAct, Lines(WithWord(Words(1), 1, "bop"))}}, {}},
        EditorCase{"DeleteMarksTheWordAndAddShowsItAgain", Editor::ActionWords,
                   {{kAct, Lines(Words(2))}},
                   S(kF10) + S(kLook) + S(kRight) + S(kF3) + S(kLook) + S(kF2),
                   {{kAct, Lines(WithWord(Words(2), 1, "$FF"))}}, {"$FF", "$FF"}},
        EditorCase{"AddTakesTheHighestDeletedSlot", Editor::ActionWords,
                   {{kAct, Lines(WithWord(WithWord(Words(8), 3, "$FF"), 7, "$FF"))}},
                   S(kF3) + S(kLook) + "new\r" + S(kF2),
                   {{kAct, Lines(WithWord(WithWord(Words(8), 3, "$FF"), 7, "new"))}},
                   {"w7 to you"}},
        EditorCase{"AWordTypedOnAnEmptyListIsTheFirstEntry", Editor::ActionWords,
                   {{kAct, ""}}, "hug\r\rwaves\r" + S(kF2),
                   {{kAct, Lines({"hug", "", "waves", "", ""})}}, {}},
        EditorCase{"DeleteOnAnEmptyListDoesNothing", Editor::ActionWords, {{kAct, ""}},
                   S(kF10) + S(kF3) + S(kLook) + S(kF2), {{kAct, Lines({"", "", "", "", ""})}},
                   {"Action Word:"}},
        EditorCase{"AFullTableRefusesAdd", Editor::ActionWords, {{kAct, Lines(Words(75))}},
                   S(kF3) + S(kLook) + "\r" + S(kF2), {{kAct, Lines(Words(75))}},
                   {"Maximum of 75 Action Words"}},
        EditorCase{"LoadingStopsAtTheTablesSize", Editor::ActionWords,
                   {{kAct, Lines(Words(76))}}, S(kLook) + "\r" + S(kF2),
                   {{kAct, Lines(Words(75))}},
                   {"Only the first 75 action words of ACTWORDS.CFG are loaded"}},
        EditorCase{"AMissingFileIsReportedAndNotCreated", Editor::ActionWords, {},
                   S(kLook) + "\r", {{kAct, "<missing>"}},
                   {"Unable to access ACTWORDS.CFG File"}}),
    [](const testing::TestParamInfo<EditorCase>& p) { return p.param.name; });

// Deleting here moves the later entries down, so no mark is left in the file. The slot past the
// new end keeps its old text: after deleting the last of four, Add shows "T4" again and the saved
// file equals the first one. Loading trims and upper-cases lines, but text typed in the editor is
// saved as typed, so "chat" stays in lower case. Unlike the action words, a missing file is no
// error and ends up as an empty one.
INSTANTIATE_TEST_SUITE_P(
    HelpFiles, EditorCases,
    testing::Values(
        EditorCase{"LinesAreTrimmedAndUpperCased", Editor::HelpFiles,
                   {{kHelp, Lines({"  chat help  ", " chat "})}}, S(kLook) + S(kF2),
                   {{kHelp, Lines({"CHAT HELP", "CHAT"})}}, {"CHAT HELP"}},
        EditorCase{"DeletingFromTheMiddleClosesTheGap", Editor::HelpFiles,
                   {{kHelp, Lines(Helps(4))}}, S(kRight) + S(kF10) + S(kLook) + S(kF2),
                   {{kHelp, Lines(Without(Helps(4), 2, 2))}}, {"T3"}},
        EditorCase{"DeletingTheLastMakesTheNewLastCurrent", Editor::HelpFiles,
                   {{kHelp, Lines(Helps(4))}},
                   S(kRight) + S(kRight) + S(kRight) + S(kF10) + "new\r" + S(kF2),
                   {{kHelp, Lines({"T1", "F1", "T2", "F2", "new", "F3"})}}, {}},
        EditorCase{"AddAfterDeletingTheLastShowsItsText", Editor::HelpFiles,
                   {{kHelp, Lines(Helps(4))}},
                   S(kLeft) + S(kRight) + S(kRight) + S(kRight) + S(kF10) + S(kF3) + S(kLook) +
                       S(kF2),
                   {{kHelp, Lines(Helps(4))}}, {"T4"}},
        EditorCase{"AMissingFileIsCreatedEmpty", Editor::HelpFiles, {}, S(kF9), {{kHelp, ""}},
                   {}},
        EditorCase{"TextTypedOnAnEmptyListIsTheFirstEntryAsTyped", Editor::HelpFiles, {},
                   "chat\rchatfile\r" + S(kF2), {{kHelp, Lines({"chat", "chatfile"})}}, {}},
        EditorCase{"DeleteOnAnEmptyListKeepsItEmpty", Editor::HelpFiles, {{kHelp, ""}},
                   S(kF10) + S(kF10) + S(kLeft) + "abc\r" + S(kF2), {{kHelp, Lines({"abc", ""})}},
                   {}},
        EditorCase{"AFullTableRefusesAdd", Editor::HelpFiles, {{kHelp, Lines(Helps(20))}},
                   S(kF3) + S(kLook) + "\r" + S(kF2), {{kHelp, Lines(Helps(20))}},
                   {"Maximum of 20 Help Files"}},
        EditorCase{"LoadingStopsAtTheTablesSize", Editor::HelpFiles,
                   {{kHelp, Lines(Helps(21))}}, S(kLook) + "\r" + S(kF2),
                   {{kHelp, Lines(Helps(20))}},
                   {"Only the first 20 help files of ZIQHELP.CFG are loaded"}}),
    [](const testing::TestParamInfo<EditorCase>& p) { return p.param.name; });

// The registry lists have one line per entry and arrows that wrap: of 15 questions, left from the
// first shows 15 and right then shows 1. Deleting closes the gap but leaves the old last slot
// filled: Q1, Q2, Q3 without Q2 is Q1, Q3, and Add brings the third slot back with its Q3, giving
// Q1, Q3, Q3. Length is judged after trimming, so " ab  " is two characters and stores nothing. In
// the icon case the "x" only closes the help, which is why the second icon is saved empty.
INSTANTIATE_TEST_SUITE_P(
    Registry, EditorCases,
    testing::Values(
        EditorCase{"BlankLinesAreSkipped", Editor::Questions,
                   {{kReg, Lines({"Q1", "", "Q2", "", "", "Q3"})}}, S(kF2),
                   {{kReg, Lines({"Q1", "Q2", "Q3"})}}, {}},
        EditorCase{"TypedTextIsTrimmed", Editor::Questions, {{kReg, Lines({"Q1"})}},
                   "  new one  \r" + S(kLook) + S(kF2), {{kReg, Lines({"new one"})}},
                   {"new one"}},
        EditorCase{"TwoCharactersAndSpacesStoreNothing", Editor::Questions,
                   {{kReg, Lines({"Q1"})}}, " ab  \r" + S(kF2), {{kReg, Lines({"Q1"})}}, {}},
        EditorCase{"TheArrowsWrapRound", Editor::Questions, {{kReg, Lines(Questions(15))}},
                   S(kLeft) + S(kLook) + S(kRight) + S(kLook) + S(kF9),
                   {{kReg, Lines(Questions(15))}},
                   {"Registry Question 15:", "Registry Question 1:"}},
        EditorCase{"AddOnAFullListShowsTheLimit", Editor::Questions,
                   {{kReg, Lines(Questions(15))}},
                   S(kRight) + S(kF3) + S(kLook) + "\r" + S(kLook) + S(kF9),
                   {{kReg, Lines(Questions(15))}},
                   {"Maximum of 15 Registry Questions", "Registry Question 2:"}},
        EditorCase{"DeletingTheLastMakesTheFirstCurrent", Editor::Questions,
                   {{kReg, Lines({"Q1", "Q2", "Q3"})}}, S(kLeft) + S(kF10) + S(kLook) + S(kF2),
                   {{kReg, Lines({"Q1", "Q2"})}}, {"Registry Question 1:"}},
        EditorCase{"AddAfterDeletingShowsTheKeptText", Editor::Questions,
                   {{kReg, Lines({"Q1", "Q2", "Q3"})}},
                   S(kRight) + S(kF10) + S(kF3) + S(kLook) + S(kF2),
                   {{kReg, Lines({"Q1", "Q3", "Q3"})}}, {"Registry Question 3:"}},
        EditorCase{"AnEmptyListStaysAtEntryOne", Editor::Questions, {},
                   S(kLeft) + S(kRight) + S(kF10) + S(kLook) + "hello\r" + S(kF2),
                   {{kReg, Lines({"hello"})}}, {"Registry Question 1:"}},
        EditorCase{"AMissingFileIsCreatedEmpty", Editor::Questions, {}, S(kF9), {{kReg, ""}},
                   {}},
        EditorCase{"LoadingStopsAtTheTablesSize", Editor::Questions,
                   {{kReg, Lines(Questions(16))}}, S(kLook) + "\r" + S(kF2),
                   {{kReg, Lines(Questions(15))}},
                   {"Only the first 15 registry questions of REGISTRY.CFG are loaded"}},
        EditorCase{"TheIconEditorKeepsIconsCfg", Editor::Icons, {{kReg, Lines({"Q1"})}},
                   S(kLook) + "smile\r" + S(kF3) + S(kF1) + S(kLook) + "x" + S(kF2),
                   {{"icons.cfg", Lines({"smile", ""})}, {kReg, Lines({"Q1"})}},
                   {"Icon Filename: 1:", "REGISTRY ICONS- You can define up to 15 ICONS."}}),
    [](const testing::TestParamInfo<EditorCase>& p) { return p.param.name; });

// Keys that no field takes: cursor and function keys without a meaning in a
// field, Ctrl-@ (a lone NUL, after which "D" must stay a letter and not be
// taken for F10) and Ctrl-J.
std::string NoFieldKeys() {
  // The NUL is added as a counted string, because one inside a literal would end the text there.
  // It comes last so that the next thing typed follows it directly.
  return S(kUp) + "\x1b[B\x1b[H\x1b[F\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1bOS\x1b[15~\x1b[19~\n" +
         std::string(1, '\0');
}

// One screen with all of its fields filled in turn; before differs from after in each field, so an
// entry that was not stored shows.
struct FieldsCase {
  const char* name;
  void (*screen)(ziq::Setup&);
  std::string file, before;
  // How many fields the script fills, each ended by Return.
  int fields;
  bool endsAfterLastField;  // the main configuration writes at once
  std::string after;
};

// Puts the unwanted keys both before and after the text of every field, so a stray character at
// either end would show in the saved file.
TEST(EveryField, StoresNothingOfKeysItDoesNotTake) {
  const FieldsCase cases[] = {
      {"main configuration", MainConfiguration, "qx_ziq.cfg", "5\r\n6\r\n", 2, true,
       "1\r\n2\r\n"},
      {"action words", ActionWordEditor, kAct, Lines(Words(1)), 5, false,
       Lines({"Dt1", "Dt2", "Dt3", "Dt4", "Dt5"})},
      {"help files", HelpFileEditor, kHelp, Lines(Helps(1)), 2, false, Lines({"Dt1", "Dt2"})},
      {"registry questions", RegistryQuestionEditor, kReg, Lines({"Q1"}), 1, false,
       Lines({"Dt1"})},
      {"registry icons", RegistryIconEditor, "icons.cfg", Lines({"i1"}), 1, false, Lines({"Dt1"})},
  };
  for (const FieldsCase& k : cases) {
    SCOPED_TRACE(k.name);
    TempDirectory dir;
    WriteFile(k.file, k.before);
    if (k.file == "icons.cfg") WriteFile(kReg, Lines({"Q1"}));
    std::string keys;
    for (int field = 1; field <= k.fields; ++field) {
      // The poll values are numbers.
      const std::string typed = k.endsAfterLastField ? std::to_string(field) : "Dt" + std::to_string(field);
      // Field 2 of a list editor gets the unwanted keys, "Dt2", the unwanted keys again and
      // Return, and must store just "Dt2". The leading D is the letter that follows the lone NUL.
      keys += NoFieldKeys() + typed + NoFieldKeys() + "\r";
    }
    // The main configuration has already ended after its last Return, so a kF2 there would be left
    // over and fail the check that all keys were used.
    if (!k.endsAfterLastField) keys += S(kF2);
    Rig rig;
    rig.OpenMenuState();
    ASSERT_TRUE(rig.Run(keys, k.screen)) << rig.ScreenText();
    EXPECT_TRUE(rig.AllKeysUsed());
    EXPECT_EQ(ReadFile(k.file), k.after);
  }
}

// The sysop's UTF-8 terminal: each character typed is its CP437 code in the file.
TEST(EveryField, Utf8TypingIsStoredAsCp437) {
  TempDirectory dir;
  WriteFile(kReg, Lines({"Q1"}));
  Rig rig;
  // Set before the run, since the typed bytes are decoded as they are read.
  rig.term.keys.SetCharset(Charset::Utf8);
  rig.OpenMenuState();
  // The literal is split before "e" because a hex escape takes in every hex digit that follows.
  // The euro sign has no CP437 code and becomes "?". The é after it is two bytes but one
  // character, so a single backspace removes it whole.
  ASSERT_TRUE(rig.Run("Gr\xc3\xbc\xc3\x9f" "e caf\xc3\xa9 \xe2\x94\x80 \xe2\x82\xac\xc3\xa9\b\r" + S(kF2),
                      RegistryQuestionEditor));
  EXPECT_EQ(ReadFile(kReg), Lines({"Gr\x81\xe1" "e caf\x82 \xc4 ?"}));
}

TEST(ResetRegistries, YesWritesAnEmptyRegistry) {
  for (std::string yes : {"y", "Y"}) {
    TempDirectory dir;
    // Three times the size expected afterwards, so a reset that only overwrote the start of the
    // file would fail the size check.
    WriteFile("registry.dat", std::string(3790 * 3, 'u'));
    Rig rig;
    rig.OpenMenuState();
    ASSERT_TRUE(rig.Run(S(kLook) + yes, ResetRegistries));
    EXPECT_NE(rig.looks[0].screen.find("RESET REGISTRIES"), std::string::npos);
    EXPECT_NE(rig.looks[0].screen.find("Are you sure [y/N]:"), std::string::npos);
    std::string dat = ReadFile("registry.dat");
    // Fatal, as the checks below index into the content.
    ASSERT_EQ(dat.size(), 3790u) << yes;
    // A length byte followed by the text: "QX_DATABASE v0.5a" has 17 characters, at offsets 1 to
    // 17.
    EXPECT_EQ(dat[0], 17);
    EXPECT_EQ(dat.substr(1, 17), "QX_DATABASE v0.5a");
    EXPECT_EQ(dat[23], 0);
    EXPECT_EQ(dat[24], 0);
    EXPECT_EQ(rig.setup.windows.depth, 2);
    // The answer appears after the only look, so it is searched for in the output sent, once the
    // console has passed on what it still holds.
    rig.term.console.Flush();
    EXPECT_NE(rig.keyboard.output.find("YES!"), std::string::npos);
  }
}

// Only y or Y resets. Return counts as no, in line with the capital N of the prompt, and so does a
// function key, whose several bytes must not be taken for an answer.
TEST(ResetRegistries, AnyOtherKeyLeavesTheRegistryAlone) {
  for (std::string no : {S("n"), S("x"), S("\r"), S(kF1)}) {
    TempDirectory dir;
    WriteFile("registry.dat", "old registry");
    Rig rig;
    rig.OpenMenuState();
    // The menu's screen before the question; afterwards it must be back cell for cell, not just
    // the window depth.
    ScreenCells before = rig.term.console.Cells();
    ASSERT_TRUE(rig.Run(no, ResetRegistries));
    EXPECT_EQ(ReadFile("registry.dat"), "old registry");
    EXPECT_TRUE(SameCells(rig.term.console.Cells(), before));
    EXPECT_EQ(rig.setup.windows.depth, 2);
  }
}

}  // namespace
}  // namespace ziq::test
