// The host's log: one line per event on one stream (standard output), errors
// on another, each line stamped with the time.
#pragma once

#include <cstdio>
#include <string>

namespace ziq {

class ServeLog {
 public:
  ServeLog(std::FILE* events, std::FILE* errors) : events_(events), errors_(errors) {}
  void Event(const std::string& line) { Write(events_, line); }
  void Error(const std::string& line) { Write(errors_, line); }

 private:
  void Write(std::FILE* to, const std::string& line);

  std::FILE* events_;
  std::FILE* errors_;
};

}  // namespace ziq
