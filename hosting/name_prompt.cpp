/*
 * Turns raw key bytes into a caller's name, adding what the terminal should show to echo as it
 * goes. Take passes each byte through the filters for Enter and sequences, then edits typed_ or,
 * at Enter, tidies and checks the name. State lives in the object, so a name may arrive over
 * several calls.
 */
#include "hosting/name_prompt.h"

#include "hosting/caller_name.h"

namespace ziq {

// An accepted character, a rubout, Enter or Refuse clears rang_, so the next refusal is heard
// again.
void NamePrompt::Refused(std::string& echo) {
  if (!rang_) echo += '\a';
  rang_ = true;
}

void NamePrompt::Show(uint8_t character, std::string& echo) const {
  if (charset_ == Charset::Utf8 && character >= 0x80) {
    AppendUtf8(echo, Cp437Unicode(character));
  } else {
    echo += static_cast<char>(character);
  }
}

std::string NamePrompt::Shown(const std::string& cp437) const {
  std::string shown;
  for (unsigned char c : cp437) Show(c, shown);
  return shown;
}

void NamePrompt::Typed(uint8_t character, std::string& echo) {
  if (typed_.size() >= kCallerNameCap) {
    Refused(echo);
    return;
  }
  typed_.push_back(static_cast<char>(character));
  Show(character, echo);
  rang_ = false;
}

void NamePrompt::Refuse(const std::string& why, std::string& echo) {
  typed_.clear();
  rang_ = false;
  for (unsigned char c : why) Show(c, echo);
  echo += "\r\n";
  echo += kAsk;
}

std::optional<std::string> NamePrompt::Take(std::string& keys, std::string& echo) {
  size_t used = 0;
  std::optional<std::string> done;
  while (used < keys.size() && !done) {
    unsigned char k = static_cast<unsigned char>(keys[used++]);
    if (keys_.RestOfEnter(k)) continue;
    if (charset_ == Charset::Utf8 && !keys_.Sequence()) {
      std::string made;
      const bool taken = utf8_.Take(k, made);
      // '?' here stands for a character CP437 lacks or a broken sequence.
      for (char c : made) {
        if (c == '?') {
          Refused(echo);
        } else {
          Typed(static_cast<uint8_t>(c), echo);
        }
      }
      // A byte may produce output and still not be taken; it then goes on to be handled as a key
      // of its own.
      if (taken) continue;
    }
    if (keys_.InSequence(k)) continue;
    if (k == 8 || k == 127) {
      if (typed_.empty()) continue;
      // One CP437 byte is one character, so a single pop matches the single column rubbed out,
      // however many UTF-8 bytes were typed.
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
    } else if (k >= 32) {
      Typed(k, echo);  // from a CP437 terminal a byte from 128 up is a character
    }
  }
  // Setting done stops the loop right after the Enter, so only the bytes up to it are removed.
  keys.erase(0, used);
  return done;
}

}  // namespace ziq
