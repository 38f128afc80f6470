// /HLP: the sysop's help files listed in ZIQHELP.CFG, each a .rip version for
// RIP callers and a .txt version for everyone; a topic by prefix, or a paged
// menu of all topics.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "conference/door.h"

namespace ziq {

inline constexpr size_t kHelpEntryCount = 20;
inline constexpr size_t kHelpFieldCap = 40;

struct HelpEntry {
  std::string topic;  // shown in the menu and matched by the argument
  std::string file;   // base name of the help files
};

struct HelpList {
  std::array<HelpEntry, kHelpEntryCount> entries;
  size_t count = 0;
};

// ZIQHELP.CFG: pairs of lines, each trimmed, cut to 40 and upper-cased; pairs
// after the twentieth are ignored. False when the file cannot be opened.
bool ReadHelpList(HelpList& list);

// commandLine: "/HLP" and what follows; the topic is taken from its fifth
// character on.
void HelpScreen(Door& d, std::string_view commandLine);

// The /HLP command: the help, then the main bar's fields again for RIP
// callers, nothing of the line broadcast, and a line end.
void HelpCommand(Door& d);

}  // namespace ziq
