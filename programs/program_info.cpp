/*
 * Joins a program's name, a fixed label and ZIQ_VERSION.
 */
#include "programs/program_info.h"

#include "build_version.h"

namespace ziq {

std::string VersionLine(std::string_view program) {
  return std::string(program) + " (Ziqtalk) " + ZIQ_VERSION;
}

}  // namespace ziq
