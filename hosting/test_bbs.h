// The test BBS: `ziqhost init` makes a complete small system, `ziqhost node`
// changes one node's configuration and node record later.
#pragma once

#include <string>
#include <vector>

namespace ziq {

// Both answer the program's exit code: 0 done, 2 bad arguments or a system
// that cannot be made. Init on a folder that already holds a system makes
// only the files that are missing and lists the ones it kept: nothing the
// sysop may have changed is written over.
int RunInit(const std::vector<std::string>& args);
int RunNode(const std::vector<std::string>& args);

// A file of a new system: its path in the system's folder (or the door's),
// its bytes, and whether it is a program.
struct SystemFile {
  std::string path;
  std::string content;
  bool program = false;
};

// The door folder's sample configuration files, with CR LF line ends.
std::vector<SystemFile> SampleDoorFiles();

// Writes each file that is not there yet into dir (folders made as needed)
// and lists the paths of those already there, which stay as they are. False
// with a message when a file cannot be written.
bool WriteMissingFiles(const std::string& dir, const std::vector<SystemFile>& files,
                       std::vector<std::string>& kept, std::string& error);

// A system folder as the tools hold it: absolute, normalised, no trailing "/".
std::string AbsoluteDir(const std::string& dir);

}  // namespace ziq
