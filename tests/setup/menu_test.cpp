/*
 * Drives the main menu and the main configuration screen through whole key scripts and checks the
 * screen, the window depth and the files left behind. The screens use file names relative to the
 * current directory, so tests that touch files make a TempDirectory current before any key is
 * played. MainMenu starts with just the main window open and is still at depth 2 when it exits,
 * while MainConfiguration starts at depth 2 and closes the menu window itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "setup/setup.h"
#include "tests/setup/setup_rig.h"

namespace ziq::test {
namespace {

std::string S(std::string_view v) { return std::string(v); }

// Stops at depth 1, unlike Rig::OpenMenuState, because MainMenu opens the menu window itself;
// starting it from depth 2 would put every depth checked here off by one.
void OpenMainWindow(Rig& rig) {
  MainColours(rig.setup);
  OpenWindow(rig.setup, 1, 1, 79, 22);
  rig.term.console.ClearWindow();
}

size_t Count(const std::string& text, char ch) {
  size_t n = 0;
  for (char c : text) n += c == ch;
  return n;
}

TEST(MainMenu, AWrongKeyBeepsAndRedrawsNothing) {
  TempDirectory dir;
  Rig rig;
  OpenMainWindow(rig);
  ASSERT_TRUE(rig.Run("7" + S(kLook) + "0q" + S(kF1) + S(kLook) + "5", MainMenu));
  ASSERT_EQ(rig.looks.size(), 2u);
  EXPECT_NE(rig.looks[0].screen.find("[1] Main Configuration"), std::string::npos);
  EXPECT_NE(rig.looks[0].screen.find("[5] Exit to DOS"), std::string::npos);
  EXPECT_NE(rig.looks[0].screen.find("Command:"), std::string::npos);
  EXPECT_EQ(rig.looks[0].screen, rig.looks[1].screen);
  // Output between the keys: '7' -> one beep, '0' -> one, 'q' -> one, F1 -> two.
  const auto& between = rig.keyboard.outputBeforeKey;
  // Looks are not keys, so the script hands out five: 7, 0, q, F1 and 5. Entry 0 is the output
  // before "7", the first drawing of the menu, and entry i holds what key i - 1 caused. F1 beeps
  // twice because it arrives as two codes and each is refused.
  ASSERT_EQ(between.size(), 5u);
  EXPECT_EQ(Count(between[1], '\a'), 1u);
  EXPECT_EQ(Count(between[2], '\a'), 1u);
  EXPECT_EQ(Count(between[3], '\a'), 1u);
  EXPECT_EQ(Count(between[4], '\a'), 2u);
  EXPECT_EQ(rig.setup.windows.depth, 2);
}

TEST(MainMenu, EveryPathComesBackToTheMenuAtDepthTwo) {
  TempDirectory dir;
  WriteFile("qx_ziq.cfg", "1\r\n2\r\n");
  WriteFile("actwords.cfg", "hug\r\na\r\nb\r\nc\r\nd\r\n");
  // Every path has to end back at the main menu, since the next one starts with a main menu digit.
  // The registry paths therefore finish with a "4" of their own to leave the registry menu.
  const std::string paths[] = {
      "1\r\r",                          // main configuration
      "1" + S(kF1) + "x\r\r",          // with its help box
      "2" + S(kF9),                     // action words, abort
      "2" + S(kF2),                     // action words, save
      "2" + S(kF3) + S(kF9),            // action words, add
      "3" + S(kF9),                     // help files
      "3" + S(kF10) + S(kF2),
      "4" "1" "n" "4",                  // registry reset refused
      "4" "2" + S(kF1) + "x" + S(kF9) + "4",
      "4" "3" + S(kF2) + "4",
      "4" "2" + S(kF3) + S(kF2) + "1y" "4",
  };
  std::string script;
  // The look after each path is taken when the menu asks for its next key, which keeps looks[i] in
  // step with paths[i].
  for (const std::string& path : paths) script += path + S(kLook);
  Rig rig;
  OpenMainWindow(rig);
  ASSERT_TRUE(rig.Run(script + "5", MainMenu));
  ASSERT_EQ(rig.looks.size(), std::size(paths));
  for (size_t i = 0; i < rig.looks.size(); ++i) {
    EXPECT_EQ(rig.looks[i].depth, 2) << paths[i];
    EXPECT_NE(rig.looks[i].screen.find("[4] Registry Configuration"), std::string::npos) << paths[i];
  }
  EXPECT_EQ(rig.setup.windows.depth, 2);
  // ReadFile gives the nine characters "<missing>" for an absent file, so the size also proves
  // that the registry paths created it.
  EXPECT_EQ(ReadFile("registry.dat").size(), 3790u);
}

// One run of MainConfiguration. "after" is compared directly with what ReadFile returns, so
// "<missing>" there means that the file must still not exist.
struct ConfigCase {
  std::string name;
  std::string before;  // "<missing>" for no file
  std::string keys;
  std::string after;
  std::string shown;  // expected somewhere on the screen at the first look, "" for none
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in ConfigCase's namespace;
// without it a failure would not print the case by its name.
void PrintTo(const ConfigCase& k, std::ostream* os) { *os << k.name; }

class MainConfigurationCases : public testing::TestWithParam<ConfigCase> {};

TEST_P(MainConfigurationCases, EditsAndWritesThePollValues) {
  const ConfigCase& k = GetParam();
  TempDirectory dir;
  if (k.before != "<missing>") WriteFile("qx_ziq.cfg", k.before);
  Rig rig;
  rig.OpenMenuState();
  ASSERT_TRUE(rig.Run(k.keys, MainConfiguration));
  // Run fails when the script is too short; this catches the opposite, a screen that returned
  // before it had read all its keys.
  EXPECT_TRUE(rig.AllKeysUsed());
  EXPECT_EQ(ReadFile("qx_ziq.cfg"), k.after);
  EXPECT_EQ(rig.setup.windows.depth, 1);
  if (!k.shown.empty()) {
    ASSERT_FALSE(rig.looks.empty());
    EXPECT_NE(rig.looks[0].screen.find(k.shown), std::string::npos) << rig.looks[0].screen;
  }
}

// The first value is MAINPOLL, the second CHATPOLL, and an empty RETURN keeps the old one. In
// TextIsRefusedAndAskedAgain "abc" brings up the error box, the look notes it, RETURN closes it,
// "9" and RETURN replace the 5, and the last RETURN keeps the 3. A refused value therefore costs
// one extra RETURN in the script. The names become test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Setup, MainConfigurationCases,
    testing::Values(
        ConfigCase{"SpacesAroundAValueAreDropped", "  5  \r\n3\r\n", S(kLook) + "\r\r",
                   "5\r\n3\r\n", "MAINPOLL: 5     "},
        ConfigCase{"TypedValuesAreWritten", "5\r\n3\r\n", "12\r7\r", "12\r\n7\r\n", ""},
        ConfigCase{"AFourthDigitIsIgnored", "5\r\n3\r\n", "1234\r\r", "123\r\n3\r\n", ""},
        ConfigCase{"CommandKeysKeepTheValues", "5\r\n3\r\n", S(kF2) + S(kRight), "5\r\n3\r\n",
                   ""},
        ConfigCase{"CommandLettersTypedKeepTheValues", "5\r\n3\r\n", "x\rs\r", "5\r\n3\r\n", ""},
        ConfigCase{"TextIsRefusedAndAskedAgain", "5\r\n3\r\n",
                   "abc\r" + S(kLook) + "\r9\r\r", "9\r\n3\r\n",
                   "ERROR: Poll values must be whole numbers"},
        ConfigCase{"ANegativeNumberIsAWholeNumber", "5\r\n3\r\n", "-5\r\r", "-5\r\n3\r\n", ""},
        ConfigCase{"AnUnreadableOldValueMustBeReplaced", "fast\r\n3\r\n",
                   "\r" + S(kLook) + "\r" "4\r\r", "4\r\n3\r\n",
                   "ERROR: Poll values must be whole numbers"},
        // The door reads 5 from each: RETURN and the command keys keep them
        // whole, notes and all; only what is typed must be a bare number.
        ConfigCase{"ReturnKeepsValuesTheDoorReads", "5 ; main poll\r\n+5\r\n", "\r\r",
                   "5 ; main poll\r\n+5\r\n", ""},
        ConfigCase{"CommandKeysKeepValuesTheDoorReads", "5\tfast\r\n  7 slow  \r\n",
                   S(kF2) + S(kF9), "5\tfast\r\n7 slow\r\n", ""},
        ConfigCase{"ATypedValueWithANoteIsRefused", "5\r\n3\r\n",
                   "+5\r" + S(kLook) + "\r\r\r", "5\r\n3\r\n",
                   "ERROR: Poll values must be whole numbers"},
        ConfigCase{"LinesAfterTheSecondAreDropped", "5\r\n3\r\nmore\r\n", "\r\r", "5\r\n3\r\n",
                   ""},
        ConfigCase{"AMissingFileIsReportedAndNotCreated", "<missing>", S(kLook) + "\r",
                   "<missing>", "ERROR: Unable to access QX_ZIQ.CFG"}),
    [](const testing::TestParamInfo<ConfigCase>& p) { return p.param.name; });

TEST(MainConfiguration, ThePrefixGoesInFrontOfTheNameAsItStands) {
  TempDirectory dir;
  std::filesystem::create_directory("sub");
  WriteFile("sub/qx_ziq.cfg", "1\r\n1\r\n");
  WriteFile("subqx_ziq.cfg", "2\r\n2\r\n");
  // The prefix is joined with no separator added: "sub/" reaches into the directory, while "sub"
  // makes the file name "subqx_ziq.cfg". Both files exist beforehand because a missing one is
  // reported, not created.
  for (const auto& [prefix, file] : {std::pair{"sub/", "sub/qx_ziq.cfg"},
                                     std::pair{"sub", "subqx_ziq.cfg"}}) {
    Rig rig;
    rig.setup.configPrefix = prefix;
    rig.OpenMenuState();
    ASSERT_TRUE(rig.Run("8\r\r", MainConfiguration));
    EXPECT_EQ(ReadFile(file).substr(0, 1), "8") << prefix;
  }
  EXPECT_EQ(ReadFile("qx_ziq.cfg"), "<missing>");
}

TEST(MainConfiguration, AFileWithNoRoomForANameBesideItIsRewrittenInPlace) {
  TempDirectory dir;
  // The longest name the file system takes: no name can be made beside it.
  std::string prefix(255 - std::string("qx_ziq.cfg").size(), 'p');
  WriteFile(prefix + "qx_ziq.cfg", "5\r\n3\r\n");
  Rig rig;
  rig.setup.configPrefix = prefix;
  rig.OpenMenuState();
  ASSERT_TRUE(rig.Run("7\r\r", MainConfiguration));
  EXPECT_EQ(ReadFile(prefix + "qx_ziq.cfg").substr(0, 3), "7\r\n");
  // Counts the directory's entries: the rewritten file must be the only one, with no leftover
  // working file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);
}

TEST(MainConfiguration, PollValuesAreSixteenBitWholeNumbers) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The range is tested on both sides of each limit, and the last text is too large even for 32
  // bits, so it must be refused rather than wrapped into range. The empty text and a lone "-" hold
  // no digits.
  const Case cases[] = {{"0", true},       {"5", true},      {"-5", true},     {"32767", true},
                        {"-32768", true},  {"32768", false}, {"-32769", false}, {"", false},
                        {"-", false},      {"5a", false},    {"a", false},     {"1 2", false},
                        {"99999999999", false}};
  for (const Case& k : cases) EXPECT_EQ(IsPollValue(k.text), k.ok) << k.text;
}

}  // namespace
}  // namespace ziq::test
