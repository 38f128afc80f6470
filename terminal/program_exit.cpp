/*
 * Runs the way out in a fixed order: exit handlers, console release, terminal restore, stdio
 * flush, exit. The steps work on the single ExitState, which the register and set functions fill
 * beforehand. RunTimeError shows its line on the console and passes it to ReportLine before it
 * enters the same path through EndProgram.
 */
#include "terminal/program_exit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "terminal/console.h"
#include "terminal/file_names.h"

namespace ziq {
namespace {

// The way out is process-wide by nature: one list for the whole program.
struct ExitState {
  std::vector<std::function<void()>> handlers;
  Console* console = nullptr;
  void (*restore)() = nullptr;
};

ExitState& State() {
  static ExitState state;
  return state;
}

const char* ErrorName(int code) {
  switch (code) {
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "file access denied";
    case 100: return "disk read error";
    case 101: return "disk write error";
    case 103: return "file not open";
    case 106: return "invalid numeric format";
    default: return "I/O error";
  }
}

// stdout and stderr lead to the same place (the caller's terminal or socket).
bool StderrIsCallersTerminal() {
  struct stat out {};
  struct stat err {};
  if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
  // Character devices are compared by the device they stand for, since one device can have several
  // nodes; anything else by file identity.
  if (S_ISCHR(out.st_mode) && S_ISCHR(err.st_mode)) return out.st_rdev == err.st_rdev;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

}  // namespace

void RegisterExitHandler(std::function<void()> handler) { State().handlers.push_back(std::move(handler)); }

void SetExitConsole(Console* console, bool attached) {
  ExitState& s = State();
  if (attached) {
    s.console = console;
  } else if (s.console == console) {
    // Reached only by the console still registered, so one that leaves late does not unset its
    // successor.
    s.console = nullptr;
  }
}

void SetTerminalRestore(void (*restore)()) { State().restore = restore; }

void EndProgram(int code) {
  ExitState& s = State();
  // A handler that ends the program again continues with the remaining ones.
  while (!s.handlers.empty()) {
    // Taken off the list before the call, or a handler that calls EndProgram would start itself
    // again without end.
    std::function<void()> handler = std::move(s.handlers.back());
    s.handlers.pop_back();
    handler();
  }
  if (s.console != nullptr) s.console->Release();
  if (s.restore != nullptr) s.restore();
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit runs no atexit functions or static destructors and need not flush stdio, hence the two
  // flushes before it.
  std::_Exit(code);
}

void RunTimeError(int code, const std::string& fileName) {
  std::string line = "Runtime error " + std::to_string(code) + " (" + ErrorName(code) + ") on file " +
                     AbsolutePath(fileName);
  ExitState& s = State();
  if (s.console != nullptr) {
    s.console->Write(line);
    s.console->LineEnd();
  }
  ReportLine(line);
  EndProgram(code);
}

void ReportLine(const std::string& line) {
  // With a console attached, RunTimeError has already shown the line there, and a shared terminal
  // would get it twice.
  if (StderrIsCallersTerminal()) return;
  std::string text = line + "\n";
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

}  // namespace ziq
