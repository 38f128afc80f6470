// What the three programs say about themselves: --version from the one
// version of this build.
#pragma once

#include <string>
#include <string_view>

namespace ziq {

// "PROGRAM (Ziqtalk) VERSION", VERSION being the project's version and, in a
// git checkout, the commit it was built from.
std::string VersionLine(std::string_view program);

}  // namespace ziq
