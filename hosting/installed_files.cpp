/*
 * Looks for the shipped files relative to the programs' folder, trying the build's place before
 * the installed one.
 */
#include "hosting/installed_files.h"

#include <filesystem>

#include "hosting/serve_seat.h"
#include "install_layout.h"

namespace ziq {

std::string ShippedFilesDir() {
  const std::string programs = ProgramDirectory();
  for (const char* relative : {ZIQ_DATA_IN_BUILD, ZIQ_DATA_FROM_PROGRAMS}) {
    // With an error code, a place that cannot be examined counts as absent instead of throwing.
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::path(programs) / relative;
    if (std::filesystem::is_directory(dir, ec)) return dir.lexically_normal().string();
  }
  return "";
}

std::string ShippedWebRoot() {
  std::string dir = ShippedFilesDir();
  return dir.empty() ? dir : dir + "/web";
}

}  // namespace ziq
