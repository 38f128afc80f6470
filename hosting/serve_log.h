// The host's log, for the sysop: one line per event on one stream (standard
// output), errors on another (standard error). Each line starts with the
// date and time in ISO 8601 (local time with its offset), except where the
// systemd journal takes the stream and stamps the lines itself. Names are
// shown in UTF-8, whatever the node records hold.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace ziq {

class ServeLog {
 public:
  // stamped: whether each line carries its own date and time.
  ServeLog(std::FILE* events, std::FILE* errors, bool stamped = true)
      : events_(events), errors_(errors), stamped_(stamped) {}
  void Event(const std::string& line) { Write(events_, line); }
  void Error(const std::string& line) { Write(errors_, line); }

 private:
  void Write(std::FILE* to, const std::string& line);

  std::FILE* events_;
  std::FILE* errors_;
  bool stamped_;
};

// Whether standard output is the systemd journal's stream (JOURNAL_STREAM
// names its device and inode).
bool StdoutIsJournal();
// "2025-03-01T14:05:09+01:00": the time in the local zone, with its offset.
std::string IsoLocalTime(std::time_t t);
// A caller's name as node records hold it (CP437) in UTF-8, quoted.
std::string LoggedName(std::string_view cp437);

}  // namespace ziq
