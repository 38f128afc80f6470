/*
 * Runs target code against one temporary BBS and one long-lived process state, a terminal and host
 * that are reused from input to input. A target usually calls RestoreBbs, overwrites one file and
 * passes its body to RunDoor, which resets the host before and after; RunTerminal skips the host
 * and the BBS. Both go through RunGuarded, where a fatal exit arrives as a ProgramEnded exception
 * thrown by the exit handler and becomes a true result.
 */
#include "tests/fuzz/support/fuzz_door.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "commands/command_table.h"
#include "terminal/program_exit.h"
#include "hosting/test_bbs.h"

namespace ziq::fuzz {
namespace {

namespace fs = std::filesystem;

// Thrown by the exit handler through EndProgram back to RunGuarded.
struct ProgramEnded {};

// The terminal keeps pointers to caller and clock, and the exit handler a reference to the whole
// object, so it must stay at one address for the life of the process.
struct FuzzProcess {
  ScriptedCaller caller;
  FixedClock clock;
  Terminal term;
  Host host;
  bool exitArmed = false;

  FuzzProcess() {
    term.connection = &caller;
    term.clock = &clock;
    term.servicePresent = true;
    term.sliceMillis = 0;
    term.console.Attach(&caller, Charset::Cp437);
    StartHostFiles(host, term);
  }
};

FuzzProcess& Process() {
  // Never deleted, so the registered exit handler still finds it while the process shuts down.
  static FuzzProcess* process = new FuzzProcess;
  return *process;
}

// At most one handler is registered at a time. A body that returns normally leaves it armed for
// the next run; one that fires clears the flag first, so the next RunGuarded registers it again.
void ArmExit(FuzzProcess& p) {
  if (p.exitArmed) return;
  p.exitArmed = true;
  RegisterExitHandler([&p] {
    p.exitArmed = false;
    throw ProgramEnded{};
  });
}

// True when body ended the program (the handlers do not learn the code).
bool RunGuarded(const std::function<void()>& body) {
  FuzzProcess& p = Process();
  ArmExit(p);
  try {
    body();
  } catch (const ProgramEnded&) {
    return true;
  }
  return false;
}

// Files are closed first, so nothing opened by the last input stays open once the fields are
// cleared. The first call also makes the BBS, through Bbs().
void ResetHost(FuzzProcess& p) {
  CloseHostFiles(p.host);
  CloseUserFiles(p.host);
  p.host.hostDir = Bbs().NodeDir(1);
  p.host.config = HostConfig{};
  p.host.ownNode = p.host.nodeCount = 0;
  p.host.share.lastShareError = 0;
  p.host.share.multiNodeLocking = false;
}

void Snapshot(FuzzBbs& bbs) {
  for (const auto& entry : fs::recursive_directory_iterator(bbs.dir)) {
    // The paths start with bbs.dir as it is spelled, so RestoreBbs, walking the same string, can
    // look them up by plain comparison.
    if (entry.is_regular_file()) bbs.files[entry.path().string()] = ReadFile(entry.path().string());
  }
}

}  // namespace

size_t ScriptedCaller::ReadAvailable(uint8_t* buffer, size_t size) {
  // A small buffer takes the keys in pieces: with "abc" queued and a size of 2, the reads give 2,
  // 1 and then 0 bytes.
  size_t n = std::min(size, keys.size());
  std::memcpy(buffer, keys.data(), n);
  keys.erase(0, n);
  return n;
}

bool ScriptedCaller::WaitInput(int, const int*, size_t extraCount, bool* extraReady) {
  for (size_t i = 0; i < extraCount; ++i) extraReady[i] = false;
  return true;  // a key waits, or the caller is gone
}

FuzzBbs& Bbs() {
  static FuzzBbs* bbs = [] {
    auto* made = new FuzzBbs;
    // A writable array, since mkdtemp replaces the X letters in place.
    char dirTemplate[] = "/tmp/zqfzXXXXXX";
    if (mkdtemp(dirTemplate) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    made->dir = dirTemplate;
    // ziqhost prints the door's command lines; the fuzzer's output stays clean.
    std::FILE* saved = std::fopen("/dev/null", "w");
    int out = dup(STDOUT_FILENO);
    dup2(fileno(saved), STDOUT_FILENO);
    int rc = RunInit({made->dir, "--nodes", "4", "--user", "1=ALICE", "--user", "2=BOB",
                      "--user", "3=CAROL", "--user", "4=DAVE"});
    // Flushed while stdout still points to /dev/null; otherwise buffered text would come out on
    // the real stdout.
    std::fflush(stdout);
    dup2(out, STDOUT_FILENO);
    close(out);
    std::fclose(saved);
    if (rc != 0) {
      std::fprintf(stderr, "the fuzz BBS could not be made in %s\n", made->dir.c_str());
      std::abort();
    }
    // Taken before any target can write, as RestoreBbs treats this map as the original state.
    Snapshot(*made);
    if (chdir(made->DoorDir().c_str()) != 0) std::abort();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(Bbs().dir, ignored);
    });
    return made;
  }();
  return *bbs;
}

// Files not in the snapshot are removed, then every file in it is rewritten in full, changed or
// not. Extra directories are left in place.
void RestoreBbs() {
  FuzzBbs& bbs = Bbs();
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(bbs.dir, ignored)) {
    if (entry.is_regular_file(ignored) && bbs.files.count(entry.path().string()) == 0) {
      fs::remove(entry.path(), ignored);
    }
  }
  for (const auto& [path, bytes] : bbs.files) WriteFile(path, bytes);
}

// Searches the snapshot, not the disk, so that a target replaces the existing file instead of
// adding a second one that differs only in case.
std::string FileIn(const std::string& dir, const std::string& name) {
  auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  for (const auto& [path, bytes] : Bbs().files) {
    if (path.size() == dir.size() + name.size() && path.compare(0, dir.size(), dir) == 0 &&
        upper(path.substr(dir.size())) == upper(name)) {
      return path;
    }
  }
  return dir + name;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool RunDoor(std::string_view keys, const std::function<void(Door&)>& body) {
  FuzzProcess& p = Process();
  ResetHost(p);
  p.caller.keys.assign(keys);
  Door door{p.term, p.host};
  door.services = &DoorServicesTable();
  door.params.spoolDir = Bbs().SpoolDir();
  door.params.startChannel = "MAIN";
  door.params.hostDir = Bbs().NodeDir(1);
  door.currentChannel = "MAIN";
  door.ownName = "ALICE";
  bool ended = RunGuarded([&] { body(door); });
  // Closing gets a guard of its own, and its outcome does not change the answer, which concerns
  // body alone.
  RunGuarded([&] { ResetHost(p); });
  p.caller.keys.clear();
  return ended;
}

bool RunTerminal(std::string_view keys, const std::function<void(Terminal&)>& body) {
  FuzzProcess& p = Process();
  p.caller.keys.assign(keys);
  bool ended = RunGuarded([&] { body(p.term); });
  p.caller.keys.clear();
  return ended;
}

// The first call with the variable set uses up the one write, even if another target calls later.
// The folder must already exist.
void OfferSeed(const std::string& name, std::string_view bytes) {
  static bool offered = false;
  const char* dir = std::getenv("ZIQ_FUZZ_SEED_DIR");
  if (offered || dir == nullptr) return;
  offered = true;
  WriteFile(std::string(dir) + "/" + name, bytes);
}

}  // namespace ziq::fuzz
