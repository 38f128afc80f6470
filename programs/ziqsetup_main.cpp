// ziqsetup [PREFIX]: the sysop's full-screen editor for the door's
// configuration files, run at the BBS machine's own terminal in the door's
// directory. PREFIX goes in front of "qx_ziq.cfg" as it stands.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "setup/setup.h"
#include "terminal/clock.h"
#include "terminal/connection.h"
#include "terminal/console.h"
#include "terminal/program_exit.h"
#include "terminal/terminal.h"
#include "programs/program_info.h"

namespace {

// The program draws on the terminal's alternate screen, so the sysop's shell
// screen comes back unchanged on every way out.
constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";

constexpr const char* kUsage =
    "usage: ziqsetup [PREFIX]\n"
    "       ziqsetup --help | --version\n";

// --help and --version answer at once (exit 0); an unknown option or more
// than one PREFIX is refused (exit 2). Otherwise nothing: the editor runs.
std::optional<int> AnswerArguments(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string first = argv[1];
  std::string fault;
  if (argc > 2) {
    fault = "unexpected argument " + std::string(argv[2]);
  } else if (first == "--help") {
    std::fputs(kUsage, stdout);
    std::puts("Edits the door's configuration files in the current folder; PREFIX goes in front\n"
              "of qx_ziq.cfg. The manual page ziqsetup(1) and QX_ZIQ.DOC tell more.");
    return 0;
  } else if (first == "--version") {
    std::puts(ziq::VersionLine("ziqsetup").c_str());
    return 0;
  } else if (first.size() > 1 && first[0] == '-') {
    fault = "unknown option " + first;
  } else {
    return std::nullopt;
  }
  std::fprintf(stderr, "ziqsetup: %s\n", fault.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto code = AnswerArguments(argc, argv)) return *code;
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
