#include "conference/enter_leave.h"

#include <unistd.h>

#include <array>
#include <optional>

#include "conference/node_table.h"
#include "conference/spool.h"
#include "conference/spool_file.h"
#include "terminal/colour_output.h"
#include "terminal/file_names.h"
#include "terminal/line_input.h"
#include "terminal/program_exit.h"
#include "terminal/text_file.h"

namespace ziq {
namespace {

constexpr size_t kChannelLimit = 13;
constexpr int kInvalidNumber = 106;

// A start-up failure: a plain line for the caller, and one for the host's log
// when stderr leads elsewhere.
void ReportStartFailure(Terminal& t, const std::string& line) {
  t.console.Write(line);
  t.console.LineEnd();
  ReportLine(line);
}

// The host folder is taken whole: a folder cut short names another one (node1
// for node12).
void OpenTheHostFiles(Door& d) {
  if (!d.params.hostDir.empty()) d.host.hostDir = d.params.hostDir;
  bool ok = OpenHostFiles(d.host, kOpenConfig | kOpenNodes);
  CloseUserFiles(d.host);  // open still when a tele-game brings the caller back
  if (!OpenUserFiles(d.host)) ok = false;
  bool chatOk = true;
  if (ok && d.host.nodeCount > 1) chatOk = OpenHostFiles(d.host, kOpenChat);
  if (!ok || !chatOk) ReportStartFailure(d.term, "ERROR - Unable to open system files");
  d.ripMode = d.host.config.Rip();
  std::array<uint8_t, 256> userRecord{};
  ReadUserRecord(d.host, d.host.config.UserRecord(), userRecord.data());
}

std::string StartChannel(const Door& d) {
  if (d.params.startChannel.empty()) return "MAIN";
  return UpperCase(d.params.startChannel.substr(0, kChannelLimit));
}

void MarkPresent(Door& d) {
  LockNodeTable(d);
  ReadNode(d, d.host.ownNode, d.ownRecord);
  d.currentChannel = StartChannel(d);
  d.ownRecord.SetChannel(d.currentChannel);
  d.ownRecord.SetStatus(2);
  WriteNode(d, d.host.ownNode, d.ownRecord);
  UnlockNodeTable(d);
  d.ownName = CallerName(d.ownRecord);
}

void ShowWelcome(Door& d) {
  ShowText(d.term, "\\lcZiqtalk v2.4\\cy");
  d.term.console.LineEnd();
  ShowText(d.term, "Live chat with the callers on every node of this BBS.");
  d.term.console.LineEnd();
  ShowText(d.term, "\\ye----------------------------------------\\cr\\cr");
}

// Lines left by an earlier caller on this node, and a take-over that an
// earlier door did not finish, are dropped; a take-over of this door's own
// that has lines left to show (when it enters again after a tele-game) is
// kept, to be shown on.
// Whatever stands under the door's own names is cleared, not only files.
void ClearOwnSpool(Door& d) {
  std::string name = SpoolFileName(d, d.host.ownNode);
  ClearSpoolEntry(FindFileNoCase(name));
  if (!d.ownSpool.taken.Pending()) ClearSpoolEntry(name + ".own");
}

int16_t ReadSetting(TextFile& file) {
  if (file.Eof()) return 0;
  std::optional<int16_t> value = PollSettingValue(file.ReadLine());
  if (!value) RunTimeError(kInvalidNumber, file.Name());
  return *value;
}

}  // namespace

void EnterTeleconference(Door& d) {
  d.doorStartTime = GetHourMinute(*d.term.clock);
  d.term.console.ClearWindow();
  OpenTheHostFiles(d);
  MarkPresent(d);
  if (d.ripMode && d.services != nullptr && d.services->drawMainBar != nullptr) {
    d.services->drawMainBar(d);
  }
  ShowWelcome(d);
  ShowChannelSummary(d);
  ClearOwnSpool(d);
  AnnounceToChannel(d, "\\wh" + d.ownName + "\\lg just joined this channel!\\cr");
}

void LoadPollSettings(Door& d) {
  TextFile file;
  if (!file.Open("qx_ziq.cfg")) {
    ReportStartFailure(d.term, "<ERROR: Unable to open TELE.CFG file>");
    return;
  }
  d.mainPoll = ReadSetting(file);
  d.chatPoll = ReadSetting(file);
  file.Close();
}

void ShowChannelSummary(Door& d) {
  ShowText(d.term, "\\lgYou're in the " + d.currentChannel + " channel.\\cr");
  int others = 0;
  NodeRecord scratch;
  for (int16_t n = 1; n <= d.host.nodeCount; ++n) {
    ReadNodeLocked(d, n, scratch);
    if (n != d.host.ownNode && OnChannel(scratch, d.currentChannel)) {
      ++others;
      ShowText(d.term, "\\wh" + CallerName(scratch) + "\\lg, ");
    }
  }
  if (others == 0) {
    ShowText(d.term, "\\lgNobody is ");
  } else if (others == 1) {
    ShowText(d.term, "is ");
  } else {
    ShowText(d.term, "are ");
  }
  ShowText(d.term, "here with you.\\crJust enter \"?\" if you need any assistance...\\cr");
}

void LeaveTeleconference(Door& d) {
  AnnounceToChannel(d, "\\wh" + d.ownName + "\\lg just left teleconference!\\cr");
  LockNodeTable(d);
  ReadNode(d, d.host.ownNode, d.ownRecord);
  d.ownRecord.SetChannel("");
  WriteNode(d, d.host.ownNode, d.ownRecord);
  UnlockNodeTable(d);
  CloseUserFiles(d.host);
  CloseHostFiles(d.host);
  EndProgram(0);
}

}  // namespace ziq
