// Running a tele-game: a child program on the caller's connection, started
// without a shell, with the terminal handed over in the mode it had before
// the door started.
#pragma once

#include <string>
#include <vector>

#include "terminal/terminal.h"

namespace ziq {

// Runs program with the arguments and waits for its end. False when it could
// not be started.
bool RunChildProgram(Terminal& t, const std::string& program, const std::vector<std::string>& args);

}  // namespace ziq
