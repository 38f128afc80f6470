#include "commands/telegames.h"

#include "commands/action_words.h"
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

constexpr size_t kPageSize = 8;
constexpr size_t kPickerLabelCap = 30;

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

enum class PickerResult { Done, NextPage };

PickerResult RunPicker(Door& d, TextFile& file, const std::vector<std::string>& page) {
  Terminal& t = d.term;
  RipButtonStyle(t, 1);
  if (page.size() == kPageSize) RipNavButton(t, "next");
  RipNavButton(t, "quit");
  RipButtonStyle(t, 2);
  for (;;) {
    std::string key = ReadPickerKey(d);
    size_t n = key.size() == 1 && key[0] >= '1' && key[0] <= '9' ? static_cast<size_t>(key[0] - '0') : 0;
    if (n >= 1 && n <= page.size()) {
      RipClosePanel(t, d.rip, 1);
      RipMainBarFields(t);
      if (file.IsOpen()) file.Close();
      d.currentLine = "/gam " + page[n - 1];
      GameCommand(d);
      return PickerResult::Done;
    }
    if (key == "Q") {
      RipClosePanel(t, d.rip, 1);
      RipMainBarFields(t);
      if (file.IsOpen()) file.Close();
      return PickerResult::Done;
    }
    if (key == "N" && page.size() == kPageSize) {
      RipClosePanel(t, d.rip, 1);
      RipOpenPanel(t, d.rip, 1);
      return PickerResult::NextPage;
    }
  }
}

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
    if (end > start) args.push_back(tail.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void GameCommand(Door& d) {
  Terminal& t = d.term;
  std::string argument = TakeCommandArgument(d);
  const bool listMode = argument == "LIST";
  const bool pickerMode = d.ripMode && argument.size() < 2;
  if (listMode) ShowText(t, "\\cr\\yeTele-Games\\cr==========\\cr\\cy");
  if (pickerMode) {
    RipOpenPanel(t, d.rip, 1);
    RipButtonStyle(t, 2);
  }

  TextFile file;
  if (!file.Open("telegame.cfg")) {
    if (pickerMode) {
      RipClosePanel(t, d.rip, 1);
      RipMainBarFields(t);
    }
    ShowText(t, "<no Tele-Games available>\\cr");
    return;
  }

  std::vector<std::string> page;
  bool testEnd = true;
  while (!testEnd || !file.Eof()) {
    testEnd = true;
    GameRecord game = ReadGameRecord(file);
    if (pickerMode) {
      if (game.name.size() < 2) continue;
      page.push_back(game.name.substr(0, kPickerLabelCap));
      RipPickButton(t, page.back(), static_cast<int>(page.size()));
      if (page.size() < kPageSize) continue;
      if (RunPicker(d, file, page) == PickerResult::Done) return;
      page.clear();
      testEnd = false;
    } else if (listMode) {
      ShowText(t, game.name + "\\cr");
    } else if (!game.name.empty() && UpperCase(game.name) == argument) {
      game.parameters = UpperCase(game.parameters);
      StartGame(d, file, game);
      return;
    }
  }
  file.Close();
  if (pickerMode) {
    RunPicker(d, file, page);
  } else if (!listMode) {
    ShowText(t, "\\cy<type \\lc/GAM LIST\\cy to list Tele-Games>\\cr");
  }
}

}  // namespace ziq
