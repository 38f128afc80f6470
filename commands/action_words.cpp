#include "commands/action_words.h"

#include <charconv>
#include <vector>

#include "commands/info.h"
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
constexpr size_t kPageSize = 8;
constexpr size_t kPickerLabelCap = 30;
constexpr size_t kLineCap = 255;

// One record of ACTWORDS.CFG: five lines in this order.
struct ActionRecord {
  std::string word;
  std::string toUser;
  std::string toAll;
  std::string toLocal;
  std::string generic;
};

bool Present(const std::string& message) { return message.size() >= 2; }

ActionRecord ReadActionRecord(TextFile& file, const Door& d, std::string_view memberName) {
  ActionRecord r;
  r.word = TrimSpaces(file.ReadLine());
  std::string* messages[] = {&r.toUser, &r.toAll, &r.toLocal, &r.generic};
  for (std::string* m : messages) *m = TrimSpaces(ExpandActionText(d, file.ReadLine(), memberName));
  return r;
}

// The answer of a picker as a button number, 0 when it is none.
size_t ButtonNumber(std::string_view answer) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), value);
  if (ec != std::errc() || end != answer.data() + answer.size()) return 0;
  return value;
}

enum class PickerResult { Done, NextPage };

PickerResult RunPicker(Door& d, TextFile& file, const std::vector<std::string>& page) {
  Terminal& t = d.term;
  RipButtonStyle(t, 1);
  if (page.size() == kPageSize) RipNavButton(t, "next");
  RipNavButton(t, "quit");
  RipButtonStyle(t, 2);
  for (;;) {
    WaitKeyOrLeave(d);
    std::string answer = ReadUpperLine(t);
    if (answer == "Q") {
      RipClosePanel(t, d.rip, 1);
      RipMainBarFields(t);
      if (file.IsOpen()) file.Close();
      return PickerResult::Done;
    }
    if (answer == "N" && page.size() == kPageSize) {
      RipClearPicker(t);
      return PickerResult::NextPage;
    }
    size_t n = ButtonNumber(answer);
    if (n >= 1 && n <= page.size()) {
      RipClosePanel(t, d.rip, 1);
      const std::string word = page[n - 1];
      if (file.IsOpen()) file.Close();
      if (RipYesNo(t, "Direct this action to a user?")) {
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
      return PickerResult::Done;
    }
  }
}

void SendAction(Door& d, const ActionRecord& r, int16_t target) {
  if (target != 0 && Present(r.toUser)) {
    SendToNode(d, r.toUser + "\\cr", target);
    if (Present(r.toAll)) BroadcastToChannelExcept(d, r.toAll + "\\cr", target);
    if (Present(r.toLocal)) ShowText(d.term, r.toLocal + "\\cr");
  } else if (Present(r.generic)) {
    BroadcastToChannel(d, r.generic + "\\cr", true, true);
  }
}

}  // namespace

void WaitKeyOrLeave(Door& d) {
  while (!KeyPressed(d.term)) {
    if (!CallerConnected(d.term)) LeaveTeleconference(d);
    IdleSlice(d.term);
  }
}

std::string ExpandActionText(const Door& d, std::string_view text, std::string_view memberName) {
  std::string out;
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
  if (out.size() > kLineCap) out.resize(kLineCap);
  return out;
}

void ActionCommand(Door& d) {
  Terminal& t = d.term;
  std::string argument = TakeCommandArgument(d);
  size_t blank = argument.find(' ');
  std::string word = argument.substr(0, blank);
  std::string userText = blank == std::string::npos ? "" : TrimSpaces(argument.substr(blank));

  std::string memberName = userText;
  int16_t target = 0;
  if (userText.size() >= 2) {
    memberName = CompleteNodeName(d, userText, true);
    target = FindNodeByName(d, memberName, true, true);
  }

  const bool listMode = word == "LIST";
  const bool pickerMode = word.empty() && d.ripMode;
  if (pickerMode) {
    RipOpenPanel(t, d.rip, 1);
    RipButtonStyle(t, 2);
  }
  if (listMode) ShowText(t, "\\cr\\yeAction Words\\cr============\\cr\\cy");

  TextFile file;
  if (!file.Open("actwords.cfg")) {
    if (pickerMode) {
      RipClosePanel(t, d.rip, 1);
      RipMainBarFields(t);
    }
    ShowText(t, "<no action words available>\\cr");
    return;
  }

  std::vector<std::string> page;
  bool testEnd = true;
  while (!testEnd || !file.Eof()) {
    testEnd = true;
    ActionRecord r = ReadActionRecord(file, d, memberName);
    const bool deleted = r.word == "$FF";
    if (pickerMode) {
      if (r.word.size() < 2 || deleted) continue;
      page.push_back(r.word.substr(0, kPickerLabelCap));
      RipPickButton(t, page.back(), static_cast<int>(page.size()));
      if (page.size() < kPageSize) continue;
      if (RunPicker(d, file, page) == PickerResult::Done) return;
      page.clear();
      testEnd = false;
    } else if (listMode) {
      if (!deleted) ShowText(t, r.word + "\\cr");
    } else if (!word.empty() && !deleted && UpperCase(r.word) == word) {
      SendAction(d, r, target);
      file.Close();
      if (d.ripMode) RipMainBarFields(t);
      return;
    }
  }
  file.Close();
  if (pickerMode) {
    RunPicker(d, file, page);
  } else if (!listMode) {
    ShowText(t, kHint);
  }
}

}  // namespace ziq
