// DOOR32.SYS, the drop file in which a BBS describes the caller to a door:
//   1 comm type (0 local, 1 serial, 2 telnet)   7 handle (alias)
//   2 comm or socket handle (-1 or 0: local)   8 security level
//   3 baud rate                                 9 minutes left
//   4 BBS name and version                     10 emulation (0 ASCII, 1 ANSI,
//   5 user record number                          2 AVATAR, 3 RIP, 4 MaxGfx)
//   6 real name                                11 node number
// Lines end in CR LF or LF; lines after the eleventh are ignored.
#pragma once

#include <string>
#include <string_view>

namespace ziq {

struct DropFile {
  int commType = 0;
  long handle = 0;
  std::string realName;
  std::string alias;
  long minutesLeft = 0;
  bool rip = false;  // emulation 3
  long node = 0;

  static constexpr int kTelnet = 2;
  // Handles -1 and 0 mean the door's standard input and output.
  static bool IsStandardIo(long handle) { return handle == -1 || handle == 0; }
  static constexpr long kRipEmulation = 3;
};

// Parses the text of a drop file; false with a message naming the line at fault.
bool ParseDropFile(std::string_view text, DropFile& drop, std::string& error);

}  // namespace ziq
