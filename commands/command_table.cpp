/*
 * Joins the command words to their handlers and hands the table out together with hooks for
 * drawing, paging, ignoring and private chat. Small adapters give ShowWhoList and RipMainBar the
 * form that takes just a Door. A new command needs a function of that form and an entry in
 * kCommands.
 */
#include "commands/command_table.h"

#include <array>

#include "commands/action_words.h"
#include "commands/channels.h"
#include "commands/ignore.h"
#include "commands/info.h"
#include "commands/messages.h"
#include "commands/paging.h"
#include "commands/private_chat.h"
#include "commands/telegames.h"
#include "conference/enter_leave.h"
#include "screens/help.h"
#include "screens/registry_screen.h"
#include "screens/rip_kit.h"

namespace ziq {
namespace {

void WhoCommand(Door& d) { ShowWhoList(d, false); }

void DrawMainBar(Door& d) { RipMainBar(d.term, "main"); }

// In the order the dispatch compares them.
constexpr std::array kCommands = {
    CommandEntry{"/EXI", LeaveTeleconference},
    CommandEntry{"/HLP", HelpCommand},
    CommandEntry{"/WHO", WhoCommand},
    CommandEntry{"/PAG", PageCommand},
    CommandEntry{"/DIR", DirectCommand},
    CommandEntry{"/LST", ShowChannelList},
    CommandEntry{"/TIM", ShowTimeInfo},
    CommandEntry{"/WHI", WhisperCommand},
    CommandEntry{"/CHN", ChannelCommand},
    CommandEntry{"/REG", RegCommand},
    CommandEntry{"/ACT", ActionCommand},
    CommandEntry{"/IGN", IgnoreCommand},
    CommandEntry{"/CHT", ChatCommand},
    CommandEntry{"/GAM", GameCommand},
};

}  // namespace

const DoorServices& DoorServicesTable() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // between calls.
  static const DoorServices services{
      .commands = kCommands,
      .drawMainBar = DrawMainBar,
      .showCommandSummary = ShowCommandSummary,
      .checkPages = CheckPages,
      .isIgnoredLine = IsIgnoredLine,
      .privateChat = PrivateChat,
  };
  return services;
}

}  // namespace ziq
