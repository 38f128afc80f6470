/*
 * Sends one line of text to another member of the caller's channel. Whisper and direct message
 * share SendMessageTo; a MessageKind supplies the prompts and the function that delivers the text.
 * The steps run in a fixed order: resolve the name, find its node, ask for the text, deliver,
 * confirm. An unresolved name, a recipient outside the channel or an empty message ends the
 * command with nothing sent.
 */
#include "commands/messages.h"

#include <string>

#include "commands/info.h"
#include "conference/main_loop.h"
#include "conference/node_table.h"
#include "conference/spool.h"
#include "terminal/colour_output.h"

namespace ziq {
namespace {

// Another kind of message takes one more constant of this type; deliver runs after the recipient
// is known and the message is not empty.
struct MessageKind {
  TargetPrompt target;
  std::string_view messagePrompt;
  std::string_view confirmation;
  void (*deliver)(Door& d, int16_t recipient, const std::string& recipientName,
                  const std::string& message);
};

// The recipient's name is not needed here, but the parameter must stay so that the function fits
// MessageKind::deliver.
void DeliverWhisper(Door& d, int16_t recipient, const std::string&, const std::string& message) {
  SendToNode(d, "\\lc" + d.ownName + " whispered: \\cy" + message + "\\cr", recipient);
}

void DeliverDirect(Door& d, int16_t recipient, const std::string& recipientName,
                   const std::string& message) {
  // The recipient is left out of the broadcast and gets a line of his own: the others read "(to
  // BOB)", BOB reads "(to you)".
  BroadcastToChannelExcept(
      d, "\\lc" + d.ownName + ": \\ye(to " + recipientName + ")\\cy " + message + "\\cr", recipient);
  SendToNode(d, "\\lc" + d.ownName + ": \\ye(to you)\\cy " + message + "\\cr", recipient);
}

constexpr MessageKind kWhisper{
    {"/WHI", " \\cyWHISPER TO WHO [\\ye?\\cy - List, \\yeX\\cy - Abort]: ", true, true},
    "\\cr\\cyEnter message to be whispered to \\wh",
    "\\cr\\lc-\\cy-\\dg-\\whmessage whispered to ",
    DeliverWhisper,
};

constexpr MessageKind kDirect{
    {"/DIR", " \\cyDirect Message to Who [\\ye?\\cy - List, \\yeX\\cy - Abort]: ", true, true},
    "\\cr\\cyEnter message to be directed to \\wh",
    "\\cr\\lc-\\cy-\\dg-\\whMessage Directed to ",
    DeliverDirect,
};

void SendMessageTo(Door& d, const MessageKind& kind) {
  std::optional<std::string> name = ResolveTarget(d, kind.target);
  if (!name) return;
  int16_t recipient = FindNodeByName(d, *name, true, true);
  if (recipient == 0) {
    ShowText(d.term, "\\cr\\lc-\\cy-\\dg-\\rd" + *name + " is not in your current channel\\dg-\\cy-\\lc-\\cr");
    return;
  }
  NodeRecord record;
  ReadNodeLocked(d, recipient, record);
  std::string recipientName = CallerName(record);
  ShowText(d.term, std::string(kind.messagePrompt) + recipientName + "\\cr\\wh:\\cy");
  std::string message = OneLineMessage(ReadInputLine(d, 70, false));
  if (message.empty()) {
    ShowText(d.term, "\\cr\\lc-\\cy-\\dg-\\rdMESSAGE ABORTED!\\dg-\\cy-\\lc-\\cr");
    return;
  }
  kind.deliver(d, recipient, recipientName, message);
  ShowText(d.term, std::string(kind.confirmation) + recipientName + "\\dg-\\cy-\\lc-\\cr");
}

}  // namespace

void WhisperCommand(Door& d) { SendMessageTo(d, kWhisper); }

void DirectCommand(Door& d) { SendMessageTo(d, kDirect); }

}  // namespace ziq
