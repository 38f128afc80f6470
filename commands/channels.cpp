/*
 * Moves the caller from one conference channel to another. ChannelCommand cuts the name out of the
 * command line, or prompts until it has one or the caller aborts. ChangeChannel then updates the
 * caller's node record and currentChannel together.
 */
#include "commands/channels.h"

#include <string>

#include "commands/info.h"
#include "conference/enter_leave.h"
#include "conference/main_loop.h"
#include "conference/node_table.h"
#include "conference/spool.h"
#include "terminal/colour_output.h"
#include "terminal/line_input.h"

namespace ziq {

std::string ChannelArgument(std::string_view line) {
  if (line.size() <= 4) return "";
  size_t length = line[4] == ' ' ? 9 : 8;
  return TrimSpaces(line.substr(4, length));
}

void ChannelCommand(Door& d) {
  for (;;) {
    d.currentLine = ChannelArgument(d.currentLine);
    if (!d.currentLine.empty()) {
      ChangeChannel(d, d.currentLine, true);
      return;
    }
    std::string answer;
    for (;;) {
      ShowText(d.term, " \\cySELECT CHANNEL [\\ye?\\cy - List, \\yeX\\cy - Abort]: ");
      answer = UpperCase(ReadInputLine(d, 8, false));
      if (answer != "?") break;
      ShowChannelList(d);
    }
    if (answer == "X") return;
    d.currentLine = "/CHN " + answer;
  }
}

void ChangeChannel(Door& d, std::string_view channel, bool announce) {
  if (announce) AnnounceToChannel(d, "\\wh" + d.ownName + "\\lg just left this channel!\\cr");
  std::string newChannel = UpperCase(channel).substr(0, NodeRecord::kChannelCap);
  LockNodeTable(d);
  // The record is read afresh under the lock before the channel is set, so that writing it back
  // does not undo changes made to its other fields meanwhile.
  ReadNode(d, d.host.ownNode, d.ownRecord);
  d.ownRecord.SetChannel(newChannel);
  WriteNode(d, d.host.ownNode, d.ownRecord);
  UnlockNodeTable(d);
  d.currentChannel = newChannel;
  ShowChannelSummary(d);
  if (announce) AnnounceToChannel(d, "\\wh" + d.ownName + "\\lg just joined this channel!\\cr");
  // The channel argument may be a view into currentLine, as in the call from ChannelCommand, so
  // the line is reset last.
  d.currentLine = kNoCommand;
}

}  // namespace ziq
