// Whispers (/WHI: to one member only) and direct messages (/DIR: to one
// member, with the rest of the channel told whom it was for).
#pragma once

#include "conference/door.h"

namespace ziq {

void WhisperCommand(Door& d);
void DirectCommand(Door& d);

}  // namespace ziq
