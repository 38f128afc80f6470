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

}  // namespace ziq
