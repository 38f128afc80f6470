// /REG: another user's registry shown, or the caller's own filled in and saved
// (a RIP panel with the chosen picture, or colour text).
#pragma once

#include <string>

#include "conference/door.h"

namespace ziq {

void RegCommand(Door& d);
// edit: name is the caller's own, whose answers are asked and saved first.
void RegistryScreen(Door& d, const std::string& name, bool edit);

}  // namespace ziq
