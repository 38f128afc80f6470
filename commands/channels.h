// Channels: /CHN and the channel change that private chat also uses.
#pragma once

#include <string>
#include <string_view>

#include "conference/door.h"

namespace ziq {

void ChannelCommand(Door& d);
// The name typed after "/CHN": up to 8 characters after the command word (a
// blank right after it does not count), trimmed.
std::string ChannelArgument(std::string_view line);
void ChangeChannel(Door& d, std::string_view channel, bool announce);

}  // namespace ziq
