// Where the host finds the files it ships with (the web page and its
// terminal, QX_ZIQ.DOC): in share/ziqtalk beside the programs in a build
// folder, in ../share/ziqtalk from the programs' folder as installed, so an
// install into any prefix finds its own.
#pragma once

#include <string>

namespace ziq {

// The folder of the shipped files; empty when neither place holds one.
std::string ShippedFilesDir();
// The web page's folder there (empty when there is none).
std::string ShippedWebRoot();

}  // namespace ziq
