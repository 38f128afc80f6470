// Node spool files: every node has one ("node<N>.tel" under the spool
// directory) to which the others append finished lines; its own door takes
// the lines over, shows them and removes the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conference/door.h"

namespace ziq {

std::string SpoolFileName(const Door& d, int16_t n);
void SendToNode(Door& d, std::string_view line, int16_t n);
void BroadcastToChannel(Door& d, std::string_view line, bool feedback, bool action);
void BroadcastToChannelExcept(Door& d, std::string_view line, int16_t except);
void AnnounceToChannel(Door& d, std::string_view line);
// Takes over the own spool file and returns its lines (cut to 255), each
// exactly once even while other nodes append; empty when there is none.
std::vector<std::string> TakeSpoolLines(Door& d);
void PollIncoming(Door& d);
// Starts listening for wakes of the own spool file once per run; where that
// cannot be set up the poll cadence alone brings lines in.
void WatchOwnSpool(Door& d);

}  // namespace ziq
