/*
 * Keeps the caller's list of ignored names and tests lines against it. IgnoreCommand chooses
 * between add, remove and show by the first character of its argument, and falls back to a prompt
 * when none fits. The prompt checks whether the name is already listed, builds a signed command
 * line and calls IgnoreCommand again, so both ways end in AddEntry or RemoveEntry.
 */
#include "commands/ignore.h"

#include <algorithm>
#include <string>

#include "commands/info.h"
#include "conference/main_loop.h"
#include "conference/node_table.h"
#include "terminal/colour_output.h"
#include "terminal/line_input.h"

namespace ziq {
namespace {

constexpr size_t kEntryCap = 20;
// Where the sender's name begins in the lines the door builds: after a
// three-character colour code.
constexpr size_t kNameField = 3;

constexpr std::string_view kInvalidName = "\\cr\\lc-\\cy-\\dg-\\lrInvalid Name\\dg-\\cy-\\lc-\\cr";
constexpr std::string_view kCleared = "\\cr\\lc-\\cy-\\dg-\\whIGNOR list cleared\\dg-\\cy-\\lc-\\cr";

void AddEntry(Door& d, std::string_view nameText) {
  if (d.ignoreList.size() >= kIgnoreLimit) {
    ShowText(d.term, "\\cr\\lc-\\cy-\\dg-\\lrYou can only ignore up to 10 users\\dg-\\cy-\\lc-\\cr");
    return;
  }
  std::string name = CompleteNodeName(d, nameText, false);
  if (name == kNodeNotFound) {
    ShowText(d.term, kInvalidName);
    return;
  }
  d.ignoreList.push_back(name.substr(0, kEntryCap));
  ShowText(d.term, "\\cr\\lc-\\cy-\\dg-\\ye" + name + "\\wh is now IGNORED\\dg-\\cy-\\lc-\\cr");
}

void RemoveEntry(Door& d, const std::string& nameText) {
  if (nameText == "ALL") {
    d.ignoreList.clear();
    ShowText(d.term, kCleared);
    return;
  }
  // The list itself is searched, without the node table, so a user who has gone offline can still
  // be removed; the text must equal the entry in full.
  auto entry = std::find(d.ignoreList.begin(), d.ignoreList.end(), nameText);
  if (entry == d.ignoreList.end()) {
    ShowText(d.term, kInvalidName);
    return;
  }
  d.ignoreList.erase(entry);
  ShowText(d.term, "\\cr\\lc-\\cy-\\dg-\\ye" + nameText + "\\wh is now UN-IGNORED\\dg-\\cy-\\lc-\\cr");
}

void ShowIgnoreList(Door& d) {
  ShowText(d.term, "\\cr\\yeYou are currently IGNORING:\\cr");
  for (const std::string& entry : d.ignoreList) ShowText(d.term, "  \\lm" + entry + "\\cr");
  ShowText(d.term, "\\cr");
}

// The prompt's answer toggles the named user in or out of the list.
void PromptAndToggle(Door& d) {
  for (;;) {
    ShowText(d.term, " \\cyIGNORE/UN-IGNORE WHO [\\ye?\\cy - List, \\yeX\\cy - Abort]: ");
    std::string answer = UpperCase(d.ripMode ? PickUser(d, true) : ReadInputLine(d, 30, false));
    d.currentLine = kNoCommand;
    if (answer == "?") {
      ShowWhoList(d, false);
      continue;
    }
    if (answer == "X") return;
    if (answer == "-ALL") {
      d.ignoreList.clear();
      ShowText(d.term, kCleared);
      return;
    }
    std::string name = CompleteNodeName(d, answer, false);
    if (name == kNodeNotFound) {
      ShowText(d.term, kInvalidName);
      return;
    }
    bool listed = std::find(d.ignoreList.begin(), d.ignoreList.end(), name) != d.ignoreList.end();
    // A listed BOB gives "/ign -BOB", an unlisted one "/ign +BOB"; IgnoreCommand then takes the
    // argument from currentLine as if it had been typed.
    d.currentLine = (listed ? "/ign -" : "/ign +") + name;
    IgnoreCommand(d);
    return;
  }
}

}  // namespace

void IgnoreCommand(Door& d) {
  std::string argument = TakeCommandArgument(d);
  // A sign needs at least one character after it; a lone + or - goes to the prompt.
  if (argument.size() >= 2 && argument[0] == '+') {
    AddEntry(d, std::string_view(argument).substr(1));
  } else if (argument.size() >= 2 && argument[0] == '-') {
    RemoveEntry(d, argument.substr(1));
  } else if (!argument.empty() && argument[0] == 'L') {
    ShowIgnoreList(d);
  } else {
    PromptAndToggle(d);
  }
}

bool IsIgnoredLine(const Door& d, std::string_view line) {
  for (const std::string& entry : d.ignoreList) {
    // With the entry BOB, the line "\lcBOB: hi" matches at characters 4 to 6. The length test must
    // come first, since substr throws when its start lies past the end of the line.
    if (line.size() >= kNameField + entry.size() && line.substr(kNameField, entry.size()) == entry) {
      return true;
    }
  }
  return false;
}

}  // namespace ziq
