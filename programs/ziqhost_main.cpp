// ziqhost: the host side of a test system. Each subcommand is one entry of
// the table below.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "hosting/accounts.h"
#include "hosting/door32.h"
#include "hosting/serve.h"
#include "hosting/test_bbs.h"
#include "programs/program_info.h"

namespace {

// The function gets the arguments after the subcommand's name, and its result becomes the exit
// code, but for kServeFileRefused, which main turns into 2.
struct Subcommand {
  std::string_view name;
  int (*run)(const std::vector<std::string>& args);
};

constexpr Subcommand kSubcommands[] = {
    {"init", ziq::RunInit},
    {"node", ziq::RunNode},
    {"serve", ziq::ServeCommand},
    {"door32", ziq::Door32Command},
    {"account", ziq::AccountCommand},
};

constexpr const char* kUsage =
    "usage: ziqhost init DIR [--nodes N] [--user N=NAME[:STATUS]]... [--minutes M | --minutes N=M]...\n"
    "                        [--unlimited N]... [--rip N]... [--delay-method M] [--logon HH:MM]\n"
    "       ziqhost node DIR N [--user NAME] [--status S] [--minutes M] [--unlimited 0|1]\n"
    "                          [--rip 0|1] [--logon HH:MM]\n"
    "       ziqhost serve DIR [--port N] [--web N] [--ssh N] [--address A] [--web-host NAME[:PORT]]...\n"
    "                         [--tls-cert FILE --tls-key FILE] [--trusted-proxy A]...\n"
    "                         [--max-per-address N] [--accounts] [--web-root DIR] [--minutes M]\n"
    "       ziqhost door32 DROPFILE [--bbs DIR] [--nodes N] [--real-name]\n"
    "       ziqhost account DIR NAME --reset\n"
    "       ziqhost --help | --version\n";

// Returns 2 so that callers can print the usage and end with the code for a wrong command line in
// one statement.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int Refuse(const std::string& what) {
  std::fprintf(stderr, "ziqhost: %s\n", what.c_str());
  return Usage();
}

int Help() {
  std::fputs(kUsage, stdout);
  std::puts("Commands: init makes a Ziqtalk system, node changes one of its nodes, serve hosts\n"
            "callers by telnet, from a browser and by SSH, door32 runs the door for a BBS's\n"
            "DOOR32.SYS, account clears a name's password. The manual page ziqhost(1) tells more.");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // This check comes before argv[1] is read, and it keeps argv + 2 below from passing argv + argc.
  if (argc < 2) return Refuse("no command given");
  const std::string_view command = argv[1];
  if (command == "--help") return Help();
  if (command == "--version") {
    std::puts(ziq::VersionLine("ziqhost").c_str());
    return 0;
  }
  // For "ziqhost node DIR 3" this holds "DIR" and "3".
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const Subcommand& s : kSubcommands) {
    if (s.name == command) {
      // Only a lone --help is answered here; beside other arguments it goes to the subcommand like
      // the rest.
      if (args.size() == 1 && args[0] == "--help") return Help();  // ziqhost serve --help
      int code = s.run(args);
      // Both results end the program with 2, but this one leaves the usage text out. It has to be
      // tested before the plain 2, which prints it.
      if (code == ziq::kServeFileRefused) return 2;
      if (code == 2) Usage();
      return code;
    }
  }
  // Reached only when no table entry has the name. The leading dash picks the wording alone; both
  // cases end with 2.
  return Refuse((command.starts_with("-") ? "unknown option " : "unknown command ") +
                std::string(command));
}
