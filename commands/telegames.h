// Tele-games (/GAM): separate programs listed in TELEGAME.CFG, run as child
// programs on the caller's connection; the caller then enters the
// teleconference again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "conference/door.h"

namespace ziq {

void GameCommand(Door& d);
// The arguments for a game's parameter line (already upper-cased): the line
// split at blanks, or the door's own three parameters for "INTERNAL".
std::vector<std::string> GameArguments(const Door& d, std::string_view parameters);

}  // namespace ziq
