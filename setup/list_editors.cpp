/*
 * Edits the action word list and the help file list of the setup program. Each editor loads its
 * file into a SlotTable and passes it to RunRecordForm, along with the form's fields and its save,
 * delete and add functions. Slots are numbered from 1; count is how many are in use and current is
 * the one being edited. Deleted action words stay in place under a marker, while deleted help
 * entries are taken out of the table.
 */
#include <array>
#include <string>
#include <vector>

#include "host/host_files.h"
#include "setup/record_editor.h"
#include "setup/setup.h"
#include "setup/setup_files.h"
#include "terminal/line_input.h"
#include "terminal/text_file.h"

namespace ziq {
namespace {

constexpr int kActionWordSlots = 75;
constexpr int kHelpFileSlots = 20;
constexpr std::string_view kDeletedWord = "$FF";

// The order here is also the order of the lines in the file and of the strings in a slot. The word
// must stay first, because loading, adding and deleting look at index 0. The number of fields sets
// how many lines LoadActionWords reads for an entry, so adding one changes the file format.
constexpr std::array<FormField, 5> kActionWordFields = {{
    {"\\yeAction Word:\\cr", 30},
    {"\\cr\\cr\\yeMessage to User:\\cr", 80},
    {"\\cr\\cr\\yeMessage to All Users:\\cr", 80},
    {"\\cr\\cr\\yeMessage to Local User:\\cr", 80},
    {"\\cr\\cr\\yeGeneric Message:\\cr", 80},
}};

constexpr std::array<FormField, 2> kHelpFileFields = {{
    {"\\yeHelp Command and Description:\\cr", 40},
    {"\\cr\\cr\\yeFilename:\\cr", 40},
}};

bool SaveActionWords(Setup& s, const SlotTable& table) {
  std::vector<std::string> lines;
  // Marked slots are written like the others, so later entries keep their positions.
  for (int n = 1; n <= table.count; ++n) {
    for (const std::string& field : table.Slot(n)) lines.push_back(field);
  }
  return SaveLines(s, "actwords.cfg", "ACTWORDS.CFG", lines);
}

// A deleted action word keeps its messages and its place in the file; the
// door skips it.
void DeleteActionWord(SlotTable& table) {
  // An empty table has no current entry to mark.
  if (table.count > 0) table.Slot(table.current)[0] = kDeletedWord;
}

// A new action word takes the last deleted slot, else the next free one.
void AddActionWord(Setup& s, SlotTable& table) {
  // Searching from the end means that with slots 3 and 7 deleted, 7 is taken. Only current changes
  // here; the marker and old messages are not cleared by this function.
  for (int n = table.count; n >= 1; --n) {
    if (table.Slot(n)[0] == kDeletedWord) {
      table.current = n;
      return;
    }
  }
  // Checked after the search, so a full table can still reuse a deleted slot.
  if (table.count == table.Capacity()) {
    MessageBox(s, "Maximum of 75 Action Words");
    return;
  }
  ++table.count;
  table.current = table.count;
}

// Five lines an entry; an entry whose word line is empty is overwritten by the
// next one. Returns false when the file holds more entries than the table.
// Lines are kept whole, also those longer than their field: the door reads
// them so, and a save must not cut what the sysop never touched.
bool LoadActionWords(TextFile& file, SlotTable& table) {
  // count is the slot to fill next, one ahead of the entries accepted, hence the subtraction at
  // the end.
  int count = 1;
  bool complete = true;
  while (!file.Eof()) {
    std::vector<std::string> entry;
    for (size_t i = 0; i < kActionWordFields.size(); ++i) entry.push_back(file.ReadLine());
    if (count > table.Capacity()) {
      // With the table full, entries without a word are passed over; only a further one with a
      // word makes the load incomplete.
      if (entry[0].empty()) continue;
      complete = false;
      break;
    }
    table.Slot(count) = entry;
    // For the words "hug", "" and "wave", the empty entry lands in slot 2 and "wave" then replaces
    // it, leaving a final count of 2.
    if (!entry[0].empty()) ++count;
  }
  table.count = count - 1;
  table.current = 1;
  return complete;
}

// Trimming comes before the cut, so surrounding blanks do not use up the 40 characters.
std::string HelpLine(TextFile& file) { return UpperCase(TrimSpaces(file.ReadLine()).substr(0, 40)); }

bool LoadHelpFiles(TextFile& file, SlotTable& table) {
  int count = 1;
  bool complete = true;
  while (!file.Eof()) {
    // Tested before reading, so a file of exactly 20 pairs is complete, while anything left after
    // them is reported. Unlike action words, a pair with an empty topic keeps its slot.
    if (count > table.Capacity()) {
      complete = false;
      break;
    }
    std::string topic = HelpLine(file);
    std::string name = HelpLine(file);
    table.Slot(count) = {topic, name};
    ++count;
  }
  table.count = count - 1;
  table.current = 1;
  return complete;
}

bool SaveHelpFiles(Setup& s, const SlotTable& table) {
  std::vector<std::string> lines;
  for (int n = 1; n <= table.count; ++n) {
    lines.push_back(table.Slot(n)[0]);
    lines.push_back(table.Slot(n)[1]);
  }
  return SaveLines(s, "ziqhelp.cfg", "ZIQHELP.CFG", lines);
}

void DeleteHelpFile(SlotTable& table) {
  table.RemoveCurrent();
  // The order of the two limits matters: if the last entry is removed, the first can set current
  // to 0, and the second brings it back to 1, the lowest slot number.
  if (table.current > table.count) table.current = table.count;
  if (table.current < 1) table.current = 1;
}

void AddHelpFile(Setup& s, SlotTable& table) {
  if (table.count == table.Capacity()) {
    MessageBox(s, "Maximum of 20 Help Files");
    return;
  }
  ++table.count;
  table.current = table.count;
}

}  // namespace

void ActionWordEditor(Setup& s) {
  SlotTable table(kActionWordSlots, kActionWordFields.size());
  CloseWindow(s);
  s.helpTopic = "actionwords";
  TextFile file;
  if (!file.Open("actwords.cfg")) {
    MessageBox(s, "Unable to access ACTWORDS.CFG File");
    return;
  }
  bool complete = LoadActionWords(file, table);
  // Closed before the form runs, because saving from the form writes the same file.
  file.Close();
  if (!complete) MessageBox(s, "\\rdOnly the first 75 action words of \\lrACTWORDS.CFG\\rd are loaded");
  static const RecordForm form = {
      "\\lcACTION WORD EDITOR:  \\lm[F1] Help     [F2] Save  [F3] Add  [F9] Abort\\cr",
      "                     [F10] Delete  [->] Next  [<-] Previous\\cr\\cr",
      kActionWordFields,
      SaveActionWords,
      DeleteActionWord,
      AddActionWord,
  };
  RunRecordForm(s, form, table);
}

void HelpFileEditor(Setup& s) {
  s.helpTopic = "helpfile";
  SlotTable table(kHelpFileSlots, kHelpFileFields.size());
  CloseWindow(s);
  TextFile file;
  if (file.Open("ziqhelp.cfg")) {
    bool complete = LoadHelpFiles(file, table);
    file.Close();
    if (!complete) MessageBox(s, "\\rdOnly the first 20 help files of \\lrZIQHELP.CFG\\rd are loaded");
  } else {
    // A missing help list is created and editing goes on, whereas the action word editor stops
    // when its file cannot be opened.
    CreateIfMissing("ziqhelp.cfg");
  }
  static const RecordForm form = {
      "\\lcEXTENDED HELP FILE EDITOR:  \\lm[F1] Help     [F2] Save  [F3] Add  [F9] Abort\\cr",
      "                            [F10] Delete  [->] Next  [<-] Previous\\cr\\cr",
      kHelpFileFields,
      SaveHelpFiles,
      DeleteHelpFile,
      AddHelpFile,
  };
  RunRecordForm(s, form, table);
}

}  // namespace ziq
