// The test BBS: `ziqhost init` makes a complete small system, `ziqhost node`
// changes one node's configuration and node record later.
#pragma once

#include <string>
#include <vector>

namespace ziq {

// Both answer the program's exit code: 0 done, 2 bad arguments or a system
// that cannot be made.
int RunInit(const std::vector<std::string>& args);
int RunNode(const std::vector<std::string>& args);

// The door folder's sample configuration files, written with CR LF line ends
// into doorDir (absolute, no trailing "/").
bool WriteSampleDoorFiles(const std::string& doorDir);

// A system folder as the tools hold it: absolute, normalised, no trailing "/".
std::string AbsoluteDir(const std::string& dir);

}  // namespace ziq
