/*
 * Shows the title and the main menu and edits the two poll values kept in QX_ZIQ.CFG. ShowTitle
 * leaves its outer framed window open as a backdrop. MainMenu opens its own window anew on each
 * pass, because MainConfiguration closes that window before it draws. The configuration path reads
 * two lines, passes each through EditPollValue and rewrites the file with ReplaceLines.
 */
#include <charconv>
#include <cstdint>
#include <string>

#include "host/host_files.h"
#include "setup/setup.h"
#include "setup/setup_files.h"
#include "terminal/colour_output.h"
#include "terminal/text_file.h"

namespace ziq {
namespace {

constexpr size_t kPollFieldWidth = 6;
constexpr size_t kPollMaximum = 3;
constexpr int16_t kTitlePauseTicks = 50;

// FieldInput returns keys and typed text in the same string, so a typed "s" counts as a command
// too. No poll value is lost by that, since IsPollValue refuses letters.
bool IsCommandResult(const std::string& r) {
  return r == "s" || r == "a" || r == "x" || r == "d" || r == "n" || r == "p";
}

// Edits one poll value in the field at the cursor. RETURN alone or a command
// key keeps the value as it stands (a note after the number included) when
// the door reads a number from it; a typed value must be a whole number and
// nothing else. Anything else is refused and asked again.
std::string EditPollValue(Setup& s, const std::string& value) {
  ShowField(s, value, kPollFieldWidth);
  for (;;) {
    std::string r = FieldInput(s, kPollMaximum);
    const bool kept = r.empty() || IsCommandResult(r);
    if (kept && PollSettingValue(value)) return value;
    if (!kept && IsPollValue(r)) return r;
    MessageBox(s, "\\rdERROR: \\lrPoll values must be whole numbers");
    RedrawField(s);
  }
}

}  // namespace

bool IsPollValue(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return false;
  }
  int32_t value = 0;
  // from_chars stops at the first character that is not a digit, so the loop above has to vouch
  // for the whole text. 32768 still fits the 32-bit value and fails the range test; 99999999999 is
  // caught by the error code.
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && value >= INT16_MIN && value <= INT16_MAX;
}

void ShowTitle(Setup& s) {
  Console& c = s.term.console;
  c.ClearScreen();
  MainColours(s);
  OpenWindow(s, 1, 1, 79, 22);
  c.ClearWindow();
  TitleColours(s);
  OpenWindow(s, 20, 7, 60, 10);
  c.ClearWindow();
  ShowTextKeep(s.term, "\\wh            ZIQ-SETUP v1.0\\cr");
  DelayTicks(s.term, kTitlePauseTicks);
  CloseWindow(s);
}

void MainMenu(Setup& s) {
  for (;;) {
    MenuColours(s);
    OpenWindow(s, 20, 5, 60, 15);
    s.term.console.ClearWindow();
    ShowText(s.term, "\\cr\\cy[\\wh1\\cy] \\lcMain Configuration\\cr");
    ShowText(s.term, "\\cy[\\wh2\\cy] \\lcAction Word Editor\\cr");
    ShowText(s.term, "\\cy[\\wh3\\cy] \\lcHelp File Configuration\\cr");
    ShowText(s.term, "\\cy[\\wh4\\cy] \\lcRegistry Configuration\\cr");
    ShowText(s.term, "\\cy[\\gy5\\cy] \\lcExit to DOS\\cr\\cr");
    switch (MenuCommand(s, '5')) {
      case '1': MainConfiguration(s); break;
      case '2': ActionWordEditor(s); break;
      case '3': HelpFileEditor(s); break;
      case '4': RegistryMenu(s); break;
      // MenuCommand lets through only '1' to '5', so this is item 5.
      default: return;
    }
  }
}

void MainConfiguration(Setup& s) {
  CloseWindow(s);
  std::string name = s.configPrefix + "qx_ziq.cfg";
  TextFile file;
  if (!file.Open(name)) {
    MessageBox(s, "\\rdERROR: Unable to access \\lrQX_ZIQ.CFG");
    return;
  }
  std::string mainPoll = TrimSpaces(file.ReadLine());
  std::string chatPoll = TrimSpaces(file.ReadLine());
  file.Close();

  s.helpTopic = "mainpoll";
  MainColours(s);
  ShowTextKeep(s.term, "\\whZIQSETUP Main Configuration (QX_ZIQ.CFG file) - Press F1 for HELP\\cr\\cr");
  ShowTextKeep(s.term, "\\yeMAINPOLL: ");
  mainPoll = EditPollValue(s, mainPoll);

  s.helpTopic = "chatpoll";
  MainColours(s);
  ShowTextKeep(s.term, "\\cr\\yeCHATPOLL: ");
  chatPoll = EditPollValue(s, chatPoll);

  // Written even when both values were kept; the new file holds these two lines and nothing else.
  if (!ReplaceLines(name, {mainPoll, chatPoll})) {
    MessageBox(s, "\\rdERROR: Unable to write to \\lrQX_ZIQ.CFG");
  }
}

}  // namespace ziq
