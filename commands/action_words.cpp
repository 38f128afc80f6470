/*
 * Carries out /ACT, which sends a ready-made message from actwords.cfg to one member or to the
 * whole channel. ActionCommand splits the argument into a word and an optional user name, reads
 * the file record by record with the names filled in, and gives the first match to SendAction.
 * Without a word in RIP mode it runs the picker instead; PickAction then writes a complete command
 * into d.currentLine and calls ActionCommand again. The file is opened anew for each command, and
 * records marked $FF are neither listed nor matched.
 */
#include "commands/action_words.h"

#include "commands/info.h"
#include "commands/picker.h"
#include "conference/enter_leave.h"
#include "conference/main_loop.h"
#include "conference/node_table.h"
#include "conference/spool.h"
#include "host/host_files.h"
#include "screens/rip_kit.h"
#include "terminal/colour_output.h"
#include "terminal/line_input.h"
#include "terminal/text_file.h"

namespace ziq {
namespace {

constexpr std::string_view kHint = "\\cy<type \\lc/ACT LIST\\cy to list action words>\\cr";
constexpr size_t kLineCap = 255;

// One record of ACTWORDS.CFG: five lines in this order.
struct ActionRecord {
  std::string word;
  std::string toUser;
  std::string toAll;
  std::string toLocal;
  std::string generic;
};

// A message of one character counts as left out, just like an empty one.
bool Present(const std::string& message) { return message.size() >= 2; }

ActionRecord ReadActionRecord(TextFile& file, const Door& d, std::string_view memberName) {
  ActionRecord r;
  r.word = TrimSpaces(file.ReadLine());
  // The order must match the lines of the file. All five are read even for a deleted record, so
  // that the next read starts on a record's first line.
  std::string* messages[] = {&r.toUser, &r.toAll, &r.toLocal, &r.generic};
  for (std::string* m : messages) *m = TrimSpaces(ExpandActionText(d, file.ReadLine(), memberName));
  return r;
}

std::string ActionLabel(const Door& d, TextFile& file) {
  ActionRecord r = ReadActionRecord(file, d, "");
  return r.word == "$FF" ? "" : r.word;
}

std::string ReadActionAnswer(Door& d) {
  WaitKeyOrLeave(d);
  return ReadUpperLine(d.term);
}

void ClearPicker(Door& d) { RipClearPicker(d.term); }

// A caller who hangs up at the question sends nothing: he leaves.
void PickAction(Door& d, const std::string& word) {
  Terminal& t = d.term;
  std::optional<bool> directed = RipYesNo(t, "Direct this action to a user?");
  if (!directed) LeaveTeleconference(d);
  if (*directed) {
    std::string name = PickUser(d, true);
    if (name.size() >= 2) {
      d.currentLine = "/act " + word + " " + name;
      ActionCommand(d);
    } else {
      ShowText(t, kHint);
    }
  } else {
    d.currentLine = "/act " + word;
    ActionCommand(d);
  }
  RipMainBarFields(t);
}

constexpr Picker kActionPicker = {"actwords.cfg", "<no action words available>\\cr", ActionLabel,
                                  ReadActionAnswer, ClearPicker, PickAction};

void SendAction(Door& d, const ActionRecord& r, int16_t target) {
  // The directed form needs both a node and a toUser text. Otherwise the generic text goes to the
  // channel, even when a member was named and found.
  if (target != 0 && Present(r.toUser)) {
    SendToNode(d, r.toUser + "\\cr", target);
    if (Present(r.toAll)) BroadcastToChannelExcept(d, r.toAll + "\\cr", target);
    if (Present(r.toLocal)) ShowCallerText(d.term, r.toLocal + "\\cr", 0);
  } else if (Present(r.generic)) {
    BroadcastToChannel(d, r.generic + "\\cr", true, true);
  }
}

}  // namespace

std::string ExpandActionText(const Door& d, std::string_view text, std::string_view memberName) {
  std::string out;
  // Walks the original text only, so a % inside an inserted name is not expanded. "%U waves to %N"
  // with BOB and ALICE gives "BOB waves to ALICE"; a % before any other character, or at the end,
  // stays.
  for (size_t i = 0; i < text.size(); ++i) {
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (text[i] == '%' && (next == 'N' || next == 'n')) {
      out += memberName;
      ++i;
    } else if (text[i] == '%' && (next == 'U' || next == 'u')) {
      out += d.ownName;
      ++i;
    } else {
      out += text[i];
    }
  }
  // The cap applies after the names are in: 250 characters with one %U and a ten-letter name grow
  // to 258 and are cut to 255.
  if (out.size() > kLineCap) out.resize(kLineCap);
  return out;
}

void ActionCommand(Door& d) {
  Terminal& t = d.term;
  std::string argument = TakeCommandArgument(d);
  size_t blank = argument.find(' ');
  // "HUG BOB SMITH" gives the word HUG and the user text "BOB SMITH". Without a blank, substr
  // takes the whole argument as the word.
  std::string word = argument.substr(0, blank);
  std::string userText = blank == std::string::npos ? "" : TrimSpaces(argument.substr(blank));

  std::string memberName = userText;
  int16_t target = 0;
  // With a shorter name target stays 0, so SendAction uses the generic text.
  if (userText.size() >= 2) {
    memberName = CompleteNodeName(d, userText, true);
    target = FindNodeByName(d, memberName, true, true);
  }

  if (word.empty() && d.ripMode) {
    RunPicker(d, kActionPicker);
    return;
  }
  // LIST is taken as the listing request before any record is compared, so a record with that word
  // cannot be sent.
  const bool listMode = word == "LIST";
  if (listMode) ShowText(t, "\\cr\\yeAction Words\\cr============\\cr\\cy");

  TextFile file;
  if (!file.Open("actwords.cfg")) {
    ShowText(t, kActionPicker.noneText);
    return;
  }
  while (!file.Eof()) {
    ActionRecord r = ReadActionRecord(file, d, memberName);
    const bool deleted = r.word == "$FF";
    if (listMode) {
      if (!deleted) ShowText(t, r.word + "\\cr");
    } else if (!word.empty() && !deleted && UpperCase(r.word) == word) {
      SendAction(d, r, target);
      file.Close();
      if (d.ripMode) RipMainBarFields(t);
      return;
    }
  }
  file.Close();
  // Reached without a listing when no record matched, or when no word was given outside RIP mode.
  if (!listMode) ShowText(t, kHint);
}

}  // namespace ziq
