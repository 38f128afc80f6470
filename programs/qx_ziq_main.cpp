// The door: qx_ziq SPOOLDIR START_CHANNEL HOSTDIR, each parameter optional,
// run in the door's own directory with the caller on standard input and output.
// Only a first parameter that is exactly --help or --version is taken as
// such; every other one keeps the door's meaning.
#include <cstdio>
#include <string_view>

#include "commands/command_table.h"
#include "conference/enter_leave.h"
#include "conference/main_loop.h"
#include "conference/node_table.h"
#include "host/host_files.h"
#include "screens/registry.h"
#include "terminal/connection.h"
#include "terminal/program_exit.h"
#include "terminal/terminal.h"
#include "programs/program_info.h"

namespace {

constexpr const char* kUsage =
    "usage: qx_ziq [SPOOLDIR [START_CHANNEL [HOSTDIR]]]\n"
    "       qx_ziq --help | --version\n";

ziq::DoorParams ParamsFrom(int argc, char** argv) {
  ziq::DoorParams params;
  if (argc > 1) params.spoolDir = argv[1];
  if (argc > 2) params.startChannel = argv[2];
  if (argc > 3) params.hostDir = argv[3];
  return params;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ziq;
  if (argc > 1 && std::string_view(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    std::puts("The teleconference door, started by the BBS in the door's folder for the caller\n"
              "on its standard input and output. The manual page qx_ziq(1) tells more.");
    return 0;
  }
  if (argc > 1 && std::string_view(argv[1]) == "--version") {
    std::puts(VersionLine("qx_ziq").c_str());
    return 0;
  }
  StdioConnection connection;
  Terminal term;
  term.connection = &connection;
  term.clock = &SystemClock();
  AttachCaller(term, CharsetSetting(Charset::Cp437));
  DetectMultitasker(term);

  Host host;
  StartHostFiles(host, term);
  StartConsoleDriver(term);
  RegisterExitHandler([&host] { CloseUserFiles(host); });

  const DoorServices& services = DoorServicesTable();
  Door door{term, host, ParamsFrom(argc, argv), &services};
  RegisterExitHandler([&door] { ClearChannelAtFatalEnd(door); });
  EnterTeleconference(door);
  LoadPollSettings(door);
  ShowRegistryReminder(door);
  RunMainLoop(door);
}
