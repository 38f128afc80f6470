// The main loop: prompt, waiting page, a line read while polling the spool,
// then a command or a chat line to the channel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "conference/door.h"

namespace ziq {

// Reads one line with echo; poll only at the chat prompt. A lost caller leaves
// the teleconference from here.
std::string ReadInputLine(Door& d, int16_t maxLen, bool poll);
void DispatchCommand(Door& d);
bool CheckTimeLimit(Door& d);
// Characters of CurrentLine from position 5, upper-cased and trimmed; sets
// CurrentLine to the no-command mark. The common start of every command.
std::string TakeCommandArgument(Door& d);
// A caller's typed message with every line-end code ("\cr" in any case)
// turned into a blank: a message is one line, and a line break inside it would
// let the caller start a line on the others' screens that looks like another
// caller's. Codes are found as the receiver's writer reads them (a backslash
// always takes the two characters after it); colour codes stay.
std::string OneLineMessage(std::string_view typed);
[[noreturn]] void RunMainLoop(Door& d);

}  // namespace ziq
