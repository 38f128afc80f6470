// ziqsetup [PREFIX]: the sysop's full-screen editor for the door's
// configuration files, run at the BBS machine's own terminal in the door's
// directory. PREFIX goes in front of "qx_ziq.cfg" as it stands.
#include <string>

#include "setup/setup.h"
#include "terminal/clock.h"
#include "terminal/connection.h"
#include "terminal/console.h"
#include "terminal/program_exit.h"
#include "terminal/terminal.h"

namespace {

// The program draws on the terminal's alternate screen, so the sysop's shell
// screen comes back unchanged on every way out.
constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";

}  // namespace

int main(int argc, char** argv) {
  ziq::StdioConnection connection;
  ziq::Terminal term;
  term.connection = &connection;
  term.clock = &ziq::SystemClock();
  ziq::DetectMultitasker(term);
  ziq::StartConsoleDriver(term);
  ziq::Setup setup{term, argc > 1 ? std::string(argv[1]) : std::string(), "", {}, {}};
  const ziq::Charset charset = ziq::CharsetSetting(ziq::Charset::Utf8);
  connection.Write(kEnterAlternateScreen);
  ziq::RegisterExitHandler([&] {
    term.console.Release();
    connection.Write(kLeaveAlternateScreen);
    // A fatal file error left its report on the last screen: draw that screen
    // again on the normal one, where it stays after the program has ended.
    if (!setup.endingRegularly) term.console.Attach(&connection, charset);
  });
  ziq::AttachCaller(term, charset);

  ziq::ShowTitle(setup);
  ziq::MainMenu(setup);
  setup.endingRegularly = true;
  ziq::EndProgram(0);
}
