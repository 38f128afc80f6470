// The door's state for one caller's visit, and the services that the layers
// above the conference core (the commands and screens) lend it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "conference/spool_file.h"
#include "conference/spool_wake.h"
#include "host/host_files.h"
#include "host/records.h"
#include "terminal/terminal.h"

namespace ziq {

inline constexpr std::string_view kNoCommand = "zorp_com_eds";
inline constexpr std::string_view kNodeNotFound = "_no.name_";
inline constexpr size_t kIgnoreLimit = 10;

struct Door;

// Remembered by the RIP kit's RipOpenPanel for RipClosePanel.
struct RipState {
  int savedColumn = 1;
  int savedRow = 1;  // 28 when the row was beyond 24
};

struct CommandEntry {
  std::string_view key;  // four characters, upper case, e.g. "/WHO"
  void (*run)(Door&);
};

struct DoorServices {
  std::span<const CommandEntry> commands;  // in the order the dispatch compares them
  void (*drawMainBar)(Door&) = nullptr;          // RIP main bar at entry
  void (*showCommandSummary)(Door&) = nullptr;   // the "?" line
  void (*checkPages)(Door&, bool separator) = nullptr;
  bool (*isIgnoredLine)(const Door&, std::string_view line) = nullptr;
  void (*privateChat)(Door&) = nullptr;          // a CHT_ acceptance arrived
};

// The door's command-line parameters as received (empty when absent).
struct DoorParams {
  std::string spoolDir;
  std::string startChannel;
  std::string hostDir;
};

// The door's own spool file: its name in the spool folder and its private
// name (worked out at the first poll), the take-over not yet shown to its
// end, and where that was cut into lines.
struct OwnSpool {
  std::string name;
  std::string privateName;
  TakenSpool taken;
  SpoolLineCutter lines;
};

struct Door {
  Terminal& term;
  Host& host;
  DoorParams params{};
  const DoorServices* services = nullptr;

  // The visit.
  std::string ownName{};         // up to 25
  std::string currentChannel{};  // up to 13, upper case
  bool ripMode = false;
  HourMinute doorStartTime{};
  int16_t mainPoll = 0;
  int16_t chatPoll = 0;
  std::string currentLine{};  // up to 255
  int lastWarned = 0;
  NodeRecord ownRecord{};
  RipState rip{};

  // Kept for the caller's stay, across tele-games.
  std::vector<std::string> ignoreList{};  // up to kIgnoreLimit names of up to 20
  std::string pendingPartnerName{};
  int16_t partnerNode = 0;

  // Ends idle waits when a line reaches the own spool file, and wakes the
  // recipients of the lines this door sends.
  SpoolWake spoolWake{};
  // The spool folder held open, and the door's own spool file.
  SpoolFolder spoolFolder{};
  OwnSpool ownSpool{};
};

}  // namespace ziq
