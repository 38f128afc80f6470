// The multitasker services as Linux has them: none is detected, and giving up
// a slice needs no call of its own, since IdleSlice's poll() blocks.
#pragma once

#include "terminal/terminal.h"

namespace ziq {

MultitaskerApi& LinuxMultitaskerApi();

}  // namespace ziq
