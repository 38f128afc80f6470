/*
 * Holds the RIP helpers to the exact bytes they send. A table of cases gives the cursor, the
 * waiting keys, the call and the expected output; one loop plays each case on a fresh FakeTerminal
 * and also checks the keys left over and that the local screen is untouched. Further tests cover
 * text escaping, the cursor position noted in RipState when a panel opens, and waits for a caller
 * who is gone. The expected bytes are written out in full, so a changed coordinate in a helper
 * needs the same change here.
 */
#include "screens/rip_kit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/commands/fake_caller.h"
#include "tests/support/console_text.h"

namespace ziq {
namespace {

using test::FakeTerminal;
using test::SameCells;

// Every RIPscrip line arrives with CR LF.
std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view l : lines) {
    out.append(l);
    out.append("\r\n");
  }
  return out;
}

// One call and its complete outcome. The call gets a new terminal and a new RipState, so a case
// that closes a panel has to open one first if the noted position matters.
struct RipCase {
  const char* name;
  int cursorRow;                 // where the console cursor stands before the call
  int cursorColumn;
  std::string keys;              // typed before the call
  std::function<void(FakeTerminal&, RipState&)> call;
  std::string sent;              // exactly what the caller receives
  std::string keysLeft;          // what the call must not consume
};

// The first line is a lone form feed. A button carries its label and then the text it sends, such
// as /hlp for Help; the same commands come back in the mouse fields that the MainBarFields case
// expects.
const std::string kMainBar = Lines({
    "\f",
    "!|1K|*|a0B0V|Y000001LD|1B00000200LC030F000B030700000F07000000",
    "!|1U0A08HI740000<><>|1B00000200LC020F000B030700000F07000000|1U067EHM820000<><>",
    "!|1U068CHM900000<><>|1B00000200LC020F00080F0000000F07000000|1U0K0FH86X0000<><>",
    "!|w0302240U00|1B00000201EQ020F00080F0300000F07000000",
    "!|1U0F7K1Y7W0000<>Help<>/hlp`m|1U287K3M7W0000<>Time<>/tim`m",
    "!|1U3W7K6Y7W0000<>Who's Online<>/who`m|1U787KAK7W0000<>Users/Channels<>/lst`m",
    "!|1UAU7KD17W0000<>Whisper<>/whi`m|1UDB7KHB7W0000<>Change Channels<>/chn`m",
    "!|1U0F8I3C8U0000<>Page a User<>/pag`m|1UED8IFU8U0000<>Games<>/gam`m",
    "!|1U3M8I6O8U0000<>Action Words<>/act`m|1U6Y8I918U0000<>Registry<>/reg`m",
    "!|1U9B8IAZ8U0000<>Ignore<>/ign`m|1UB98IE38U0000<>Private Chat<>/cht`m",
    "!|1UG48IHB8U0000<>Quit<>/exi`m|#|#|#",
});

// In RIPscrip 1C copies a screen area and 1P puts it back. The last line names the corner 321S
// that the first one gave, so the area behind the dialog returns when it closes.
const std::string kYesNoDialog = Lines({
    "!|1K|1C321SEG480|1B00000200LC030F000F080700000F07000000|Y00000100",
    "!|1U3H26E43U0000<><>|1B0000020PI8030E000F080100000F07000000",
    "!|1U3J27E12U0000<>Direct this action to a user?<>",
    "!|1B0000020QAQ030F000F080300020D07000000|1U3M328Q3M2H00<>Yes<>y",
    "!|1U8V32DZ3M2600<>No<>n|#|#|#",
    "!|1P321S000",
});

// Kept apart because the cases that open and close panel 3 both expect it; the closing bytes
// follow these.
const std::string kPanel3 = Lines({
    "!|1K|1C0000HP5L0|1B00000200LC030F000F080700000F07000000|Y00000100",
    "!|1U0A05HI5F0000<><>|1B0000020PHS030F000F080000000F07000000|1U0K0EH8460000<><>",
    "!|1B0000020QB6030F000F080300020E07000000|Y03000100",
    "!|1U6O4LAL542500<>More<>`m|w0302240H10|#|#|#",
});

// Pick button labels are padded to 24 characters before colour codes are taken out and escapes
// added: HELP gets 20 blanks, but \LCHELP gets 17, as its code counts for three. A longer label is
// sent whole. The numbers 0 and 9, just outside the eight buttons, send nothing.
std::vector<RipCase> Cases() {
  // Wrapping the expected value in an optional keeps a no apart from the empty answer that a lost
  // caller gives.
  auto yesNo = [](bool expected) {
    return [expected](FakeTerminal& f, RipState&) {
      EXPECT_EQ(RipYesNo(f.term, "Direct this action to a user?"), std::optional<bool>(expected));
    };
  };
  // A question passes over keys it does not accept: from Y, Enter, Tab, x, n, Enter, z it stops at
  // n and leaves Enter and z in the queue.
  return {
      {"PickButtonPadsLabelTo24", 1, 1, "", [](FakeTerminal& f, RipState&) { RipPickButton(f.term, "HELP", 3); },
       Lines({"!|1U5U2XC43C1F00<>3. HELP                    <>3`m"}), ""},
      {"PickButtonOneUsesCapitalM", 1, 1, "", [](FakeTerminal& f, RipState&) { RipPickButton(f.term, "ALICE", 1); },
       Lines({"!|1U5U1TC4281D00<>1. ALICE                   <>1`M"}), ""},
      {"PickButtonEight", 1, 1, "", [](FakeTerminal& f, RipState&) { RipPickButton(f.term, "Z", 8); },
       Lines({"!|1U5U5PC4641K00<>8. Z                       <>8`m"}), ""},
      {"PickButtonLongLabelSentWhole", 1, 1, "",
       [](FakeTerminal& f, RipState&) { RipPickButton(f.term, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 5); },
       Lines({"!|1U5U41C44G1H00<>5. ABCDEFGHIJKLMNOPQRSTUVWXYZ<>5`m"}), ""},
      // A label from outside: nothing in it ends the button's command or the line.
      {"PickButtonEscapesBangBarAndBackslash", 1, 1, "",
       [](FakeTerminal& f, RipState&) { RipPickButton(f.term, "A!B|*\\D", 2); },
       Lines({"!|1U5U2DC42S1E00<>2. A\\!B\\|*\\\\D                 <>2`m"}), ""},
      {"PickButtonLineEndsAndControlBytesBecomeBlanks", 1, 1, "",
       [](FakeTerminal& f, RipState&) { RipPickButton(f.term, "A\rB\nC\x1b[2J\\crD", 4); },
       Lines({"!|1U5U3HC43W1G00<>4. A B C [2J D           <>4`m"}), ""},
      {"PickButtonColourCodesLeftOutAsBefore", 1, 1, "",
       [](FakeTerminal& f, RipState&) { RipPickButton(f.term, "\\LCHELP", 3); },
       Lines({"!|1U5U2XC43C1F00<>3. HELP                 <>3`m"}), ""},
      {"YesNoQuestionEscaped", 1, 1, "y",
       [](FakeTerminal& f, RipState&) { EXPECT_EQ(RipYesNo(f.term, "Sure|*?"), std::optional<bool>(true)); },
       Lines({"!|1K|1C321SEG480|1B00000200LC030F000F080700000F07000000|Y00000100",
              "!|1U3H26E43U0000<><>|1B0000020PI8030E000F080100000F07000000",
              "!|1U3J27E12U0000<>Sure\\|*?<>",
              "!|1B0000020QAQ030F000F080300020D07000000|1U3M328Q3M2H00<>Yes<>y",
              "!|1U8V32DZ3M2600<>No<>n|#|#|#", "!|1P321S000"}),
       ""},
      {"PickButtonNineSendsNothing", 1, 1, "", [](FakeTerminal& f, RipState&) { RipPickButton(f.term, "HELP", 9); },
       "", ""},
      {"PickButtonZeroSendsNothing", 1, 1, "", [](FakeTerminal& f, RipState&) { RipPickButton(f.term, "HELP", 0); },
       "", ""},
      {"ButtonStyleNavigation", 1, 1, "", [](FakeTerminal& f, RipState&) { RipButtonStyle(f.term, 1); },
       Lines({"!|1B00000201EQ030F000F080700020D07000000"}), ""},
      {"ButtonStyleNumbered", 1, 1, "", [](FakeTerminal& f, RipState&) { RipButtonStyle(f.term, 2); },
       Lines({"!|1B0000020QB6030F000F080300020E07000000"}), ""},
      {"ButtonStyleOtherNothing", 1, 1, "", [](FakeTerminal& f, RipState&) { RipButtonStyle(f.term, 3); }, "", ""},
      {"NavPrevious", 1, 1, "", [](FakeTerminal& f, RipState&) { RipNavButton(f.term, "previous"); },
       Lines({"!|1U5U6E7S6Q2800<>Previous<>p`m"}), ""},
      {"NavNext", 1, 1, "", [](FakeTerminal& f, RipState&) { RipNavButton(f.term, "next"); },
       Lines({"!|1U826EA06Q2600<>Next<>n`m"}), ""},
      {"NavQuit", 1, 1, "", [](FakeTerminal& f, RipState&) { RipNavButton(f.term, "quit"); },
       Lines({"!|1UAA6EC36Q2900<>Quit<>q`m|#|#|#"}), ""},
      {"NavWordComparedExactly", 1, 1, "", [](FakeTerminal& f, RipState&) { RipNavButton(f.term, "Quit"); }, "", ""},
      {"ClearPicker", 1, 1, "", [](FakeTerminal& f, RipState&) { RipClearPicker(f.term); },
       Lines({"\x01|1K|S0107|B5P1OC86V"}), ""},
      {"MainBarAnyCase", 1, 1, "", [](FakeTerminal& f, RipState&) { RipMainBar(f.term, "Main"); }, kMainBar, ""},
      {"MainBarOtherScreenNothing", 1, 1, "", [](FakeTerminal& f, RipState&) { RipMainBar(f.term, "help"); }, "",
       ""},
      {"MainBarFields", 1, 1, "", [](FakeTerminal& f, RipState&) { RipMainBarFields(f.term); },
       Lines({"\x01|1K",
              "!|1M000E7J1Y7W1000000/hlp`m|1M01277J3M7W1000000/tim`m|1M023V7J6Y7X1000000/who`m",
              "!|1M03777JAK7W1000000/lst`m|1M04AS7JD27W1000000/whi`m|1M05D97JHB7X1000000/chn`m",
              "!|1M060D8H3B8U1000000/pag`m|1M073K8H6P8U1000000/act`m|1M086X8H918U1000000/reg`m",
              "!|1M09998HAZ8U1000000/ign`m|1M0AB88HE38U1000000/cht`m|1M0BEC8HFV8U1000000/gam`m",
              "!|1M0CG28HHB8U1000000/exi`m|#|#|#"}),
       ""},
      {"OpenPanel1", 3, 1, "", [](FakeTerminal& f, RipState& s) { RipOpenPanel(f.term, s, 1); },
       Lines({"!|1C5H1ECG730",
              "!|1K|1B00000200LC030F000F080700000F07000000|Y00000100|1U5M1JCC6Y0000<><>"}),
       ""},
      {"OpenPanel2", 3, 1, "", [](FakeTerminal& f, RipState& s) { RipOpenPanel(f.term, s, 2); },
       Lines({"!|1C0000HP5L0",
              "!|1K|1B00000200LC030F000F080700000F07000000|W00|Y00000100|1U0A05HI5F0000<><>",
              "!|1B0000020PHS030F000F080000000F07000000|1U500EH8560000<><>",
              "!|1B0000020QB6030F000F080300020E07000000",
              "!|Y03000100|1U0K4L4H542500<>More<>`m|w0N02240M10"}),
       ""},
      {"OpenPanel3", 3, 1, "", [](FakeTerminal& f, RipState& s) { RipOpenPanel(f.term, s, 3); }, kPanel3, ""},
      {"OpenPanelOtherNothing", 3, 1, "", [](FakeTerminal& f, RipState& s) { RipOpenPanel(f.term, s, 4); }, "", ""},
      {"ClosePanel1", 3, 1, "", [](FakeTerminal& f, RipState& s) { RipClosePanel(f.term, s, 1); },
       Lines({"!|1K|1P5H1E000"}), ""},
      {"ClosePanel2RowSeven", 7, 1, "",
       [](FakeTerminal& f, RipState& s) {
         // Panel number 4 sends nothing but still notes the cursor, so row 7 is known to the close
         // and the expected output holds the closing bytes alone.
         RipOpenPanel(f.term, s, 4);
         RipClosePanel(f.term, s, 2);
       },
       Lines({"!|1K|1P0000000|w0302240U10|g0007"}), ""},
      {"ClosePanel2RowTwentyFiveIsS", 25, 1, "",
       [](FakeTerminal& f, RipState& s) {
         // Row 25 is noted as 28, and RIPscrip writes numbers in base 36, where 28 is S; hence
         // g000S.
         RipOpenPanel(f.term, s, 4);
         RipClosePanel(f.term, s, 2);
       },
       Lines({"!|1K|1P0000000|w0302240U10|g000S"}), ""},
      {"ClosePanel2RowTwentyFour", 24, 1, "",
       [](FakeTerminal& f, RipState& s) {
         // Row 24 is noted unchanged and is O in base 36, so it does not share the jump of row 25.
         RipOpenPanel(f.term, s, 4);
         RipClosePanel(f.term, s, 2);
       },
       Lines({"!|1K|1P0000000|w0302240U10|g000O"}), ""},
      {"ClosePanel3ConsumesExactlyOneKey", 2, 1, "\rq\r",
       [](FakeTerminal& f, RipState& s) {
         // Closing this panel shows Continue and takes one key. Of Enter, q, Enter the first is
         // used up, and the other two stay for the next reader.
         RipOpenPanel(f.term, s, 3);
         RipClosePanel(f.term, s, 3);
       },
       kPanel3 + Lines({"!|1K|1U6O4LAL541V00<>Continue<>`m", "!|1K|1P0000000|w0302240U10|g0002"}), "q\r"},
      {"ClosePanelOtherNothing", 3, 1, "", [](FakeTerminal& f, RipState& s) { RipClosePanel(f.term, s, 0); }, "",
       ""},
      {"YesNoIgnoresCapitalYAndEnter", 1, 1, "Y\r\txn\rz", yesNo(false), kYesNoDialog, "\rz"},
      {"YesNoLowerY", 1, 1, "Nqy", yesNo(true), kYesNoDialog, ""},
  };
}

// Reads until no key is waiting, so the keys that the call under test did not take come back in
// their order.
std::string Drain(FakeTerminal& f) {
  std::string left;
  while (KeyPressed(f.term)) left.push_back(static_cast<char>(ReadKey(f.term)));
  return left;
}

TEST(RipKitTest, SendsEachSequenceByteForByte) {
  for (const RipCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    FakeTerminal f;
    // GotoXY takes the column first, while the cases list the row first.
    f.term.console.GotoXY(c.cursorColumn, c.cursorRow);
    // The cells are taken before the call, because RIP sequences are meant for the caller and must
    // not change what the local screen shows.
    ScreenCells before = f.term.console.Cells();
    f.caller.keys = c.keys;
    RipState s;
    c.call(f, s);
    EXPECT_EQ(f.caller.sent, c.sent);
    EXPECT_EQ(Drain(f), c.keysLeft);
    EXPECT_TRUE(SameCells(f.term.console.Cells(), before)) << "RIP output reached the local screen";
  }
}

TEST(RipKitTest, TextParameters) {
  struct Row {
    std::string text, parameter;
  };
  // Backslash, ! and | get a backslash in front, * does not. So \|* becomes \\\|*, the backslash
  // doubled and then the bar escaped. In \ye\Cr\no two codes vanish and the line end code leaves
  // one blank.
  const Row rows[] = {
      {"", ""},
      {"ALICE SMITH", "ALICE SMITH"},
      {"!|*", "\\!\\|*"},
      {"\\", "\\\\"},
      {"A\\x", "A\\\\x"},            // no colour code: the backslash is shown
      {"\\|*", "\\\\\\|*"},
      {"\\ye\\Cr\\no", " "},         // colour codes in any case; the line end a blank
      {"\r\n\x01|\x1b", "   \\| "},
      {"\x80\xfe\x7f", "\x80\xfe\x7f"},  // CP437 characters as they are
  };
  for (const Row& r : rows) {
    EXPECT_EQ(RipTextParameter(r.text), r.parameter) << ::testing::PrintToString(r.text);
  }
}

TEST(RipKitTest, OpenPanelNotesColumnAndRow) {
  FakeTerminal f;
  f.term.console.GotoXY(12, 25);
  RipState s;
  RipOpenPanel(f.term, s, 2);
  EXPECT_EQ(s.savedColumn, 12);
  // The noted row is 28, not the cursor's 25, and it is the row sent when the panel closes.
  EXPECT_EQ(s.savedRow, 28);
}

TEST(RipKitTest, PickerPanelStartsOnAFreshLineOnlyWhenTheCursorIsInside) {
  FakeTerminal f;
  f.term.console.GotoXY(5, 3);
  RipState s;
  RipOpenPanel(f.term, s, 1);
  EXPECT_EQ(f.term.console.WhereX(), 1);
  EXPECT_EQ(f.term.console.WhereY(), 4);
  // The cursor already stands in column 1, so a second opening adds no line.
  RipOpenPanel(f.term, s, 1);
  EXPECT_EQ(f.term.console.WhereY(), 4);
}

TEST(RipKitTest, WaitsEndWhenTheCallerIsGone) {
  FakeTerminal f;
  f.caller.connected = false;
  RipState s;
  // The empty optional is neither yes nor no, so a lost connection can be told from an answer.
  EXPECT_EQ(RipYesNo(f.term, "Sure?"), std::nullopt);
  // Panel 3 waits for a key when it closes. Coming back from this call at all is the check, since
  // no key will arrive.
  RipClosePanel(f.term, s, 3);
  EXPECT_FALSE(WaitCallerKey(f.term).has_value());
}

}  // namespace
}  // namespace ziq
