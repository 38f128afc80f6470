// The node table (NODES.SL2) as the door uses it: its own record carries the
// caller's presence and channel; every question about the others is a fresh
// scan under the node-table lock (bytes 10 to 14 of NODES.SL2).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "conference/door.h"

namespace ziq {

void ReadNode(Door& d, int16_t n, NodeRecord& record);
void WriteNode(Door& d, int16_t n, const NodeRecord& record);
void LockNodeTable(Door& d);
void UnlockNodeTable(Door& d);
// One record of a scan: the lock held across the one read only.
void ReadNodeLocked(Door& d, int16_t n, NodeRecord& record);

// Run at a fatal end of the door: while the node table is open (the caller
// present, no tele-game running), the own record loses its channel if one
// try of the lock, read and write succeeds.
void ClearChannelAtFatalEnd(Door& d);
// Present on channel c: status 2 and the channel equal (exact).
bool OnChannel(const NodeRecord& r, std::string_view channel);
// The record's user name as the door shows it and sends it in spool lines:
// a line-end code becomes a blank, whatever host wrote the name, so no name
// can start a row of its own on another caller's screen.
std::string CallerName(const NodeRecord& r);
// In the teleconference at all: status 2 and a channel.
bool InConference(const NodeRecord& r);
// The first node whose upper-cased name begins with prefix, upper-cased, or
// kNodeNotFound.
std::string CompleteNodeName(Door& d, std::string_view prefix, bool allowSelf);
int16_t FindNodeByName(Door& d, std::string_view name, bool sameChannel, bool inConference);

}  // namespace ziq
