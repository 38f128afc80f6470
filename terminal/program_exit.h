// Ending the program. Handlers registered here run on every way out, fatal or
// not, newest first (the door's own end handling before the shared-file
// report, the terminal restored last).
#pragma once

#include <functional>
#include <string>

namespace ziq {

void RegisterExitHandler(std::function<void()> handler);
// Runs the handlers once and exits with the code. Never returns.
[[noreturn]] void EndProgram(int code);
// A failing file operation without a branch of its own: one line with the
// run-time error number and the file's absolute name, then EndProgram(code).
// Codes: 2 file not found, 3 path not found, 4 too many open files, 5 access
// denied, 100 short read, 101 write failure, 103 not open, 106 invalid number.
[[noreturn]] void RunTimeError(int code, const std::string& fileName);
// Where fatal lines go besides the console: stderr when it is not the caller's
// terminal (hosts copy a door's stderr into their logs).
void ReportLine(const std::string& line);

class Console;
// The console that fatal lines are shown on and that is flushed on the way out
// (set by Console::Attach; a console leaving clears itself).
void SetExitConsole(Console* console, bool attached);
// Puts the terminal back into the mode it had at start; run after every
// handler and after the console's last output.
void SetTerminalRestore(void (*restore)());

}  // namespace ziq
