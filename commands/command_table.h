// The door's dispatch table and the hooks that the commands and screens lend
// the conference core, put together in one place.
#pragma once

#include "conference/door.h"

namespace ziq {

const DoorServices& DoorServicesTable();

}  // namespace ziq
