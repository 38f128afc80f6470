/*
 * Sends pages to other nodes and shows the ones that arrive. PageCommand resolves a name, refuses
 * nodes whose status is too high, reads one line and queues it with SendPage. CheckPages takes one
 * page from the caller's own queue and prints it; a second waiting page stays until CheckPages is
 * called again.
 */
#include "commands/paging.h"

#include <optional>
#include <string>

#include "commands/info.h"
#include "conference/main_loop.h"
#include "conference/node_table.h"
#include "terminal/colour_output.h"

namespace ziq {
namespace {

// Nodes from this status on (transfers, doors, logging off) cannot be paged.
constexpr uint8_t kFirstUnpageableStatus = 50;

// Both filters are false, so "?" and the picker offer users of other channels too.
constexpr TargetPrompt kPagePrompt{
    "/PAG", " \\cyPAGE WHO [\\ye?\\cy - List, \\yeX\\cy - Abort]: ", false, false};

}  // namespace

void PageCommand(Door& d) {
  std::optional<std::string> name = ResolveTarget(d, kPagePrompt);
  if (!name) return;
  int16_t node = FindNodeByName(d, *name, false, false);
  if (NodeStatus(d.host, node) >= kFirstUnpageableStatus) {
    ShowText(d.term, "\\cr\\lc-\\cy-\\dg-\\rd" + *name + " can not be paged right now\\dg-\\cy-\\lc-\\cr");
    return;
  }
  NodeRecord record;
  ReadNodeLocked(d, node, record);
  ShowText(d.term, "\\cr\\cyEnter message to be sent to \\wh" + CallerName(record) + "\\cy on \\yeNODE " +
                       std::to_string(node) + "\\cr\\wh:\\cy");
  std::string message = OneLineMessage(ReadInputLine(d, 70, false));
  if (message.empty()) {
    ShowText(d.term, "\\cr\\lc-\\cy-\\dg-\\rdPAGE ABORTED!\\dg-\\cy-\\lc-\\cr");
    return;
  }
  if (SendPage(d.host, node, d.ownName, message)) {
    ShowText(d.term, "\\cr\\lc-\\cy-\\dg-\\whPage Sent\\dg-\\cy-\\lc-\\cr");
  } else {
    ShowText(d.term, "\\cr\\lc-\\cy-\\dg-\\rdChat Qeue Full!\\dg-\\cy-\\lc-\\cr");
  }
}

void CheckPages(Door& d, bool separator) {
  // The chatOpen flag is tested first, so the queue is not asked about pages when it is false.
  if (!d.host.chatOpen || !PageWaiting(d.host)) return;
  // Take the page before the separator: when the queue lock is refused
  // nothing was taken and nothing is shown.
  std::optional<PageEntry> page = TakePage(d.host);
  if (!page) return;
  if (separator) {
    d.term.console.Write("***");
    d.term.console.LineEnd();
  }
  // The text ends by drawing the input prompt again, because the page has just broken into it.
  ShowText(d.term, "\\ye" + page->senderName + " is paging you from node " +
                       std::to_string(page->senderNode) + ":" + page->message + "\\cr\\wh:\\cy");
}

}  // namespace ziq
