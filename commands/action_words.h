// Action words: configured emotes from ACTWORDS.CFG, sent to the channel or
// aimed at one member (/ACT), with a RIP picker of the words.
#pragma once

#include <string>
#include <string_view>

#include "conference/door.h"

namespace ziq {

void ActionCommand(Door& d);
// %N becomes the member's name, %U the caller's own name (either letter case).
std::string ExpandActionText(const Door& d, std::string_view text, std::string_view memberName);
// Gives up time slices until a key is waiting; a caller who is gone leaves
// the teleconference from here. The wait of the RIP pickers.
void WaitKeyOrLeave(Door& d);

}  // namespace ziq
