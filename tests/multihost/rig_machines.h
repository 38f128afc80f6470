// The machines of the multihost rig (tests/multihost/rig.sh) as its
// programs see them: handles of their namespaces, command lines run on one
// of them, the GlusterFS server's volume and brick, and test BBSes on the
// shared volume. A program of the rig opens the handles, then enters machine
// a's mount namespace, so the BBS folder it sees is machine a's view.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/records.h"
#include "tests/support/child_process.h"
#include "tests/support/door_harness.h"

namespace ziq::test {

struct Rig {
  std::string dir;      // namespace handles
  std::string bbs;      // the shared folder, same path on both machines
  std::string prefix;   // of the network namespaces
  std::string volume;
  std::string source;   // server:/volume, and the client mount options
  std::string options;
};

inline const Rig& TheRig() {
  static const Rig rig = [] {
    auto env = [](const char* name) {
      const char* value = std::getenv(name);
      return std::string(value != nullptr ? value : "");
    };
    return Rig{env("ZIQ_RIG_DIR"), env("ZIQ_RIG_BBS"), env("ZIQ_RIG_PREFIX"),
               env("ZIQ_RIG_VOLUME"), env("ZIQ_RIG_SOURCE"), env("ZIQ_RIG_OPTIONS")};
  }();
  return rig;
}

// The machines' namespaces, opened before this process enters machine a:
// inside a machine the handles of the rig are not to be seen. Children
// inherit the descriptors and name them through /proc/self/fd.
struct MachineHandles {
  int net = -1;
  int mount = -1;
};

// Machines a and b are the clients, s the server.
inline const MachineHandles& Handles(char m) {
  static const auto handles = [] {
    std::map<char, MachineHandles> h;
    for (char machine : {'a', 'b', 's'}) {
      std::string name(1, machine);
      h[machine] = {open(("/run/netns/" + TheRig().prefix + "-" + name).c_str(), O_RDONLY),
              open((TheRig().dir + "/mnt-" + name).c_str(), O_RDONLY)};
    }
    return h;
  }();
  return handles.at(m);
}

inline bool MachinesReachable() {
  for (char m : {'a', 'b', 's'}) {
    if (Handles(m).net < 0 || Handles(m).mount < 0) return false;
  }
  return true;
}

inline bool EnterMachine(char m) { return setns(Handles(m).mount, CLONE_NEWNS) == 0; }

inline std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A command line run on machine m ('a' or 'b') in folder wd.
inline std::vector<std::string> OnMachine(char m, const std::vector<std::string>& argv,
                                   const std::string& wd = "/") {
  std::vector<std::string> out = {"/usr/bin/nsenter", "--net=" + FdPath(Handles(m).net),
                                  "--mount=" + FdPath(Handles(m).mount), "--wd=" + wd, "--"};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

// Runs a command (argv[0] a path) and returns its output; rc gets the exit code.
inline std::string Output(const std::vector<std::string>& argv, int* rc = nullptr) {
  std::string output;
  const int code = RunProgram(argv, &output, 120000);
  if (rc != nullptr) *rc = code;
  return output;
}

inline std::string Gluster(const std::vector<std::string>& args, int* rc = nullptr) {
  std::vector<std::string> argv = {"/usr/sbin/gluster", "--mode=script"};
  argv.insert(argv.end(), args.begin(), args.end());
  return Output(OnMachine('s', argv), rc);
}

// The brick's process, from the volume status.
inline pid_t BrickPid() {
  std::string status = Gluster({"volume", "status", TheRig().volume});
  size_t brick = status.find("\nBrick ");
  if (brick == std::string::npos) return -1;
  std::string line = status.substr(brick + 1, status.find('\n', brick + 1) - brick - 1);
  size_t last = line.find_last_not_of(" \t");
  size_t first = line.find_last_of(" \t", last);
  return static_cast<pid_t>(std::atoi(line.substr(first + 1, last - first).c_str()));
}



// A test BBS in its own folder of the shared volume, made on machine a.
class SharedBbs {
 public:
  explicit SharedBbs(const std::string& name) : dir_(TheRig().bbs + "/" + name) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    std::string output;
    int rc = TestBbs::Ziqhost({"init", dir_, "--nodes", "4", "--user", "1=ALICE", "--user",
                               "2=BOB", "--user", "3=CAROL", "--user", "4=DAVE:1"},
                              &output);
    if (rc != 0) ADD_FAILURE() << "ziqhost init: " << output;
  }
  const std::string& Dir() const { return dir_; }
  std::string Spool(int n) const { return dir_ + "/spool/node" + std::to_string(n) + ".tel"; }

  // The caller of node n on machine m.
  std::unique_ptr<DoorProcess> Door(char m, int n, const std::string& channel = "") const {
    std::vector<std::string> argv = {std::string(ZIQ_BUILD_DIR) + "/qx_ziq", dir_ + "/spool/",
                                     channel, dir_ + "/node" + std::to_string(n) + "/"};
    return std::make_unique<DoorProcess>(OnMachine(m, argv, dir_ + "/door"), "/",
                                         std::vector<std::string>{"ZIQ_CHARSET=utf8"});
  }

  NodeRecord Node(int n) const {
    std::ifstream in(dir_ + "/data/NODES.SL2", std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    NodeRecord r;
    for (size_t i = 0; i < NodeRecord::kSize && n * NodeRecord::kSize + i < bytes.size(); ++i) {
      r.bytes[i] = static_cast<uint8_t>(bytes[n * NodeRecord::kSize + i]);
    }
    return r;
  }

 private:
  std::string dir_;
};

// The start of a program of the rig: 0 once it works in machine a, 77 when
// it was not started by the rig, 1 when the machines cannot be reached.
inline int StartInMachineA(const char* program) {
  const Rig& rig = TheRig();
  if (rig.dir.empty() || rig.bbs.empty() || rig.prefix.empty()) {
    std::fprintf(stderr, "%s: run by tests/multihost/rig.sh\n", program);
    return 77;
  }
  if (!MachinesReachable() || !EnterMachine('a')) {
    std::fprintf(stderr, "%s: cannot enter machine a\n", program);
    return 1;
  }
  return 0;
}

}  // namespace ziq::test
