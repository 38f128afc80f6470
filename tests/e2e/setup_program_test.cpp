// The setup program on a pseudo-terminal, read through a terminal emulator.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/door_harness.h"

namespace ziq::test {
namespace {

// Drives the built ziqsetup program through its terminal: a test lays down configuration files,
// types keys, waits for the text they bring up, and then compares the files byte for byte.
// SetupDirectory holds the files of tests that need no door, while TestBbs supplies a door
// directory where callers afterwards use what was saved. A key is sent once the screen it belongs
// to has been seen, so the waits between keys are part of each test. Choice 5 at the main menu
// ends the program with status 0, and the failure tests expect other statuses.
constexpr std::string_view kF1 = "\x1bOP", kF2 = "\x1bOQ", kF3 = "\x1bOR", kF10 = "\x1b[21~";
constexpr std::string_view kF9 = "\x1b[20~";
constexpr std::string_view kRight = "\x1b[C";

// A scratch directory that lives as long as its object. Tests declare it ahead of the process
// working in it, so the process object is destroyed first and the files go last.
class SetupDirectory {
 public:
  SetupDirectory() {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/zqsXXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~SetupDirectory() {
    // The overload taking an error code does not throw on a failed removal, which inside a
    // destructor would end the whole test run.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, std::string_view content) const {
    // The temporary stream is closed at the end of this statement, so the content has left its
    // buffer before a program is started on it.
    std::ofstream(File(name), std::ios::binary) << content;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    // A marker instead of an empty string lets a test tell a file that was never created from one
    // that was created empty.
    if (!in) return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Extra arguments follow the program path, which has to stay first in argv. The result holds no
// reference to the directory object, so the caller keeps that alive.
std::unique_ptr<DoorProcess> StartSetup(const SetupDirectory& dir,
                                        std::vector<std::string> args = {}, WindowSize size = {}) {
  std::vector<std::string> argv = {std::string(ZIQ_BUILD_DIR) + "/ziqsetup"};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<DoorProcess>(argv, dir.Path(), std::vector<std::string>{"TERM=xterm"},
                                       size);
}

// The corners are read after both texts have arrived, as && stops at the first failure. They pin
// the frame to columns 20 to 60 and rows 5 to 15, which a search for text alone would not notice
// moving.
bool AtMainMenu(DoorProcess& p) {
  return p.WaitFor("Exit to DOS") && p.WaitFor("Command:") && p.Screen().Cell(20, 5).text == "╒" &&
         p.Screen().Cell(60, 15).text == "╛";
}

// Counted in the transcript, because a bell leaves nothing on the screen.
size_t Bells(const std::string& transcript) {
  return static_cast<size_t>(std::count(transcript.begin(), transcript.end(), '\a'));
}

TEST(SetupProgram, TitleMenuAndMainConfiguration) {
  SetupDirectory dir;
  // The blanks around the 5 are there to be dropped: the field shows a plain 5, and the save at
  // the end of the test writes "5" without them.
  dir.Write("qx_ziq.cfg", "  5  \r\n3\r\n");
  auto p = StartSetup(dir);
  ASSERT_TRUE(p->WaitFor("ZIQ-SETUP v1.0"));
  EXPECT_EQ(p->Screen().Cell(20, 7).text, "╒");
  ASSERT_TRUE(AtMainMenu(*p));
  EXPECT_NE(p->Screen().Text().find("[4] Registry Configuration"), std::string::npos);
  ScreenCell frame = p->Screen().Cell(20, 5);
  EXPECT_EQ(frame.fg, 4);  // red on black
  EXPECT_EQ(frame.bg, 0);

  // A key that is no choice rings the bell and redraws nothing.
  std::string menu = p->Screen().Text();
  // Earlier screens may have rung already, so the check compares with this count and not with
  // zero.
  size_t bells = Bells(p->Transcript());
  p->Type("7");
  p->Pump(300);
  EXPECT_EQ(Bells(p->Transcript()), bells + 1);
  EXPECT_EQ(p->Screen().Text(), menu);

  p->Type("1");
  ASSERT_TRUE(p->WaitFor("ZIQSETUP Main Configuration (QX_ZIQ.CFG file) - Press F1 for HELP"));
  ASSERT_TRUE(p->WaitFor("MAINPOLL: 5"));
  // The value alone in a six-wide white-on-cyan field after "MAINPOLL: ".
  for (int column = 12; column < 18; ++column) {
    ScreenCell cell = p->Screen().Cell(column, 4);
    EXPECT_EQ(cell.fg, 15) << column;
    EXPECT_EQ(cell.bg, 3) << column;
  }
  EXPECT_EQ(p->Screen().Cell(12, 4).text, "5");
  // The label's ten characters fill columns 2 to 11 and the field columns 12 to 17, so column 18
  // must already have the blue background again.
  EXPECT_EQ(p->Screen().Cell(18, 4).bg, 1);

  p->Type(kF1);
  ASSERT_TRUE(p->WaitFor("MAINPOLL - This option determines the delay between disk"));
  // The key that closes the help is used up by it: the x must not reach the field, so the value is
  // still 5 and the cursor still at its start.
  p->Type("x");
  ASSERT_TRUE(p->WaitFor("MAINPOLL: 5"));
  p->Pump(200);
  EXPECT_FALSE(p->Screen().Contains("This option determines"));
  EXPECT_EQ(p->Screen().CursorColumn(), 12);
  EXPECT_EQ(p->Screen().CursorRow(), 4);

  p->Type("\r");
  ASSERT_TRUE(p->WaitFor("CHATPOLL: 3"));
  // The first key typed in a field replaces the old value, giving 12 and not 312 or 123. RETURN on
  // this last field saves and goes back to the menu.
  p->Type("12\r");
  ASSERT_TRUE(AtMainMenu(*p));
  EXPECT_EQ(dir.Read("qx_ziq.cfg"), "5\r\n12\r\n");

  p->Type("5");
  EXPECT_EQ(p->WaitExit(), 0);
}

// Poll values the door reads as numbers, with the sysop's notes after them:
// RETURN, F2 and F9 keep each as it stands, and the doors still read them.
TEST(SetupProgram, ReturnAndTheCommandKeysKeepPollValuesTheDoorReads) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE", "--user", "2=BOB"});
  const std::string cfg = bbs.DoorDir() + "/qx_ziq.cfg";
  // Used in step with the keys below: the first content meets two RETURNs, one for each field, the
  // second meets F2 and F9.
  const std::string notes[] = {"5 ; main poll\r\n+5\r\n", "5\tfast\r\n+2 ; keys\r\n"};
  const std::string keys[] = {"\r\r", std::string(kF2) + std::string(kF9)};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(keys[i]);
    std::ofstream(cfg, std::ios::binary | std::ios::trunc) << notes[i];
    DoorProcess setup({std::string(ZIQ_BUILD_DIR) + "/ziqsetup"}, bbs.DoorDir(), {"TERM=xterm"});
    ASSERT_TRUE(AtMainMenu(setup));
    setup.Type("1");
    ASSERT_TRUE(setup.WaitFor("MAINPOLL: 5"));
    setup.Type(keys[i]);
    ASSERT_TRUE(AtMainMenu(setup));
    EXPECT_FALSE(setup.Screen().Contains("ERROR")) << setup.Screen().Dump();
    std::ifstream in(cfg, std::ios::binary);
    // Compared whole, so neither the notes nor the plus sign in "+5" may be tidied away when the
    // value was not edited.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), notes[i]);
    setup.Type("5");
    EXPECT_EQ(setup.WaitExit(), 0);
  }
  // The file still holds the second content, so these doors start with "5\tfast" and "+2 ; keys".
  // Alice has to be in before Bob, whose greeting names her.
  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("ALICE, is here with you."));
  bob.Type("polled\r");
  EXPECT_TRUE(alice.WaitFor("BOB: polled"));
  EXPECT_FALSE(alice.Screen().Contains("error")) << alice.Screen().Dump();
}

// A message longer than its field, written by hand: saving after an edit of
// another word keeps it whole, and a caller sees all of it.
TEST(SetupProgram, SavingActionWordsKeepsLongLinesNobodyTyped) {
  TestBbs bbs({"--nodes", "2", "--user", "1=ALICE", "--user", "2=BOB"});
  const std::string longWord = "stretchesandyawnsforaverylongtime";  // 33 characters
  // 165 characters in all. The closing words are unique in it, so finding them later shows that
  // nothing was cut off the end.
  const std::string longMessage = "\\lm%U " + std::string(60, 'z') + " stretches out, yawns " +
                                  std::string(60, 'y') + " and says THE END";
  // Two records of five lines each: the word, three messages left empty, and the message to the
  // channel.
  const std::string words = longWord + "\r\n\r\n\r\n\r\n" + longMessage + "\r\n" +
                            "wave\r\n\r\n\r\n\r\n\\lc%U waves.\r\n";
  const std::string cfg = bbs.DoorDir() + "/actwords.cfg";
  std::ofstream(cfg, std::ios::binary | std::ios::trunc) << words;
  DoorProcess setup({std::string(ZIQ_BUILD_DIR) + "/ziqsetup"}, bbs.DoorDir(), {"TERM=xterm"});
  ASSERT_TRUE(AtMainMenu(setup));
  setup.Type("2");
  ASSERT_TRUE(setup.WaitFor("ACTION WORD EDITOR:"));
  ASSERT_TRUE(setup.WaitFor(longWord.substr(0, 30)));
  EXPECT_FALSE(setup.Screen().Contains(longWord)) << "the field holds 30 characters";
  // Moves on to the second record, so the long one has been displayed but not edited when the file
  // is saved.
  setup.Type(kRight);
  ASSERT_TRUE(setup.WaitFor("waves."));
  setup.Type("greet\r");
  setup.Type(kF2);
  ASSERT_TRUE(AtMainMenu(setup));
  std::ifstream in(cfg, std::ios::binary);
  // The first record must return with all 33 characters of its word, although its field showed 30;
  // the second changes in its word alone.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
            longWord + "\r\n\r\n\r\n\r\n" + longMessage + "\r\n" +
                "greet\r\n\r\n\r\n\r\n\\lc%U waves.\r\n");
  setup.Type("5");
  EXPECT_EQ(setup.WaitExit(), 0);

  DoorProcess alice(bbs, 1);
  ASSERT_TRUE(alice.WaitFor("Nobody is here with you."));
  DoorProcess bob(bbs, 2);
  ASSERT_TRUE(bob.WaitFor("ALICE, is here with you."));
  bob.Type("/act " + longWord + "\r");
  EXPECT_TRUE(alice.WaitFor("says THE END"));
  // The other end of the message: %U has become BOB and the text follows directly.
  EXPECT_TRUE(alice.Screen().Contains("BOB " + std::string(60, 'z').substr(0, 40)));
}

TEST(SetupProgram, QxZiqCfgThatCannotBeReadOrWritten) {
  SetupDirectory dir;
  // No file may grow past 0 bytes, as on a full disk: the file can be read,
  // but neither a new one beside it nor the file itself can be written.
  auto p = std::make_unique<DoorProcess>(
      std::vector<std::string>{"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\"",
                               std::string(ZIQ_BUILD_DIR) + "/ziqsetup"},
      dir.Path(), std::vector<std::string>{"TERM=xterm"});
  ASSERT_TRUE(AtMainMenu(*p));
  p->Type("1");
  ASSERT_TRUE(p->WaitFor("ERROR: Unable to access QX_ZIQ.CFG"));
  ASSERT_TRUE(p->WaitFor("< [RETURN] to resume >"));
  p->Type("\r");
  ASSERT_TRUE(AtMainMenu(*p));
  EXPECT_EQ(dir.Read("qx_ziq.cfg"), "<missing>");

  // The test process itself is not under the limit and can still create the file.
  dir.Write("qx_ziq.cfg", "5\r\n3\r\n");
  p->Type("1");
  ASSERT_TRUE(p->WaitFor("MAINPOLL: 5"));
  // The 7 replaces the first value, one RETURN moves to the second field and the next one leaves
  // it and starts the save.
  p->Type("7\r\r");
  ASSERT_TRUE(p->WaitFor("ERROR: Unable to write to QX_ZIQ.CFG"));
  p->Type("\r");
  ASSERT_TRUE(AtMainMenu(*p));
  EXPECT_EQ(dir.Read("qx_ziq.cfg"), "5\r\n3\r\n");
  // The configuration file is the one entry left, so the failed save has not left a partial file
  // beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

  // With its terminal gone the program ends, as no key can come any more.
  p->HangUp();
  EXPECT_EQ(p->WaitExit(), 1);
}

TEST(SetupProgram, AListFileThatCannotBeCreatedStopsWithTheReport) {
  SetupDirectory dir;
  // The link exists but leads into a directory that does not, so creating the file fails even for
  // root, whom permission bits would not stop.
  std::filesystem::create_symlink("/nonexistent/ziqhelp.cfg", dir.File("ziqhelp.cfg"));
  auto p = StartSetup(dir);
  ASSERT_TRUE(AtMainMenu(*p));
  p->Type("3");
  EXPECT_EQ(p->WaitExit(), 3);
  // The report stays on the screen after the program has ended.
  EXPECT_TRUE(p->Screen().Contains("error 3"));
  EXPECT_TRUE(p->Screen().Contains(dir.File("ziqhelp.cfg")));
}

TEST(SetupProgram, RegistryResetAndTheListEditors) {
  SetupDirectory dir;
  // Twice the size of a fresh registry, so a reset that merely overwrote the beginning would be
  // caught by the size check.
  const std::string oldRegistry(3790 * 2, 'r');
  dir.Write("registry.dat", oldRegistry);
  dir.Write("actwords.cfg",
            "hug\r\nhugs %N\r\nhugs %N\r\nyou hug %N\r\nhugs everyone\r\n"
            "wave\r\nwaves at %N\r\nwaves\r\nyou wave\r\nwaves hello\r\n");
  dir.Write("ziqhelp.cfg", "  chat  \r\nchat\r\nGames\r\ngames\r\nrip\r\nrip\r\n");
  auto p = StartSetup(dir);
  ASSERT_TRUE(AtMainMenu(*p));

  // Any key but y leaves the registry alone.
  p->Type("4");
  ASSERT_TRUE(p->WaitFor("Reset Registries"));
  p->Type("1");
  ASSERT_TRUE(p->WaitFor("Are you sure [y/N]:"));
  p->Type("n");
  ASSERT_TRUE(p->WaitForCount("NOPE!", 1));
  ASSERT_TRUE(p->WaitFor("Quit to Main Menu"));
  EXPECT_EQ(dir.Read("registry.dat"), oldRegistry);

  p->Type("1");
  ASSERT_TRUE(p->WaitFor("Are you sure [y/N]:"));
  p->Type("y");
  ASSERT_TRUE(p->WaitForCount("YES!", 1));
  p->Pump(200);
  std::string dat = dir.Read("registry.dat");
  ASSERT_EQ(dat.size(), 3790u);
  // A length byte followed by its text: 17 characters at offsets 1 to 17.
  EXPECT_EQ(dat[0], 17);
  EXPECT_EQ(dat.substr(1, 17), "QX_DATABASE v0.5a");
  EXPECT_EQ(dat[23], 0);
  EXPECT_EQ(dat[24], 0);
  p->Type("4");
  ASSERT_TRUE(AtMainMenu(*p));

  // Action words: delete the first, add takes its slot back, a new word saves.
  p->Type("2");
  ASSERT_TRUE(p->WaitFor("ACTION WORD EDITOR:"));
  ASSERT_TRUE(p->WaitFor("hugs everyone"));
  p->Type(kF10);
  ASSERT_TRUE(p->WaitFor("$FF"));
  p->Type(kRight);
  ASSERT_TRUE(p->WaitFor("waves hello"));
  p->Type(kF3);
  ASSERT_TRUE(p->WaitFor("$FF"));
  // Deleting replaced the word by $FF and kept the messages. Adding from the second record
  // therefore returns to the first slot, and cuddle is saved with the messages of hug.
  EXPECT_TRUE(p->Screen().Contains("hugs everyone"));
  p->Type("cuddle\r");
  p->Type(kF2);
  ASSERT_TRUE(AtMainMenu(*p));
  EXPECT_EQ(dir.Read("actwords.cfg"),
            "cuddle\r\nhugs %N\r\nhugs %N\r\nyou hug %N\r\nhugs everyone\r\n"
            "wave\r\nwaves at %N\r\nwaves\r\nyou wave\r\nwaves hello\r\n");

  // Help files: delete the middle entry and save.
  p->Type("3");
  ASSERT_TRUE(p->WaitFor("EXTENDED HELP FILE EDITOR:"));
  ASSERT_TRUE(p->WaitFor("CHAT"));
  p->Type(kRight);
  ASSERT_TRUE(p->WaitFor("GAMES"));
  // No $FF marker here: the entry is taken out at once and RIP moves up into its place.
  p->Type(kF10);
  ASSERT_TRUE(p->WaitFor("RIP"));
  p->Type(kF2);
  ASSERT_TRUE(AtMainMenu(*p));
  EXPECT_EQ(dir.Read("ziqhelp.cfg"), "CHAT\r\nCHAT\r\nRIP\r\nRIP\r\n");

  p->Type("5");
  EXPECT_EQ(p->WaitExit(), 0);
}

// The sysop's terminal of today: a taller window and UTF-8 typing. The screens
// keep to the top 25 rows; what is typed is stored as CP437.
TEST(SetupProgram, Utf8TypingInATallWindow) {
  SetupDirectory dir;
  dir.Write("registry.cfg", "Q1\r\n");
  auto p = StartSetup(dir, {}, {100, 30});
  ASSERT_TRUE(AtMainMenu(*p));
  p->Type("4");
  ASSERT_TRUE(p->WaitFor("Quit to Main Menu"));
  p->Type("2");
  ASSERT_TRUE(p->WaitFor("Registry Question 1:"));
  // The literal is split because a hex escape would swallow the e after it. The euro sign has no
  // CP437 code and becomes a question mark, the delete key takes back the last é, and the up arrow
  // must leave no text.
  p->Type("Gr\xc3\xbc\xc3\x9f" "e caf\xc3\xa9 \xe2\x94\x80 \xe2\x82\xac\xc3\xa9\x7f\x1b[A");
  ASSERT_TRUE(p->WaitFor("Grüße café ─ ?"));
  EXPECT_FALSE(p->Screen().Contains("─ ?é"));
  p->Type("\r");
  p->Type(kF2);
  ASSERT_TRUE(p->WaitFor("Quit to Main Menu"));
  p->Pump(200);
  // ü, ß, é and ─ become the single bytes 81, E1, 82 and C4.
  EXPECT_EQ(dir.Read("registry.cfg"), "Gr\x81\xe1" "e caf\x82 \xc4 ?\r\n");
  for (int row = 26; row <= 30; ++row) EXPECT_EQ(p->Screen().Row(row), "") << row;
  // Column 81 is the first beyond an 80-column screen, so the colour must not spill into the wider
  // window.
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(p->Screen().Cell(81, row).bg, 0) << row;
  p->Type("4");
  ASSERT_TRUE(AtMainMenu(*p));
  p->Type("5");
  EXPECT_EQ(p->WaitExit(), 0);
}

// The registry a door account owns, shared through a link and reset by the
// sysop as root: the doors can still open it afterwards.
TEST(SetupProgram, ARegistryResetKeepsTheSharedFilesOwnerAndLink) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the file to the doors' account needs root";
  SetupDirectory dir;
  std::filesystem::create_directory(dir.File("shared"));
  dir.Write("shared/REGISTRY.DAT", std::string(3790 * 2, 'r'));
  const std::string target = dir.File("shared/REGISTRY.DAT");
  // An owner other than root, so a new file put in place by the program running as root would show
  // up as a changed owner.
  ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(target.c_str(), 0660), 0);
  ASSERT_EQ(symlink("shared/REGISTRY.DAT", dir.File("registry.dat").c_str()), 0);
  auto p = StartSetup(dir);
  ASSERT_TRUE(AtMainMenu(*p));
  p->Type("4");
  ASSERT_TRUE(p->WaitFor("Reset Registries"));
  p->Type("1");
  ASSERT_TRUE(p->WaitFor("Are you sure [y/N]:"));
  p->Type("y");
  ASSERT_TRUE(p->WaitForCount("YES!", 1));
  p->Pump(200);
  EXPECT_EQ(dir.Read("shared/REGISTRY.DAT").size(), 3790u);
  struct stat st {};
  // lstat looks at the link itself and stat at the file behind it. A reset that renamed a new file
  // over the link would leave a regular file here.
  ASSERT_EQ(lstat(dir.File("registry.dat").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("shared")), {}), 1);
  p->Type("4");
  ASSERT_TRUE(AtMainMenu(*p));
  p->Type("5");
  EXPECT_EQ(p->WaitExit(), 0);
}

}  // namespace
}  // namespace ziq::test
