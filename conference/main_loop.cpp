#include "conference/main_loop.h"

#include "conference/enter_leave.h"
#include "conference/spool.h"
#include "terminal/colour_output.h"
#include "terminal/line_input.h"

namespace ziq {
namespace {

constexpr uint8_t kEnter = 13;
constexpr uint8_t kBackspace = 8;
constexpr size_t kLineLimit = 255;
// Idle passes of one wait when no poll of the spool is due (about a second).
constexpr int kKeyWaitPasses = 18;

const DoorServices& Services(const Door& d) {
  static const DoorServices none;
  return d.services != nullptr ? *d.services : none;
}

// The character to remove ends the previous screen row: the cursor goes back
// to that row's last column, which RIP callers see at column 73.
void EraseAtRowEnd(Door& d, int row) {
  Console& c = d.term.console;
  int column = d.ripMode ? 73 : 80;
  c.GotoXY(column, row - 1);
  c.Write(" ");
  c.GotoXY(column, row - 1);
}

void ShowMinutesWarning(Door& d, int left) {
  ShowText(d.term, "\\cr\\rd***\\ye ");
  d.term.console.Write(std::to_string(left));
  if (left > 1) {
    ShowText(d.term, " \\lrminutes left \\rd***\\cr\\wh:\\cy");
  } else if (left >= 0) {
    ShowText(d.term, " \\lrminute left \\rd***\\cr\\wh:\\cy");
  }
}

}  // namespace

std::string ReadInputLine(Door& d, int16_t maxLen, bool poll) {
  Terminal& t = d.term;
  std::string text;
  int count = 0;
  int idle = 0;
  if (poll) WatchOwnSpool(d);
  for (;;) {
    if (KeyPressed(t)) {
      uint8_t key = ReadKey(t);
      int x = t.console.WhereX();
      int y = t.console.WhereY();
      if (key == kEnter) {
        t.console.LineEnd();
        return text;
      }
      if (key == kBackspace && x == 1 && count > 30) {
        text.pop_back();
        --count;
        EraseAtRowEnd(d, y);
        continue;
      }
      if (key == kBackspace && count > 0) {
        text.pop_back();
        --count;
        BackspaceEcho(t);
        continue;
      }
      if (key == 0) SkipScanCode(t);
      if (key != kBackspace && !NeverTyped(key) && count <= maxLen) {
        t.console.WriteChar(key);
        text += static_cast<char>(key);
        ++count;
        if (d.ripMode && x == 73) t.console.LineEnd();
      }
    }
    if (!CallerConnected(t)) LeaveTeleconference(d);
    if (poll && count == 0 && (idle > d.mainPoll || t.woke)) {
      idle = 0;
      t.woke = false;  // a line reached the spool: read it now
      PollIncoming(d);
      if (t.woke) continue;  // more of a long spool file waits: on at once
      ++idle;                // the pass that polled counts as one
    }
    // Typed-ahead or pasted keys are taken at once; the slice is given up
    // only when no key is waiting (keys still on their way end the wait at
    // once). The idle passes up to the next poll are one wait, which a key
    // or a wake ends early, so that a quiet door wakes once per turn of its
    // cadence rather than once per slice; without a poll to come only a key
    // ends the wait. A MAINPOLL of 0 or less polls at every pass, and the
    // slice is still given up between two polls, so that a quiet door never
    // spins.
    if (!t.keys.HasKey()) {
      const int passes = poll && count == 0 ? d.mainPoll - idle + 1 : kKeyWaitPasses;
      idle += IdleSlices(t, passes);
    }
  }
}

void DispatchCommand(Door& d) {
  std::string key = UpperCase(std::string_view(d.currentLine).substr(0, 4));
  for (const CommandEntry& entry : Services(d).commands) {
    if (entry.key == key) {
      entry.run(d);
      return;
    }
  }
}

bool CheckTimeLimit(Door& d) {
  HourMinute now = GetHourMinute(*d.term.clock);
  int left = d.host.config.MinutesLeft() - MinutesBetween(now, d.doorStartTime);
  bool unlimited = d.host.config.Unlimited();
  if (left < 5 && left != d.lastWarned && !unlimited) {
    d.lastWarned = left;
    ShowMinutesWarning(d, left);
  }
  if (left < 1 && !unlimited) {
    ShowText(d.term, "\\cr\\rd***\\lr Time Limit Reached! \\rd***\\cr\\cr");
    return true;
  }
  return false;
}

std::string TakeCommandArgument(Door& d) {
  std::string argument;
  if (d.currentLine.size() > 4) argument = TrimSpaces(UpperCase(d.currentLine.substr(4)));
  d.currentLine = kNoCommand;
  return argument;
}

std::string OneLineMessage(std::string_view typed) {
  std::string out;
  out.reserve(typed.size());
  for (size_t i = 0; i < typed.size();) {
    if (typed[i] != '\\') {
      out += typed[i++];
      continue;
    }
    std::string_view code = typed.substr(i, 3);
    if (UpperCase(code) == "\\CR") {
      out += ' ';
    } else {
      out += code;
    }
    i += code.size();
  }
  return out;
}

void RunMainLoop(Door& d) {
  const DoorServices& services = Services(d);
  for (;;) {
    ShowText(d.term, "\\wh:\\cy");
    if (services.checkPages != nullptr) services.checkPages(d, true);
    d.currentLine = ReadInputLine(d, 225, true);
    DispatchCommand(d);
    if (d.currentLine == "?") {
      if (services.showCommandSummary != nullptr) services.showCommandSummary(d);
      d.currentLine = kNoCommand;
    }
    if (d.currentLine == kNoCommand || d.currentLine.empty()) continue;
    d.currentLine = "\\lc" + d.ownName + "\\gy:\\cy " + OneLineMessage(d.currentLine) + "\\cr";
    if (d.currentLine.size() > kLineLimit) d.currentLine.resize(kLineLimit);
    BroadcastToChannel(d, d.currentLine, true, false);
    if (services.checkPages != nullptr) services.checkPages(d, false);
  }
}

}  // namespace ziq
