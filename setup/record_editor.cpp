/*
 * Runs a form over a SlotTable: RunRecordForm draws the current entry, asks for its fields in
 * turn, stores each answer in the table and hands commands to Dispatch. After a command or the
 * last field the entry is drawn afresh, because the current entry or its text may have changed.
 * Edits are made in the table in memory, and "x" returns without calling the form's save.
 */
#include "setup/record_editor.h"

#include "terminal/colour_output.h"

namespace ziq {

// With four entries and current at 2, slots 3 and 4 are copied to 2 and 3, slot 4 keeps its old
// text and count becomes 3. Removing the last entry leaves current one past count, so the caller
// must bring it back into range, as RegistryCommand does.
void SlotTable::RemoveCurrent() {
  if (count == 0) return;
  for (int n = current; n < count; ++n) Slot(n) = Slot(n + 1);
  --count;
}

void StoreResult(SlotTable& table, size_t field, const std::string& result) {
  if (result.size() <= 2) return;
  if (table.count == 0 && field == 0) {
    table.count = 1;
    table.current = 1;
  }
  table.Slot(table.current)[field] = result;
}

namespace {

// A value longer than its field (loaded from a file written by hand) shows
// as much as the field holds; the entry keeps it whole.
void ShowValue(Setup& s, const std::string& value, const FormField& field) {
  const std::string text = value.substr(0, field.maximum);
  ShowField(s, text, FieldWidth(text));
}

// Draws the current entry; returns the row of each field.
std::vector<int> DrawEntry(Setup& s, const RecordForm& form, const SlotTable& table) {
  Console& c = s.term.console;
  const std::vector<std::string>& entry = table.Slot(table.current);
  MainColours(s);
  c.ClearWindow();
  ShowTextKeep(s.term, form.header1);
  ShowTextKeep(s.term, form.header2);
  // Read without a check: a form needs at least one field.
  ShowTextKeep(s.term, form.fields[0].label);
  std::vector<int> rows;
  for (size_t i = 0; i < form.fields.size(); ++i) {
    TitleColours(s);
    ShowValue(s, entry[i], form.fields[i]);
    rows.push_back(c.WhereY());
    if (i + 1 < form.fields.size()) {
      MainColours(s);
      ShowTextKeep(s.term, form.fields[i + 1].label);
    }
  }
  return rows;
}

enum class PassEnd { Redraw, Leave };

PassEnd Dispatch(Setup& s, const RecordForm& form, SlotTable& table, const std::string& r) {
  if (r == "x") return PassEnd::Leave;
  if (r == "s") return form.save(s, table) ? PassEnd::Leave : PassEnd::Redraw;
  if (r == "d") {
    form.remove(table);
  } else if (r == "a") {
    form.add(s, table);
  } else if (r == "p") {
    if (table.current > 1) --table.current;
  } else if (r == "n") {
    if (table.current < table.count) ++table.current;
  }
  return PassEnd::Redraw;
}

bool IsCommand(const std::string& r) {
  return r == "x" || r == "s" || r == "d" || r == "a" || r == "p" || r == "n";
}

}  // namespace

void RunRecordForm(Setup& s, const RecordForm& form, SlotTable& table) {
  Console& c = s.term.console;
  for (;;) {
    std::vector<int> rows = DrawEntry(s, form, table);
    for (size_t i = 0; i < form.fields.size(); ++i) {
      c.GotoXY(1, rows[i]);
      TitleColours(s);
      ShowValue(s, table.Slot(table.current)[i], form.fields[i]);
      std::string r = FieldInput(s, form.fields[i].maximum);
      // Storing can come before the command test because a command letter is too short for
      // StoreResult to keep.
      StoreResult(table, i, r);
      if (IsCommand(r)) {
        if (Dispatch(s, form, table, r) == PassEnd::Leave) return;
        break;
      }
    }
  }
}

}  // namespace ziq
