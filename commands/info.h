// Views of the conference and the BBS (/WHO, /LST, /TIM, "?"), the RIP user
// picker, and the target prompt that the commands naming a user share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "conference/door.h"

namespace ziq {

void ShowWhoList(Door& d, bool sameChannelOnly);
void ShowChannelList(Door& d);
void ShowTimeInfo(Door& d);
// The /TIM clock: "9:05 am", "12:07 am", "3:30 pm".
std::string ClockText(HourMinute time);
void ShowCommandSummary(Door& d);
// A chosen name (at most 20 characters) or "X" when the caller quits.
std::string PickUser(Door& d, bool sameChannelOnly);

struct TargetPrompt {
  std::string_view command;  // "/PAG", "/WHI", ...
  std::string_view prompt;   // the prompt text shown when no name was given
  bool listSameChannel;      // the "?" list
  bool pickSameChannel;      // the RIP picker
};

// The target prompt and resolution: the argument of CurrentLine (or the
// prompt's answers) resolved with CompleteNodeName(allowSelf false). Returns
// the resolved name; nullopt when the caller aborted ("X") or the name was
// invalid (the "Invalid Name" line already shown).
std::optional<std::string> ResolveTarget(Door& d, const TargetPrompt& p);

}  // namespace ziq
