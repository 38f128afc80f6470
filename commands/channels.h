// Channels: /CHN and the channel change that private chat also uses.
#pragma once

#include <string_view>

#include "conference/door.h"

namespace ziq {

void ChannelCommand(Door& d);
void ChangeChannel(Door& d, std::string_view channel, bool announce);

}  // namespace ziq
