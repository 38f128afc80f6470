/*
 * Looks up the command's argument in telegame.cfg and runs the matching program as a child, or
 * prints the names for LIST. In RIP mode an argument shorter than two characters opens a picker
 * instead, and the picked name comes back through GameCommand as if typed. Before a program runs,
 * the list and the host files are closed; EnterTeleconference opens the host files again
 * afterwards.
 */
#include "commands/telegames.h"

#include "commands/picker.h"
#include "commands/telegames_child.h"
#include "conference/enter_leave.h"
#include "conference/main_loop.h"
#include "host/host_files.h"
#include "screens/rip_kit.h"
#include "terminal/colour_output.h"
#include "terminal/line_input.h"
#include "terminal/text_file.h"

namespace ziq {
namespace {

struct GameRecord {
  std::string name;
  std::string program;
  std::string parameters;
};

GameRecord ReadGameRecord(TextFile& file) {
  GameRecord r;
  r.name = TrimSpaces(file.ReadLine());
  r.program = file.ReadLine();
  r.parameters = file.ReadLine();
  return r;
}

void StartGame(Door& d, TextFile& file, const GameRecord& game) {
  file.Close();
  CloseHostFiles(d.host);
  RunChildProgram(d.term, game.program, GameArguments(d, game.parameters));
  // Done even when the program could not be started, because the host files are closed by then.
  EnterTeleconference(d);
}

// Reads one plain key; cursor and function keys (0 and a scan code) are
// dropped whole so that a scan code is never taken for a letter.
std::string ReadPickerKey(Door& d) {
  for (;;) {
    WaitKeyOrLeave(d);
    uint8_t key = ReadKey(d.term);
    if (key != 0) return UpperCase(TrimSpaces(std::string(1, static_cast<char>(key))));
    ReadKey(d.term);
  }
}

std::string GameLabel(const Door&, TextFile& file) { return ReadGameRecord(file).name; }

void ReopenPanel(Door& d) {
  RipClosePanel(d.term, d.rip, 1);
  RipOpenPanel(d.term, d.rip, 1);
}

void PickGame(Door& d, const std::string& name) {
  RipMainBarFields(d.term);
  // TakeCommandArgument cuts off the first four characters and trims the rest, so only the name is
  // left.
  d.currentLine = "/gam " + name;
  GameCommand(d);
}

constexpr Picker kGamePicker = {"telegame.cfg", "<no Tele-Games available>\\cr", GameLabel,
                                ReadPickerKey, ReopenPanel, PickGame};

}  // namespace

std::vector<std::string> GameArguments(const Door& d, std::string_view parameters) {
  std::string tail = parameters == "INTERNAL"
                         ? d.params.spoolDir + " " + d.params.startChannel + " " + d.params.hostDir
                         : std::string(parameters);
  std::vector<std::string> args;
  size_t start = 0;
  while (start < tail.size()) {
    size_t end = tail.find(' ', start);
    if (end == std::string::npos) end = tail.size();
    // Blanks in a row give no empty argument: "A  B" yields "A" and "B".
    if (end > start) args.push_back(tail.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void GameCommand(Door& d) {
  Terminal& t = d.term;
  std::string argument = TakeCommandArgument(d);
  if (d.ripMode && argument.size() < 2) {
    RunPicker(d, kGamePicker);
    return;
  }
  const bool listMode = argument == "LIST";
  if (listMode) ShowText(t, "\\cr\\yeTele-Games\\cr==========\\cr\\cy");

  TextFile file;
  if (!file.Open("telegame.cfg")) {
    ShowText(t, kGamePicker.noneText);
    return;
  }
  while (!file.Eof()) {
    GameRecord game = ReadGameRecord(file);
    // A record without a name is never started, or /GAM without an argument would match it.
    if (listMode) {
      ShowText(t, game.name + "\\cr");
    } else if (!game.name.empty() && UpperCase(game.name) == argument) {
      // GameArguments compares with "INTERNAL" exactly, so the file's spelling is upper-cased
      // first; other parameters reach the game in upper case too.
      game.parameters = UpperCase(game.parameters);
      StartGame(d, file, game);
      return;
    }
  }
  file.Close();
  if (!listMode) ShowText(t, "\\cy<type \\lc/GAM LIST\\cy to list Tele-Games>\\cr");
}

}  // namespace ziq
