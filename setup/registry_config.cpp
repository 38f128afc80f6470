/*
 * Offers the registry menu, a reset of REGISTRY.DAT and one list editor that serves both the
 * questions and the icons, told apart by a RegistryEditorTexts constant. The editor loads the file
 * into a SlotTable, then loops: draw the current entry, read a line, store it, apply it as a
 * command. The routines share one window by agreement: RegistryMenu expects the menu window to be
 * open already, and whatever it calls must leave such a window open on return.
 */
#include <string>
#include <vector>

#include "host/host_files.h"
#include "host/registry_records.h"
#include "setup/record_editor.h"
#include "setup/setup.h"
#include "setup/setup_files.h"
#include "terminal/colour_output.h"
#include "terminal/file_names.h"
#include "terminal/text_file.h"

namespace ziq {
namespace {

// The limit and truncation texts below spell out this 15 and have to change along with it.
constexpr int kRegistrySlots = 15;
constexpr size_t kRegistryLineMaximum = 250;

// The two constants below fill this by position. All members have the same type, so a changed
// order would still compile and show the wrong texts.
struct RegistryEditorTexts {
  std::string_view file;
  std::string_view shownFile;
  std::string_view topic;
  std::string_view header1;
  std::string_view prompt;
  std::string_view limit;
  std::string_view truncated;
};

constexpr std::string_view kRegistryHeader2 =
    "                     [F10] Delete  [->] Next  [<-] Previous\\cr\\cr";

constexpr RegistryEditorTexts kQuestionTexts = {
    "registry.cfg",
    "REGISTRY.CFG",
    "registrytmp",
    "\\lcREGISTRY EDITOR:     \\lm[F1] Help     [F2] Save  [F3] Add  [F9] Abort\\cr",
    "\\yeRegistry Question ",
    "Maximum of 15 Registry Questions",
    "\\rdOnly the first 15 registry questions of \\lrREGISTRY.CFG\\rd are loaded",
};

constexpr RegistryEditorTexts kIconTexts = {
    "icons.cfg",
    "ICONS.CFG",
    "registryicon",
    "\\lcREGISTRY ICON EDITOR:\\lm[F1] Help     [F2] Save  [F3] Add  [F9] Abort\\cr",
    "\\yeIcon Filename: ",
    "Maximum of 15 ICONS",
    "\\rdOnly the first 15 icons of \\lrICONS.CFG\\rd are loaded",
};

void OpenMenuWindow(Setup& s) {
  MenuColours(s);
  OpenWindow(s, 20, 5, 60, 15);
  s.term.console.ClearWindow();
}

// Non-blank lines, one an entry. Returns false when there are more than the table holds.
bool LoadRegistryLines(TextFile& file, SlotTable& table) {
  int count = 0;
  bool complete = true;
  while (!file.Eof()) {
    // A longer line is cut to 250 characters here, and a later save writes the cut text.
    std::string line = file.ReadLine().substr(0, kRegistryLineMaximum);
    if (line.empty()) continue;
    // Tested only after another non-empty line has been read, so 15 entries followed by empty
    // lines still count as complete.
    if (count == table.Capacity()) {
      complete = false;
      break;
    }
    table.Slot(++count)[0] = line;
  }
  table.count = count;
  table.current = 1;
  return complete;
}

// An entry whose text is empty becomes an empty line, which the next load skips.
bool SaveRegistryLines(Setup& s, const RegistryEditorTexts& texts, const SlotTable& table) {
  std::vector<std::string> lines;
  for (int n = 1; n <= table.count; ++n) lines.push_back(table.Slot(n)[0]);
  return SaveLines(s, std::string(texts.file), texts.shownFile, lines);
}

// Applies a command letter; answers true when the editor is to be left.
bool RegistryCommand(Setup& s, const RegistryEditorTexts& texts, SlotTable& table,
                     const std::string& r) {
  if (r == "x") return true;
  if (r == "n") ++table.current;
  if (r == "p") --table.current;
  if (r == "a") {
    if (table.count == table.Capacity()) {
      MessageBox(s, texts.limit);
    } else {
      // The slot is not cleared, so after a deletion the new entry can start with text that had
      // fallen out of the list.
      ++table.count;
      table.current = table.count;
    }
  }
  if (r == "d") table.RemoveCurrent();
  // Moving past either end wraps round to the other.
  if (table.current > table.count) table.current = 1;
  // With three entries, "p" from 1 gives 0 and then 3, while "n" from 3 gives 4 and then 1. An
  // empty list rests on slot 1, because Slot subtracts one from its argument and has no slot 0.
  if (table.current < 1) table.current = table.count > 0 ? table.count : 1;
  // A failed save answers false, so the editor stays open with its entries.
  return r == "s" && SaveRegistryLines(s, texts, table);
}

void RegistryListEditor(Setup& s, const RegistryEditorTexts& texts) {
  Console& c = s.term.console;
  CloseWindow(s);
  MainColours(s);
  c.ClearWindow();
  ShowTextKeep(s.term, texts.header1);
  ShowTextKeep(s.term, kRegistryHeader2);
  SlotTable table(kRegistrySlots, 1);
  s.helpTopic = std::string(texts.topic);
  TextFile file;
  if (file.Open(std::string(texts.file))) {
    bool complete = LoadRegistryLines(file, table);
    file.Close();
    // A save replaces the whole file with the loaded entries, so those past the fifteenth would be
    // gone; the message comes before any editing.
    if (!complete) MessageBox(s, texts.truncated);
  } else {
    CreateIfMissing(std::string(texts.file));
  }
  MenuColours(s);
  OpenWindow(s, 2, 6, 78, 12);
  for (;;) {
    MenuColours(s);
    c.ClearWindow();
    ShowTextKeep(s.term, texts.prompt);
    c.Write(std::to_string(table.current));
    ShowTextKeep(s.term, ": \\wh\\cr");
    TitleColours(s);
    const std::string& value = table.Slot(table.current)[0];
    ShowField(s, value, FieldWidth(value));
    std::string r = TrimSpaces(FieldInput(s, kRegistryLineMaximum));
    // RETURN alone gives an empty string: nothing is stored, no command applies and the same entry
    // is drawn again.
    StoreResult(table, 0, r);
    if (RegistryCommand(s, texts, table, r)) break;
  }
  CloseWindow(s);
  // RegistryMenu draws into the current window without opening one, so the menu window closed at
  // the start has to be back before returning.
  OpenMenuWindow(s);
}

}  // namespace

void RegistryMenu(Setup& s) {
  for (;;) {
    MenuColours(s);
    s.term.console.ClearWindow();
    ShowText(s.term, "\\cr\\cy[\\wh1\\cy] \\lcReset Registries\\cr");
    ShowText(s.term, "\\cy[\\wh2\\cy] \\lcEdit Registry Questions\\cr");
    ShowText(s.term, "\\cy[\\wh3\\cy] \\lcEdit Registry Icons\\cr");
    ShowText(s.term, "\\cy[\\wh4\\cy] \\lcQuit to Main Menu\\cr\\cr");
    switch (MenuCommand(s, '4')) {
      case '1': ResetRegistries(s); break;
      case '2': RegistryQuestionEditor(s); break;
      case '3': RegistryIconEditor(s); break;
      default: CloseWindow(s); return;
    }
  }
}

void ResetRegistries(Setup& s) {
  Console& c = s.term.console;
  FieldColours(s);
  OpenWindow(s, 15, 6, 65, 12);
  c.ClearWindow();
  ShowTextKeep(s.term, "\\rdRESET REGISTRIES\\ye\\cr");
  c.Write("Are you sure [y/N]: ");
  uint8_t key = NextKey(s);
  // Any other key, RETURN included, means no.
  if (key != 'y' && key != 'Y') {
    c.Write("NOPE!");
    CloseWindow(s);
    return;
  }
  c.Write("YES!");
  c.LineEnd();
  c.Write("Resetting....");
  c.LineEnd();
  const RegistryHeader header = EmptyRegistryHeader();
  // The new content is the header's bytes alone; no record is carried over.
  std::string content(header.bytes.begin(), header.bytes.end());
  bool written = ReplaceFileAtomically(FindFileNoCase("registry.dat"), content);
  // Closing first also frees a place on the window stack. With ShowTitle's frame, the menu and
  // this box open, all three places are taken, and a message box opened now would not have its
  // background saved.
  CloseWindow(s);
  // The reset window closes at once; the failure stays on screen until RETURN.
  if (!written) MessageBox(s, "\\rdERROR: Unable to reset \\lrREGISTRY.DAT");
}

void RegistryQuestionEditor(Setup& s) { RegistryListEditor(s, kQuestionTexts); }
void RegistryIconEditor(Setup& s) { RegistryListEditor(s, kIconTexts); }

}  // namespace ziq
