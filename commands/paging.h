// Paging: /PAG puts a page into another node's chat queue (CHAT.SL2); the
// pages waiting in the caller's own queue are shown at the prompt.
#pragma once

#include "conference/door.h"

namespace ziq {

void PageCommand(Door& d);
// Shows the oldest waiting page, if any; separator: a "***" line first.
void CheckPages(Door& d, bool separator);

}  // namespace ziq
