// Bringing the caller into the teleconference and taking him out again.
#pragma once

#include "conference/door.h"

namespace ziq {

void EnterTeleconference(Door& d);  // also run again after a tele-game
void LoadPollSettings(Door& d);
void ShowChannelSummary(Door& d);
[[noreturn]] void LeaveTeleconference(Door& d);

}  // namespace ziq
