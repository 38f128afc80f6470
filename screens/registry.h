// The registry database: REGISTRY.DAT (every user's answers, append-only, the
// newest record of a name wins), REGISTRY.CFG (the questions) and ICONS.CFG
// (the pictures RIP callers choose from), all in the door's directory. Every
// record read and write runs under the node-table lock.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "conference/door.h"
#include "host/registry_records.h"
#include "screens/registry_file.h"

namespace ziq {

inline constexpr std::string_view kRegistryDataFile = "REGISTRY.DAT";
inline constexpr std::string_view kRegistryQuestionFile = "REGISTRY.CFG";
inline constexpr std::string_view kIconFile = "ICONS.CFG";
inline constexpr std::string_view kRegistryDataError =
    "\\rdERROR: Unable to access \\lrREGISTRY.DAT\\cr";

inline constexpr size_t kIconCount = 15;
inline constexpr size_t kIconNameCap = 9;
// Entry i of the list is picture number i + 1.
using IconNames = std::array<std::string, kIconCount>;

// ICONS.CFG: each line trimmed, upper-cased and cut to 9 characters; lines
// after the fifteenth are ignored; all entries empty when the file is missing.
IconNames ReadIconNames();

// Opens REGISTRY.DAT for one operation.
bool OpenRegistryData(RegistryFile& f);

// The number of the newest record whose name is name as it would be stored
// (its first 20 characters, case-sensitive); 0 when there is none or the file
// cannot be opened (then with the error line).
int RegistryFind(Door& d, std::string_view name);

// Record k read under the node-table lock.
RegistryRecord ReadRegistryRecord(Door& d, RegistryFile& f, int k);

// Under the node-table lock: raises the header's count by one, writes the
// header back and the record at the new number, which it returns.
int AppendRegistryRecord(Door& d, RegistryFile& f, const RegistryRecord& r);

// At the caller's start: the reminder when the caller has no registry yet.
void ShowRegistryReminder(Door& d);

}  // namespace ziq
