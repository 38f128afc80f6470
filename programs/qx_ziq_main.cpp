// The door: qx_ziq SPOOLDIR START_CHANNEL HOSTDIR, each parameter optional,
// run in the door's own directory with the caller on standard input and output.
#include "commands/command_table.h"
#include "conference/enter_leave.h"
#include "conference/main_loop.h"
#include "conference/node_table.h"
#include "host/host_files.h"
#include "screens/registry.h"
#include "terminal/connection.h"
#include "terminal/program_exit.h"
#include "terminal/terminal.h"

namespace {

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
