// The sample configuration of the test BBS's door folder: small but complete,
// so that every command that reads a file has something to show.
#include <string>
#include <vector>

#include "host/registry_records.h"
#include "hosting/test_bbs.h"

namespace ziq {
namespace {

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Records of five lines: word, to the named user, to the rest of the channel,
// to the caller, generic.
const std::vector<std::string> kActionWords = {
    "HUG", "\\lm%U gives you a warm hug.", "\\lm%U hugs %N.", "\\lmYou hug %N.",
    "\\lm%U hugs everybody in the room.",
    "WAVE", "\\lc%U waves at you.", "\\lc%U waves at %N.", "\\lcYou wave at %N.",
    "\\lc%U waves to everyone.",
    "LAUGH", "", "", "", "\\ye%U laughs out loud!",
    "POKE", "\\lr%U pokes you in the ribs.", "\\lr%U pokes %N.", "\\lrYou poke %N.", "",
    "BOW", "\\wh%U bows before you.", "\\wh%U bows to %N.", "\\whYou bow to %N.",
    "\\wh%U takes a bow.",
};

struct HelpTopic {
  std::string topic, file, text, rip;
};

const std::vector<HelpTopic> kHelpTopics = {
    {"Chatting basics", "CHAT",
     "\\ye Chatting basics\\cr\\cy Type a line and press \\whEnter\\cy: everyone on your channel"
     " sees it.\\cr\\cy Commands start with a slash, such as \\wh/WHO\\cy.\\cr",
     "!|*|1K|w0000270M12|c0F|@1010Chatting basics\\cr"
     "!|@1030Type a line and press Enter to talk.\\cr"},
    {"Channels", "CHANNELS",
     "\\ye Channels\\cr\\wh /CHN NAME\\cy moves you to a channel; it is made when first named."
     "\\cr\\wh /LST\\cy lists who is where.\\cr",
     "!|*|1K|w0000270M12|c0E|@1010Channels\\cr"
     "!|@1030/CHN NAME moves you to another channel.\\cr"},
    {"Paging", "PAGING",
     "\\ye Paging\\cr\\wh /PAG NAME\\cy pages a caller anywhere on the BBS.\\cr"
     "\\cy A node holds four unread pages.\\cr",
     "!|*|1K|w0000270M12|c0B|@1010Paging\\cr"
     "!|@1030/PAG NAME pages a caller on any node.\\cr"},
};

const std::vector<std::string> kRegistryQuestions = {
    "\\lcWhere do you live?",
    "\\lcWhat do you do for a living?",
    "\\lcWhat are your hobbies?",
    "\\lcWhich computer do you call from?",
    "\\lcAnything else you want to tell us?",
};

const std::vector<std::string> kIcons = {"SMILEY", "ROBOT", "CAT"};

// A tele-game without any state: it rolls two dice and waits for Enter.
const char* kDiceScript =
    "#!/bin/sh\n"
    "# Sample tele-game: the door passes its spool directory, channel and node folder.\n"
    "roll() { echo $(( $(od -An -N1 -tu1 /dev/urandom) % 6 + 1 )); }\n"
    "echo\n"
    "echo \"Dice for the caller of $3\"\n"
    "echo \"You rolled $(roll) and $(roll).\"\n"
    "printf 'Press Enter to go back to the teleconference. '\n"
    "read answer\n"
    "exit 0\n";

std::string EmptyRegistry() {
  RegistryHeader header = EmptyRegistryHeader();
  return std::string(header.bytes.begin(), header.bytes.end());
}

}  // namespace

std::vector<SystemFile> SampleDoorFiles() {
  std::vector<SystemFile> files = {
      {"qx_ziq.cfg", Lines({"2", "2"}), false},
      {"actwords.cfg", Lines(kActionWords), false},
      {"games/dice.sh", kDiceScript, true},
      // The game's path is taken from the door's folder, where the door runs.
      {"telegame.cfg", Lines({"Dice Roll", "games/dice.sh", "INTERNAL"}), false},
  };
  std::vector<std::string> help;
  for (const HelpTopic& t : kHelpTopics) {
    help.push_back(t.topic);
    help.push_back(t.file);
    files.push_back({t.file + ".txt", Lines({t.text}), false});
    files.push_back({t.file + ".rip", Lines({t.rip}), false});
  }
  files.push_back({"ziqhelp.cfg", Lines(help), false});
  files.push_back({"registry.cfg", Lines(kRegistryQuestions), false});
  files.push_back({"icons.cfg", Lines(kIcons), false});
  files.push_back({"registry.dat", EmptyRegistry(), false});
  return files;
}

}  // namespace ziq
