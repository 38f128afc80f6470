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

namespace {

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

int Usage() {
  std::fputs(
      "usage: ziqhost init DIR [--nodes N] [--user N=NAME[:STATUS]]... [--minutes M | --minutes N=M]...\n"
      "                        [--unlimited N]... [--rip N]... [--delay-method M] [--logon HH:MM]\n"
      "       ziqhost node DIR N [--user NAME] [--status S] [--minutes M] [--unlimited 0|1]\n"
      "                          [--rip 0|1] [--logon HH:MM]\n"
      "       ziqhost serve DIR [--port N] [--web N] [--ssh N] [--address A] [--web-host NAME[:PORT]]...\n"
      "                         [--tls-cert FILE --tls-key FILE] [--max-per-address N] [--accounts]\n"
      "       ziqhost door32 DROPFILE [--bbs DIR] [--nodes N] [--real-name]\n"
      "       ziqhost account DIR NAME --reset\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const Subcommand& s : kSubcommands) {
    if (s.name == argv[1]) {
      int code = s.run(args);
      if (code == ziq::kServeFileRefused) return 2;
      if (code == 2) Usage();
      return code;
    }
  }
  return Usage();
}
