#include "screens/registry_screen.h"

#include <algorithm>

#include "conference/main_loop.h"
#include "conference/node_table.h"
#include "host/host_files.h"
#include "screens/registry.h"
#include "screens/rip_kit.h"
#include "terminal/colour_output.h"
#include "terminal/line_input.h"
#include "terminal/text_file.h"

namespace ziq {
namespace {

constexpr std::string_view kQuestionFileError = "\\rdERROR: Unable to access \\lrREGISTRY.CFG\\cr";
constexpr int kRegistryPanel = 2;
constexpr size_t kQuestionCap = RegistryRecord::kAnswerCap;
constexpr int kRipPauseAfter = 7;

// The caller's terminal loads the picture from its own store. The command
// starts with the byte 1, which the console would draw as a glyph and never
// pass on, so it goes to the caller alone.
void SendPicture(Terminal& t, std::string_view iconName) {
  ServiceOutput(t, "\x01|1I0I0E00010" + RipTextParameter(iconName) + ".ICN\r\n");
}

std::string StoredName(const std::string& name) {
  return name.substr(0, RegistryRecord::kNameCap);
}

// The RIP caller steps through the pictures with n and takes one with y.
// False when the caller is gone before choosing.
bool ChoosePicture(Door& d, const IconNames& icons, RegistryRecord& r) {
  Terminal& t = d.term;
  size_t i = 0;
  SendPicture(t, icons[i]);
  ShowText(t, "!|1B0000020088030F000F080700000E07000000\\cr");
  ShowText(t, "!|1U0B3R4T5B0000<><>|Y00000100|@0P41Use This Picture?\\cr");
  ShowText(t, "!|1B0000020QB6030F000F080300020E07000000|1U0U4G2D4Z2H00<>Yes<>y\\cr");
  ShowText(t, "!|1U2S4G4B4Z2600<>No<>n|#|#|#");
  for (;;) {
    std::optional<uint8_t> key = WaitCallerKey(t);
    if (!key) return false;
    std::string k = UpperCase(TrimSpaces(std::string(1, static_cast<char>(*key))));
    if (k == "N") {
      ++i;
      if (i >= kIconCount || icons[i].size() < 2) i = 0;
    }
    SendPicture(t, icons[i]);
    if (k == "Y") break;
  }
  r.SetIcon(static_cast<uint16_t>(i + 1));
  RipClosePanel(t, d.rip, kRegistryPanel);
  RipOpenPanel(t, d.rip, kRegistryPanel);
  return true;
}

// Asks every question with the current answer in the editor; an answer left
// empty keeps the old one. Returns the number of questions asked, or -1 when
// the caller aborted with "x" or is gone.
int AskQuestions(Door& d, TextFile& questions, RegistryRecord& r) {
  Terminal& t = d.term;
  int k = 1;
  while (k <= static_cast<int>(kRegistryAnswers) && !questions.Eof()) {
    std::string q = TrimSpaces(questions.ReadLine());
    if (q.empty()) continue;
    if (q.size() > kQuestionCap) q.resize(kQuestionCap);
    const std::string old = r.Answer(static_cast<size_t>(k));
    ShowText(t, "\\cr" + q + " " + old);
    std::string a = EditLine(t, static_cast<int16_t>(kQuestionCap - q.size()), old, true, true);
    if (a == "x") {
      if (d.ripMode) RipClosePanel(t, d.rip, kRegistryPanel);
      return -1;
    }
    if (!CallerConnected(t)) return -1;
    a = TrimSpaces(a);
    if (!a.empty()) r.SetAnswer(static_cast<size_t>(k), a);
    ++k;
  }
  return k - 1;
}

// The caller's own registry: picture, answers, the save question and the
// append. False when nothing was saved.
bool EditRegistry(Door& d, RegistryFile& data, TextFile& questions, const IconNames& icons,
                  int recno, const std::string& name, RegistryRecord& r) {
  Terminal& t = d.term;
  if (recno > 0) {
    r = ReadRegistryRecord(d, data, recno);
  } else {
    r = RegistryRecord();
    r.SetName(StoredName(name));
  }
  if (d.ripMode) {
    RipOpenPanel(t, d.rip, kRegistryPanel);
    if (icons[0].size() > 1 && !ChoosePicture(d, icons, r)) return false;
    ShowRipLine(t, "!|1K|Y00000100|c01|@0D41", r.Name(), "");
    ShowText(t, "\\yePlease answer the following questions.\\cr  Type 'x' on a blank line to abort.\\cr");
  } else {
    ShowText(t, "\\yePlease answer the following questions.  Type 'x' on a blank\\crline to abort.\\cr");
  }
  const int asked = AskQuestions(d, questions, r);
  if (asked < 0) return false;

  ShowText(t, "\\cr\\yePress [\\lmENTER\\ye] to save or '\\lmx\\ye' to abort: ");
  std::string a = UpperCase(TrimSpaces(EditLine(t, 2, "", false, true)));
  if (d.ripMode) RipClosePanel(t, d.rip, kRegistryPanel);
  // A caller who hung up never confirmed the save.
  if (a == "X" || !CallerConnected(t)) return false;

  ShowText(t, "\\lc-\\cy-\\dg-\\whSaving your registry\\dg-\\cy-\\lc-\\cr");
  r.SetAnswerCount(static_cast<uint16_t>(asked));
  r.SetName(StoredName(name));
  AppendRegistryRecord(d, data, r);
  questions.Rewind();
  data.Close();
  return true;
}

// The answers paired with the lines of REGISTRY.CFG in file order.
void ShowRegistry(Door& d, TextFile& questions, const IconNames& icons, const RegistryRecord& r) {
  Terminal& t = d.term;
  if (d.ripMode) {
    RipOpenPanel(t, d.rip, kRegistryPanel);
    ShowRipLine(t, "!|Y00000100|c01|@0D41", r.Name(), "");
    const uint16_t icon = r.Icon();
    if (icon >= 1 && icon <= kIconCount) {
      SendPicture(t, UpperCase(TrimSpaces(icons[icon - 1])));
    }
  } else {
    ShowText(t, "\\ye" + r.Name() + "'s Registry\\cr\\cr");
  }
  const int count = std::min<int>(r.AnswerCount(), static_cast<int>(kRegistryAnswers));
  for (int j = 1; j <= count; ++j) {
    std::string q = questions.ReadLine();
    ShowTextWrap(t, q + " " + r.Answer(static_cast<size_t>(j)) + "\\cr", d.ripMode ? 54 : 78);
    if (d.ripMode && j == kRipPauseAfter) WaitCallerKey(t);
  }
  questions.Close();
  if (d.ripMode) {
    ShowText(t, "!|1K|1U0K4L4H541V00<>Continue<>`m\\cr");
    WaitCallerKey(t);
    RipClosePanel(t, d.rip, kRegistryPanel);
  }
}

}  // namespace

void RegistryScreen(Door& d, const std::string& name, bool edit) {
  Terminal& t = d.term;
  const int recno = RegistryFind(d, name);
  if (recno == 0 && !edit) {
    ShowText(t, "\\lc-\\cy-\\dg-\\lr" + name + " doesn't have a registry\\dg-\\cy-\\lc-\\cr");
    return;
  }
  const IconNames icons = ReadIconNames();
  RegistryFile data;
  if (!OpenRegistryData(data)) {
    ShowText(t, kRegistryDataError);
    return;
  }
  TextFile questions;
  if (!questions.Open(std::string(kRegistryQuestionFile))) {
    data.Close();
    ShowText(t, kQuestionFileError);
    return;
  }
  RegistryRecord r;
  if (edit) {
    if (!EditRegistry(d, data, questions, icons, recno, name, r)) return;
  } else {
    r = ReadRegistryRecord(d, data, recno);
    data.Close();
  }
  ShowRegistry(d, questions, icons, r);
}

void RegCommand(Door& d) {
  Terminal& t = d.term;
  std::string arg = TakeCommandArgument(d);
  if (arg.empty()) {
    ShowText(t, "\\cr\\lg Enter the name of the user to view his/her registry, or enter\\cr");
    ShowText(t, " your own name to edit your registry: \\ye");
    // Blanks alone count as no answer: an empty prefix would pick the first
    // node's user.
    arg = UpperCase(TrimSpaces(ReadInputLine(d, 21, false)));
    if (arg.empty()) return;
  }
  std::string name = CompleteNodeName(d, arg, true);
  if (name == kNodeNotFound) name = arg;
  RegistryScreen(d, name, name == d.ownName);
  if (d.ripMode) RipMainBarFields(t);
}

}  // namespace ziq
