// Private key-by-key chat between two members (/CHT): request and acceptance
// through "CHT_" spool lines, then one "CH!_" spool line per key on the
// channel "PRIVATE" until either side presses ESC.
#pragma once

#include <string>

#include "conference/door.h"

namespace ziq {

void ChatCommand(Door& d);
// Started by the poll when the pending partner's acceptance arrived.
void PrivateChat(Door& d);
// Shows the partner's keys waiting in the own spool; "exit" when the partner
// left, otherwise empty. Every other spool line is dropped.
std::string ReadChatKeys(Door& d);

}  // namespace ziq
