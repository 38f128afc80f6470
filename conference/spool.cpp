/*
 * Carries lines between the doors through one spool file per node. Sending appends the line to the
 * recipient's file and then wakes that door; a broadcast does so for each other node that the node
 * table shows on the caller's channel. Receiving takes over the own file piece by piece, cuts it
 * into lines, and shows those that are neither chat control lines nor ignored. The terminal's woke
 * flag links this to the input loop: while part of a take-over is pending, it makes the loop poll
 * again at once.
 */
#include "conference/spool.h"

#include <algorithm>

#include "conference/enter_leave.h"
#include "conference/main_loop.h"
#include "conference/node_table.h"
#include "conference/spool_file.h"
#include "terminal/colour_output.h"
#include "terminal/file_names.h"
#include "terminal/line_input.h"
#include "terminal/program_exit.h"

namespace ziq {
namespace {

constexpr int kAppendAttempts = 10;
constexpr int16_t kAppendRetryTicks = 2;
constexpr int kWriteFailure = 101;

// A line break inside a line would let typed text forge a second message or
// a control line on the receiver's side.
std::string SpoolLine(std::string_view line) {
  // Each break becomes one blank, so "a\nb" is sent as "a b" and the only line end is the one
  // added here.
  std::string out(line);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  out += "\r\n";
  return out;
}

SpoolFolder& SpoolFolderOf(Door& d) {
  d.spoolFolder.UseForPrefix(d.params.spoolDir);
  return d.spoolFolder;
}

std::string SpoolName(const Door& d, int16_t n) { return SplitSpoolPath(SpoolFileName(d, n)).name; }

std::string LineKind(std::string_view line) { return UpperCase(line.substr(0, 4)); }

bool Ignored(const Door& d, std::string_view line) {
  if (d.services == nullptr || d.services->isIgnoredLine == nullptr || d.ignoreList.empty()) {
    return false;
  }
  return d.services->isIgnoredLine(d, line);
}

// A failed open is waited out a few times: the file may be in a moment's use.
// It is never answered by creating the file anew, which would empty it.
// Something that is no plain file under the name (put there by hand) takes
// no line: the caller is told, and the receiving door clears it away.
void SendLine(Door& d, std::string_view line, int16_t n) {
  SpoolFolder& folder = SpoolFolderOf(d);
  const std::string name = SpoolName(d, n);
  const std::string text = SpoolLine(line);
  int result = 0;
  // Ten tries with two ticks after each failure wait 20 ticks at most. A failed write is not tried
  // again, since part of the line may already be in the file.
  for (int attempt = 0; attempt < kAppendAttempts; ++attempt) {
    result = AppendToSpool(folder, name, text);
    if (result == 0 || result == kWriteFailure || result == kSpoolNotAFile) break;
    DelayTicks(d.term, kAppendRetryTicks);
  }
  if (result == kSpoolNotAFile) {
    ShowText(d.term, "\\lr<node " + std::to_string(n) +
                         " did not get that: its spool file is not a plain file>\\cr");
  } else if (result != 0) {
    RunTimeError(result, AbsolutePath(SpoolFileName(d, n)));
  } else {
    // Only after the append, so that the woken door finds the line.
    d.spoolWake.Wake(SpoolFileName(d, n));
  }
}

// An except of 0 leaves nobody out, as nodes count from 1. The flag reached tells that a recipient
// was found, not that its spool file took the line.
void BroadcastPass(Door& d, std::string_view line, int16_t except, bool& reached) {
  NodeRecord scratch;
  SpoolFolderOf(d).NewPass();
  for (int16_t n = 1; n <= d.host.nodeCount; ++n) {
    ReadNodeLocked(d, n, scratch);
    if (n != d.host.ownNode && n != except && OnChannel(scratch, d.currentChannel)) {
      reached = true;
      SendLine(d, line, n);
    }
  }
}

}  // namespace

// The folder is put in front as it is, so it must bring its own separator: "spool/" and node 3
// give "spool/node3.tel".
std::string SpoolFileName(const Door& d, int16_t n) {
  return d.params.spoolDir + "node" + std::to_string(n) + ".tel";
}

void SendToNode(Door& d, std::string_view line, int16_t n) {
  SpoolFolderOf(d).NewPass();
  SendLine(d, line, n);
}

void BroadcastToChannel(Door& d, std::string_view line, bool feedback, bool action) {
  bool reached = false;
  BroadcastPass(d, line, 0, reached);
  if (!feedback) return;
  if (!reached) {
    ShowText(d.term, "\\lg<there is currently no one else here with you>\\cr");
  } else if (action) {
    ShowText(d.term, "\\lc-\\cy-\\dg-\\whAction Message Sent\\dg-\\cy-\\lc-\\cr");
  } else {
    ShowText(d.term, "\\lc-\\cy-\\dg-\\whMessage Sent\\dg-\\cy-\\lc-\\cr");
  }
}

void BroadcastToChannelExcept(Door& d, std::string_view line, int16_t except) {
  bool reached = false;
  BroadcastPass(d, line, except, reached);
}

void AnnounceToChannel(Door& d, std::string_view line) {
  NodeRecord scratch;
  bool anyone = false;
  // Stops at the first other node on the channel; BroadcastPass then scans afresh and also asks
  // for status 2.
  for (int16_t n = 1; n <= d.host.nodeCount && !anyone; ++n) {
    ReadNodeLocked(d, n, scratch);
    anyone = n != d.host.ownNode && scratch.Channel() == d.currentChannel;
  }
  if (anyone) BroadcastToChannel(d, line, false, false);
}

std::vector<std::string> TakeSpoolLines(Door& d) {
  OwnSpool& own = d.ownSpool;
  if (own.name.empty()) {
    own.name = SpoolName(d, d.host.ownNode);
    own.privateName = own.name + ".own";
  }
  int result = TakeSpoolPiece(SpoolFolderOf(d), own.name, own.privateName, own.taken);
  if (result != 0) RunTimeError(result, AbsolutePath(SpoolFileName(d, d.host.ownNode)));
  std::vector<std::string> lines;
  // The second argument is true when nothing more is pending, which tells the cutter that this
  // piece is the last.
  own.lines.Cut(own.taken.Piece(), !own.taken.Pending(), lines);
  // The rest of a long file comes at the next poll, at once.
  if (own.taken.Pending()) d.term.woke = true;
  return lines;
}

void WatchOwnSpool(Door& d) {
  if (!d.spoolWake.Started()) d.spoolWake.Listen(d.term, SpoolFileName(d, d.host.ownNode));
}

void PollIncoming(Door& d) {
  // Comes before the spool is taken, and LeaveTeleconference does not return, so no lines are
  // taken for a caller whose time is up.
  if (CheckTimeLimit(d)) LeaveTeleconference(d);
  bool shown = false;
  bool startChat = false;
  bool first = true;
  for (const std::string& line : TakeSpoolLines(d)) {
    std::string kind = LineKind(line);
    bool skip = false;
    if (kind == "CHT_") {
      skip = true;
      // The kind matched, so the line has at least four characters and substr cannot throw. The
      // pending name must be kept in upper case to match.
      std::string name = TrimSpaces(UpperCase(std::string_view(line).substr(4)));
      if (!d.pendingPartnerName.empty() && name == d.pendingPartnerName) startChat = true;
    }
    // Keys of a private chat are of use only to ReadChatKeys; here they would show up as chat
    // text.
    if (kind == "CH!_") skip = true;
    if (Ignored(d, line)) skip = true;
    if (skip) continue;
    if (first) {
      d.term.console.Write("***");
      d.term.console.LineEnd();
      first = false;
    }
    shown = true;
    ShowCallerText(d.term, line, d.ripMode ? 72 : 78);
  }
  // Waits until the loop is done, so that the other lines already taken are shown before the chat
  // starts.
  if (startChat && d.services != nullptr && d.services->privateChat != nullptr) {
    d.services->privateChat(d);
  }
  // The lines or the chat have left the prompt behind, so it is drawn again.
  if (shown || startChat) ShowText(d.term, "\\wh:\\cy");
}

}  // namespace ziq
