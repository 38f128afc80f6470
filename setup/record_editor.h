// The record editor shared by the list editors: the list file is loaded into a
// fixed table of slots, one entry is shown at a time as a form of highlighted
// fields, and the function and arrow keys move through the list.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "setup/setup.h"

namespace ziq {

struct FormField {
  std::string_view label;  // ends with a line end, so the field starts in column 1
  size_t maximum;
};

// Slots 1..capacity; entries 1..count belong to the list. A slot keeps its
// text until it is overwritten, also when it falls out of the list.
struct SlotTable {
  SlotTable(size_t capacity, size_t fieldCount)
      : slots(capacity, std::vector<std::string>(fieldCount)) {}
  int Capacity() const { return static_cast<int>(slots.size()); }
  std::vector<std::string>& Slot(int n) { return slots[static_cast<size_t>(n - 1)]; }
  const std::vector<std::string>& Slot(int n) const { return slots[static_cast<size_t>(n - 1)]; }
  // Entry n's slot moves to n - 1 for every entry after current; count drops by one.
  void RemoveCurrent();

  std::vector<std::vector<std::string>> slots;
  int count = 0;
  int current = 1;
};

struct RecordForm {
  std::string_view header1, header2;
  std::span<const FormField> fields;
  // The editor's own commands. save answers false when the file was not
  // written (the sysop has been told); editing then goes on.
  bool (*save)(Setup&, const SlotTable&);
  void (*remove)(SlotTable&);
  void (*add)(Setup&, SlotTable&);
};

// The rule of three characters: only a result longer than 2 characters
// replaces a value, so command letters and stray keys never become text.
// Text stored in the first field of an empty list makes it the first entry.
void StoreResult(SlotTable& table, size_t field, const std::string& result);

// Runs the form until the sysop saves (and the file was written) or aborts.
void RunRecordForm(Setup& s, const RecordForm& form, SlotTable& table);

}  // namespace ziq
