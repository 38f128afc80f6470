/*
 * Writes log lines and flushes each one, with helpers for the time stamp, quoted names and the
 * journal check.
 */
#include "hosting/serve_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdlib>

#include "terminal/glyphs.h"

namespace ziq {

void ServeLog::Write(std::FILE* to, const std::string& line) {
  if (stamped_) {
    std::fprintf(to, "%s %s\n", IsoLocalTime(std::time(nullptr)).c_str(), line.c_str());
  } else {
    std::fprintf(to, "%s\n", line.c_str());
  }
  // Output to a file or pipe is otherwise buffered, and a crash would lose the latest lines.
  std::fflush(to);
}

bool StdoutIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat st {};
  if (stream == nullptr || fstat(STDOUT_FILENO, &st) != 0) return false;
  uintmax_t device = 0, inode = 0;
  if (std::sscanf(stream, "%" SCNuMAX ":%" SCNuMAX, &device, &inode) != 2) return false;
  // Child processes inherit the variable even when their output is redirected, so only a match
  // with the descriptor itself counts.
  return device == static_cast<uintmax_t>(st.st_dev) && inode == static_cast<uintmax_t>(st.st_ino);
}

std::string IsoLocalTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  // Seconds east of UTC become minutes: -12600 gives -210, printed "-03:30". The sign is separate
  // because -30 minutes has hour part 0.
  long offset = local.tm_gmtoff / 60;
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 60,
                std::labs(offset) % 60);
  return std::string(stamp) + zone;
}

std::string LoggedName(std::string_view cp437) {
  std::string text = "\"";
  // Unsigned keeps bytes from 0x80 up positive for the lookup.
  for (unsigned char c : cp437) {
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      AppendUtf8(text, Cp437Unicode(c));
    }
  }
  return text + "\"";
}

}  // namespace ziq
