#include "hosting/serve_log.h"

#include <ctime>

namespace ziq {

void ServeLog::Write(std::FILE* to, const std::string& line) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::fprintf(to, "%s %s\n", stamp, line.c_str());
  std::fflush(to);
}

}  // namespace ziq
