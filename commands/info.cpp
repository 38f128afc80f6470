/*
 * Shows who is where and how much time is left, and turns what a caller types or picks into a
 * user's name. Both node listings go through ShowNodeListing, which holds the table lock and hands
 * each record to a callback that decides whether to print it. Other commands call ResolveTarget,
 * which takes the name from currentLine or asks through AskTarget; that in turn uses PickUser in
 * RIP mode and a typed line otherwise. The views reset currentLine to kNoCommand when they finish.
 */
#include "commands/info.h"

#include <vector>

#include "conference/enter_leave.h"
#include "conference/main_loop.h"
#include "conference/node_table.h"
#include "screens/rip_kit.h"
#include "terminal/colour_output.h"
#include "terminal/line_input.h"

namespace ziq {
namespace {

constexpr size_t kPickerPage = 8;
constexpr size_t kPickerNameLength = 20;

// "Node N: name" padded so that the status or channel column lines up; the
// colour codes count as characters, a longer line stays as it is.
std::string NodeLine(const Door& d, int16_t n, const std::string& name) {
  // For node 3 and BOB the string has 20 characters, 9 of them colour codes. Padded to 60 it puts
  // 51 on the screen, and since the same three codes are in every such line, the next column
  // starts at the same place.
  std::string line = "\\cyNode " + std::to_string(n) + ": \\wh" + name + "\\rd";
  return PadRight(line, d.ripMode ? 50 : 60, ' ');
}

struct CursorPlace {
  int x, y;
};

// The frame of the two listings: the RIP list panel around the lines, the
// node table locked for the whole scan, the cursor put back afterwards.
template <typename ShowNode>
void ShowNodeListing(Door& d, ShowNode showNode) {
  CursorPlace saved{d.term.console.WhereX(), d.term.console.WhereY()};
  if (d.ripMode) RipOpenPanel(d.term, d.rip, 3);
  LockNodeTable(d);
  NodeRecord record;
  for (int16_t n = 1; n <= d.host.nodeCount; ++n) {
    // One record object serves the whole scan and the callback runs under the lock, so it must not
    // keep a reference to the record after it returns.
    ReadNode(d, n, record);
    showNode(n, record);
  }
  UnlockNodeTable(d);
  d.currentLine = kNoCommand;
  if (d.ripMode) {
    RipClosePanel(d.term, d.rip, 3);
    RipMainBarFields(d.term);
    // The cursor is restored after the panel and the bar are redrawn; done sooner, that output
    // could move it again.
    d.term.console.GotoXY(saved.x, saved.y);
  }
}

// Shows the prompt and reads the answer, upper-cased; "?" lists the users and
// asks again; nullopt for "X".
std::optional<std::string> AskTarget(Door& d, const TargetPrompt& p) {
  for (;;) {
    ShowText(d.term, p.prompt);
    std::string answer =
        UpperCase(d.ripMode ? PickUser(d, p.pickSameChannel) : ReadInputLine(d, 30, false));
    if (answer == "?") {
      ShowWhoList(d, p.listSameChannel);
      continue;
    }
    // PickUser also answers X when the caller is gone, so this exit keeps the loop from asking a
    // dropped caller again and again.
    if (answer == "X") return std::nullopt;
    return answer;
  }
}

std::vector<std::string> PickerNames(Door& d, bool sameChannelOnly) {
  std::vector<std::string> names;
  // The names are copied under one short lock; this scan no longer holds the table while the
  // caller looks at the buttons.
  LockNodeTable(d);
  NodeRecord record;
  for (int16_t n = 1; n <= d.host.nodeCount; ++n) {
    ReadNode(d, n, record);
    std::string name = CallerName(record);
    // Names under two characters are left out, which covers nodes with no name; ResolveTarget
    // would not accept so short an argument either.
    if (name.size() < 2) continue;
    if (sameChannelOnly && record.Channel() != d.currentChannel) continue;
    names.push_back(name.substr(0, kPickerNameLength));
  }
  UnlockNodeTable(d);
  return names;
}

void DrawPickerPage(Door& d, const std::vector<std::string>& names, size_t start) {
  Terminal& t = d.term;
  RipOpenPanel(t, d.rip, 1);
  RipButtonStyle(t, 2);
  for (size_t k = 1; k <= kPickerPage; ++k) {
    // The start index counts from 1. With 20 names and start 9, buttons 1 to 8 show entries 9 to
    // 16, and "next" appears because 9 + 8 = 17 is within 20. At start 17 four buttons are left
    // and "next" is gone.
    size_t entry = start + k - 1;
    if (entry <= names.size()) RipPickButton(t, names[entry - 1], static_cast<int>(k));
  }
  RipButtonStyle(t, 1);
  // A next page exists as soon as one entry lies beyond this one.
  if (start + kPickerPage <= names.size()) RipNavButton(t, "next");
  if (start > kPickerPage) RipNavButton(t, "previous");
  RipNavButton(t, "quit");
}

// The decimal value of a picker answer, 0 when it is no number.
size_t AnswerNumber(const std::string& answer) {
  if (answer.empty()) return 0;
  size_t value = 0;
  for (char c : answer) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return value;
}

}  // namespace

std::string ClockText(HourMinute time) {
  int hour = time.hour;
  std::string suffix = " am";
  if (hour > 12) {
    hour -= 12;
    suffix = " pm";
  }
  std::string minute = std::to_string(time.minute);
  if (time.minute < 10) minute = "0" + minute;
  return std::to_string(hour) + ":" + minute + suffix;
}

void ShowWhoList(Door& d, bool sameChannelOnly) {
  ShowNodeListing(d, [&](int16_t n, const NodeRecord& record) {
    bool shown = sameChannelOnly ? record.Channel() == d.currentChannel : !CallerName(record).empty();
    if (!shown) return;
    ShowText(d.term, NodeLine(d, n, CallerName(record)) + StatusName(record.Status()) + "\\cr");
  });
}

void ShowChannelList(Door& d) {
  ShowNodeListing(d, [&](int16_t n, const NodeRecord& record) {
    if (record.Status() != 2) return;
    std::string channel = TrimSpaces(record.Channel());
    std::string kind = " Channel\\cr";
    // The empty test has to stand before the look at channel[0]. A leading backquote marks a game:
    // "`CHESS" is shown as "CHESS Tele-Game".
    if (channel.empty()) {
      channel = "Main System";
    } else if (channel[0] == '`') {
      channel.erase(0, 1);
      kind = " Tele-Game\\cr";
    }
    ShowText(d.term, NodeLine(d, n, CallerName(record)) + channel + kind);
  });
}

void ShowTimeInfo(Door& d) {
  Terminal& t = d.term;
  const HostConfig& config = d.host.config;
  HourMinute now = GetHourMinute(*t.clock);
  HourMinute logon{config.LogonHour(), config.LogonMinute()};
  std::string elapsed = std::to_string(MinutesBetween(now, logon));
  // Elapsed time counts from the logon, but time left counts from the start of the door: 45
  // minutes left and a door started 10 minutes ago give 35.
  std::string left = config.Unlimited()
                         ? std::string("Unlimited")
                         : std::to_string(config.MinutesLeft() - MinutesBetween(now, d.doorStartTime));
  if (d.ripMode) {
    RipOpenPanel(t, d.rip, 1);
    ShowText(t, "!|Y02000600\\cr");
    ShowText(t, "!|1B000002008G030F000F080400000D07000000|1U5Q1NC7280000<>Time Information<>\\cr");
    ShowText(t, "!|1B0000020080030B000F080700000D07000000\\cr");
    ShowText(t, "!|1U5Q32C73M0000<>Current Time " + ClockText(now) + "<>\\cr");
    ShowText(t, "!|1U5Q3MC7460000<>Logged On At " + ClockText(logon) + "<>\\cr");
    ShowText(t, "!|1U5Q46C74Q0000<>Elapsed Time " + elapsed + " mins<>\\cr");
    ShowText(t, "!|1U5Q4QC75A0000<>Time Left " + left + " mins<>\\cr");
    ShowText(t, "!|Y00000100|1K\\cr");
    RipButtonStyle(t, 1);
    RipNavButton(t, "quit");
    WaitCallerKey(t);
    RipClosePanel(t, d.rip, 1);
    RipMainBarFields(t);
  } else {
    ShowText(t, "\\cr\\ye Time Information\\cr");
    ShowText(t, "\\cy   Current Time : \\wh" + ClockText(now) + "\\cr");
    ShowText(t, "\\cy   Logged on at : \\wh" + ClockText(logon) + "\\cr");
    ShowText(t, "\\cy   Elapsed Time : \\wh" + elapsed + " minutes\\cr");
    ShowText(t, "\\lc   Time Left    : \\lr" + left + " minutes");
  }
  t.console.LineEnd();
  d.currentLine = kNoCommand;
}

void ShowCommandSummary(Door& d) {
  static constexpr std::string_view kLines[] = {
      "\\cr\\lgIn teleconference, anything you type is broadcast to everyone on the same\\cr",
      "\"channel\" as you.  Here is a list of available commands:\\cr\\cr",
      "\\lc/HLP\\cy.........................\\yeExtended Help\\cr",
      "\\lc/EXI\\cy.........................\\yeExit Teleconference\\cr",
      "\\lc/LST\\cy.........................\\yeList Users/Channels in Teleconference\\cr",
      "\\lc/WHO\\cy.........................\\yeWho's Online\\cr",
      "\\lc/TIM\\cy.........................\\yeTime Information\\cr",
      "\\lc/PAG <username>\\cy..............\\yePage a User\\cr",
      "\\lc/WHI <username>\\cy..............\\yeWhisper a Private Message\\cr",
      "\\lc/DIR <username>\\cy..............\\yeDirect a Message to a User\\cr",
      "\\lc/CHN <channel>\\cy...............\\yeSwitch Channels\\cr",
      "\\lc/ACT <word> <username>\\cy.......\\yeSend Action Word\\cr",
      "\\lc/IGN <l,+,-,username>\\cy........\\yeIgnor/Un-Ignor a User\\cr",
      "\\lc/REG <username>\\cy..............\\yeView a Users Registry\\cr",
      "\\lc/CHT <username>\\cy..............\\yeRequest Private Chat\\cr",
      "\\lc/GAM <game>\\cy..................\\yeTele-Games\\cr",
      "\\cr",
  };
  for (std::string_view line : kLines) ShowText(d.term, line);
  ShowChannelSummary(d);
  d.currentLine = kNoCommand;
}

std::string PickUser(Door& d, bool sameChannelOnly) {
  d.currentLine = kNoCommand;
  // The list is read once, so paging back and forth works on the same entries even if users come
  // and go meanwhile. A name can be out of date by the time it is chosen; ResolveTarget looks it
  // up again.
  std::vector<std::string> names = PickerNames(d, sameChannelOnly);
  size_t start = 1;
  for (;;) {
    DrawPickerPage(d, names, start);
    std::optional<uint8_t> key = WaitCallerKey(d.term);
    if (!key) return "X";  // the caller is gone: nothing chosen
    WaitCallerKey(d.term);  // the Enter that follows every button's letter
    std::string answer = UpperCase(TrimSpaces(std::string(1, static_cast<char>(*key))));
    if (answer == "P" && start > kPickerPage) {
      start -= kPickerPage;
    } else if (answer == "N") {
      start += kPickerPage;
    } else if (answer == "Q") {
      RipClosePanel(d.term, d.rip, 1);
      RipMainBarFields(d.term);
      return "X";
    } else {
      size_t index = AnswerNumber(answer);
      // Button numbers are relative to the page: button 3 with start 9 gives 9 + 3 - 1 = 11, the
      // eleventh name.
      if (index >= 1 && index <= kPickerPage) index = start + index - 1;
      if (index >= 1 && index <= names.size()) {
        RipClosePanel(d.term, d.rip, 1);
        RipMainBarFields(d.term);
        return names[index - 1];
      }
    }
    // The panel is closed on each path that stays in the loop, since DrawPickerPage opens it
    // again.
    RipClosePanel(d.term, d.rip, 1);
  }
}

std::optional<std::string> ResolveTarget(Door& d, const TargetPrompt& p) {
  for (;;) {
    std::string argument = TakeCommandArgument(d);
    if (argument.size() >= 2) {
      std::string name = CompleteNodeName(d, argument, false);
      if (name == kNodeNotFound) {
        ShowText(d.term, "\\cr\\lc-\\cy-\\dg-\\lrInvalid Name\\dg-\\cy-\\lc-\\cr");
        return std::nullopt;
      }
      return name;
    }
    std::optional<std::string> answer = AskTarget(d, p);
    if (!answer) return std::nullopt;
    // The answer is put back as a full command line, such as "/PAG BOB", so the next turn reads it
    // in the same way as a typed one; an answer of one character or none brings the prompt back.
    d.currentLine = std::string(p.command) + " " + *answer;
  }
}

}  // namespace ziq
