// `ziqhost door32 DROPFILE [--bbs DIR] [--nodes N] [--real-name]`: runs the
// door for a BBS that writes DOOR32.SYS and starts native doors on the
// caller's standard input and output (or hands over the caller's socket).
// DIR (default: the current directory) holds the Ziqtalk system shared by all
// nodes, made with N nodes (default 4) on first use. The caller's handle is
// the name unless --real-name is given (or the handle is empty).
//
// Exit codes: the door's own, 2 bad arguments, 3 a drop file that cannot be
// used or a system that cannot be made or prepared.
#pragma once

#include <string>
#include <vector>

namespace ziq {

int Door32Command(const std::vector<std::string>& args);

}  // namespace ziq
