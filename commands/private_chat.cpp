#include "commands/private_chat.h"

#include <optional>
#include <string_view>
#include <vector>

#include "commands/channels.h"
#include "commands/info.h"
#include "conference/enter_leave.h"
#include "conference/main_loop.h"
#include "conference/node_table.h"
#include "conference/spool.h"
#include "host/host_files.h"
#include "terminal/colour_output.h"
#include "terminal/line_input.h"

namespace ziq {
namespace {

constexpr std::string_view kKeyPrefix = "CH!_";
constexpr std::string_view kExitLine = "CH!_ExItChAt";
constexpr size_t kPartnerNameCap = 25;

constexpr uint8_t kEsc = 27;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kBackspace = 8;

std::string Invitation(const Door& d) {
  return "\\ye" + d.ownName + " is requesting to chat with you.\\crType \\wh/CHT " + d.ownName +
         " \\yeto accept.\\cr";
}

// Writes the request to the first node, other than the caller's, whose name
// begins with the resolved name. The table stays locked for the whole pass so
// that the partner found is the one written to.
bool RequestChat(Door& d, const std::string& name) {
  bool found = false;
  LockNodeTable(d);
  NodeRecord record;
  for (int16_t n = 1; n <= d.host.nodeCount; ++n) {
    ReadNode(d, n, record);
    std::string userName = UpperCase(CallerName(record));
    if (userName.compare(0, name.size(), name) != 0 || userName == d.ownName) continue;
    d.partnerNode = n;
    d.pendingPartnerName = userName.substr(0, kPartnerNameCap);
    SendToNode(d, Invitation(d), n);
    SendToNode(d, "CHT_" + d.ownName, n);
    found = true;
    break;
  }
  UnlockNodeTable(d);
  return found;
}

void EndPrivateChat(Door& d, const std::string& earlierChannel) {
  ChangeChannel(d, earlierChannel, false);
  d.pendingPartnerName.clear();
}

// A caller who hung up or ran out of time tells the partner and leaves the
// teleconference from his earlier channel, where the others last saw him.
void LeaveFromPrivateChat(Door& d, const std::string& earlierChannel) {
  SendToNode(d, kExitLine, d.partnerNode);
  EndPrivateChat(d, earlierChannel);
  LeaveTeleconference(d);
}

enum class KeyResult { Continue, Exit };

KeyResult SendKey(Door& d, uint8_t key) {
  Terminal& t = d.term;
  switch (key) {
    case kEsc:
      return KeyResult::Exit;
    case kEnter:
      t.console.LineEnd();
      SendToNode(d, "CH!_\\cr", d.partnerNode);
      break;
    case kBackspace:
      BackspaceEcho(t);
      SendToNode(d, "CH!_BaCkSpC", d.partnerNode);
      break;
    case 0:
      // Cursor and function keys carry no character for the partner.
      ReadKey(t);
      break;
    default: {
      std::string character(1, static_cast<char>(key));
      SendToNode(d, std::string(kKeyPrefix) + character, d.partnerNode);
      ShowText(t, "\\lc" + character);
      break;
    }
  }
  return KeyResult::Continue;
}

}  // namespace

void ChatCommand(Door& d) {
  static constexpr TargetPrompt kPrompt{
      "/CHT", " \\cyCHAT WITH WHO [\\ye?\\cy - List, \\yeX\\cy - Abort]: ", false, true};
  std::optional<std::string> name = ResolveTarget(d, kPrompt);
  d.currentLine = kNoCommand;
  if (!name) return;
  if (RequestChat(d, *name)) {
    ShowText(d.term, "\\lc-\\cy-\\dg-\\wh" + d.pendingPartnerName +
                         " has been notified of your request\\dg-\\cy-\\lc-\\cr");
  } else {
    ShowText(d.term, "\\lc-\\cy-\\dg-\\rdInvalid Name\\dg-\\cy-\\lc-\\cr");
  }
}

void PrivateChat(Door& d) {
  Terminal& t = d.term;
  const std::string earlierChannel = d.currentChannel;
  ChangeChannel(d, "PRIVATE", false);
  ShowText(t, "\\crPrivate chat mode engaged:  Hit ESC to exit...\\cr");
  SendToNode(d, "CHT_" + d.ownName, d.partnerNode);
  int passes = 0;
  WatchOwnSpool(d);
  for (;;) {
    if (KeyPressed(t) && SendKey(d, ReadKey(t)) == KeyResult::Exit) {
      EndPrivateChat(d, earlierChannel);
      SendToNode(d, kExitLine, d.partnerNode);
      return;
    }
    if (!CallerConnected(t)) LeaveFromPrivateChat(d, earlierChannel);
    if (++passes > d.chatPoll || t.woke) {
      passes = 0;
      t.woke = false;  // the partner's keys reached the spool: read them now
      if (CheckTimeLimit(d)) LeaveFromPrivateChat(d, earlierChannel);
      if (ReadChatKeys(d) == "exit") {
        EndPrivateChat(d, earlierChannel);
        return;
      }
      // A CHATPOLL of 0 or less reads at every pass; the slice is still given
      // up between two reads, so that a quiet door never spins.
      if (d.chatPoll < 1 && !KeyPressed(t)) IdleSlice(t);
    } else {
      IdleSlice(t);
    }
  }
}

std::string ReadChatKeys(Door& d) {
  std::string result;
  for (const std::string& line : TakeSpoolLines(d)) {
    if (UpperCase(std::string_view(line).substr(0, kKeyPrefix.size())) != kKeyPrefix) continue;
    std::string_view rest = std::string_view(line).substr(kKeyPrefix.size());
    if (rest == "BaCkSpC") {
      BackspaceEcho(d.term);
    } else if (rest == "ExItChAt") {
      result = "exit";
    } else {
      ShowText(d.term, "\\lr" + std::string(rest));
    }
  }
  return result;
}

}  // namespace ziq
