#include "hosting/name_prompt.h"

#include "hosting/caller_name.h"

namespace ziq {

void NamePrompt::Refused(std::string& echo) {
  if (!rang_) echo += '\a';
  rang_ = true;
}

void NamePrompt::Refuse(const std::string& why, std::string& echo) {
  typed_.clear();
  rang_ = false;
  echo += why + "\r\n" + kAsk;
}

std::optional<std::string> NamePrompt::Take(std::string& keys, std::string& echo) {
  size_t used = 0;
  std::optional<std::string> done;
  while (used < keys.size() && !done) {
    unsigned char k = static_cast<unsigned char>(keys[used++]);
    const bool sameEnter = afterCr_ && (k == '\n' || k == 0);  // CR LF and CR NUL are one Enter
    afterCr_ = k == '\r';
    if (sameEnter) continue;
    if (escape_ == 1) {
      escape_ = (k == '[' || k == 'O') ? 2 : 0;
    } else if (escape_ == 2) {
      if (k >= 0x40 && k <= 0x7E) escape_ = 0;
    } else if (k == 27) {
      escape_ = 1;
    } else if (k == 8 || k == 127) {
      if (typed_.empty()) continue;
      typed_.pop_back();
      echo += "\b \b";
      rang_ = false;
    } else if (k == '\r' || k == '\n') {
      std::string name = TidyCallerName(typed_);
      echo += "\r\n";
      typed_.clear();
      rang_ = false;
      if (name.empty()) {
        echo += kAsk;
      } else if (auto fault = CallerNameFault(name)) {
        Refuse("That name " + *fault + ". Another name, please.", echo);
      } else {
        endedWithCr_ = k == '\r';
        done = name;
      }
    } else if (k >= 32 && k < 127 && typed_.size() < kCallerNameCap) {
      typed_.push_back(static_cast<char>(k));
      echo += static_cast<char>(k);
      rang_ = false;
    } else if (k >= 32) {
      Refused(echo);  // past the 25th character, or outside printable ASCII
    }
  }
  keys.erase(0, used);
  return done;
}

}  // namespace ziq
