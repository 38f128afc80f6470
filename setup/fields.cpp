/*
 * Shows the setup program's help boxes and runs its input fields. ShowField draws a field and
 * remembers its text, width and position in Setup; FieldInput then collects keys until Enter or a
 * command key ends the field. F1 opens the box for the current helpTopic and then has RedrawField
 * paint the field from what was remembered, so ShowField must run before FieldInput.
 */
#include <array>
#include <initializer_list>

#include "setup/setup.h"
#include "terminal/colour_output.h"
#include "terminal/line_input.h"

namespace ziq {
namespace {

// bottom is the lower edge of the box, whose top stays at row 3, so a longer text needs a larger
// value. lines refers to its strings without owning them; they last because the table in HelpTexts
// is static.
struct HelpText {
  std::string_view topic;
  int bottom;
  std::initializer_list<std::string_view> lines;
};

const std::array<HelpText, 6>& HelpTexts() {
  static const std::array<HelpText, 6> texts = {{
      {"mainpoll", 12,
       {"\\yeMAINPOLL - \\whThis option determines the delay between disk\\cr",
        "reads and writes while the user is in the main teleconference.\\cr",
        "Share violations can occur if this number is set too low.\\cr",
        "Consult the QX_ZIQ.DOC file for recommended polling rates.\\cr\\cr<any key>"}},
      {"chatpoll", 12,
       {"\\yeCHATPOLL - \\whThis option determines the delay between disk\\cr",
        "reads and writes while the user is in private key by key chat.\\cr",
        "Share violations, double or missing characters can occur if\\cr",
        "CHATPOLL is set to high.  Consult the QX_ZIQ.DOC file for\\cr",
        "recommended polling rates.\\cr\\cr<any key>"}},
      {"registrytmp", 10,
       {"\\yeREGISTRY - \\whYou can define up to 15 registry questions.  \\cr",
        "These questions are stored in an ASCII text file called\\cr",
        "REGISTRY.CFG.\\cr\\cr<any key>"}},
      // One row more than the other small boxes: its five lines, the blank
      // line and "<any key>" would otherwise scroll its heading away.
      {"registryicon", 11,
       {"\\yeREGISTRY ICONS- \\whYou can define up to 15 ICONS.  \\cr",
        "Users can select one of these ICONS to attach to their\\cr",
        "registry.  Only enter the FILENAME of the icon, do not\\cr",
        "enter the .ICN extension!  The ICON filenames are stored\\cr",
        "in the ICONS.CFG file.\\cr\\cr<any key>"}},
      {"actionwords", 15,
       {"\\yeACTION WORDS - \\whThere are two types of action words, Generic\\cr",
        "and Intelligent.  An action word can be both Generic and\\cr",
        "Intelligent, or just Generic.  To create a Generic action\\cr",
        "word, only the ACTION WORD and GENERIC MESSAGE fields need\\cr",
        "to be configured.  All other fields should be BLANK.  For\\cr",
        "detailed help on action word configuration and the use of\\cr",
        "action words please consult the QX_ZIQ.DOC file.\\cr",
        "\\cr\\cr<any key>"}},
      {"helpfile", 15,
       {"\\yeHELP FILES\\wh - You can create up to 20 external help files\\cr",
        "to make ZIQ as user-friendly as possible.  When entering\\cr",
        "the file name, DO NOT include the file extension.  The\\cr",
        "help system only supports two files.  FILENAME.RIP and\\cr",
        "FILENAME.TXT.  Becuase the user interfaces are so different\\cr",
        "between RIP and ASCII/ANSI callers two modes of help files\\cr",
        "are available to users (.TXT,.RIP)  Please consult the\\cr",
        "QX_ZIQ.DOC file for more detailed information.\\cr",
        "\\cr\\cr<any key>"}},
  }};
  return texts;
}

// Scan codes of the keys that end a field with a command letter.
char CommandLetter(uint8_t scan) {
  switch (scan) {
    case 60: return 's';  // F2
    case 61: return 'a';  // F3
    case 67: return 'x';  // F9
    case 68: return 'd';  // F10
    case 77: return 'n';  // right arrow
    case 75: return 'p';  // left arrow
    // Zero means the key is no command. F1 also ends up here if passed in, which is why FieldInput
    // tests for it first.
    default: return 0;
  }
}

constexpr uint8_t kF1 = 59;
constexpr uint8_t kEnter = 13, kBackspace = 8;

}  // namespace

void ShowHelp(Setup& s, std::string_view topic) {
  Console& c = s.term.console;
  // The position is kept so that the cursor can return to the field once the box is closed.
  int column = c.WhereX(), row = c.WhereY();
  for (const HelpText& help : HelpTexts()) {
    // The topic must match exactly. An unknown one opens no box and waits for no key.
    if (help.topic != topic) continue;
    TitleColours(s);
    OpenWindow(s, 8, 3, 72, help.bottom);
    c.ClearWindow();
    for (std::string_view line : help.lines) ShowTextKeep(s.term, line);
    // Any key closes the box; a function or arrow key is taken whole, so its
    // second code does not land in the field as a character.
    if (NextKey(s) == 0) NextKey(s);
    CloseWindow(s);
  }
  c.GotoXY(column, row);
}

void ShowField(Setup& s, std::string_view text, size_t width) {
  Console& c = s.term.console;
  // The cursor position is recorded before writing, because it marks the start of the field for
  // the return below and for RedrawField.
  s.field = RememberedField{std::string(text), width, c.WhereX(), c.WhereY()};
  FieldColours(s);
  // Blanks fill the rest of the width in the field's colours: "abc" in a field of 10 is followed
  // by seven.
  c.Write(PadRight(text, width, ' '));
  // Back to the first column, so that typing overwrites the text shown.
  c.GotoXY(s.field.column, s.field.row);
}

void RedrawField(Setup& s) {
  Console& c = s.term.console;
  FieldColours(s);
  c.GotoXY(s.field.column, s.field.row);
  c.Write(PadRight(s.field.text, s.field.width, ' '));
  c.GotoXY(s.field.column, s.field.row);
}

std::string FieldInput(Setup& s, size_t maximum) {
  Console& c = s.term.console;
  // Starts empty rather than with the text on show, so typing replaces the old value. Enter alone
  // returns an empty string, and its meaning is left to the calling code.
  std::string typed;
  for (;;) {
    uint8_t key = NextKey(s);
    if (key == 0) {
      // An extended key: its second code says which. Keys without a meaning
      // here are ignored rather than typed as a NUL character.
      uint8_t scan = NextKey(s);
      if (scan == kF1) {
        ShowHelp(s, s.helpTopic);
        RedrawField(s);
      } else if (char letter = CommandLetter(scan); letter != 0) {
        // Text typed so far is dropped: "abc" followed by F10 returns just "d".
        return std::string(1, letter);
      }
    } else if (key == kEnter) {
      c.LineEnd();
      return typed;
    } else if (key == kBackspace) {
      // With nothing typed the key does nothing, which keeps the cursor from moving left out of
      // the field.
      if (!typed.empty()) {
        typed.pop_back();
        BackspaceEcho(s.term);
      }
    } else if (!NeverTyped(key) && typed.size() < maximum) {
      c.WriteChar(key);
      typed.push_back(static_cast<char>(key));
    }
  }
}

// An empty text still gets one column, so the field remains visible.
size_t FieldWidth(std::string_view text) { return text.empty() ? 1 : text.size(); }

}  // namespace ziq
