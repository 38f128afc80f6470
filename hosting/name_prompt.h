// The "Your name:" prompt of a connection that has no door yet: printable
// characters are echoed and kept (up to 25), backspace rubs out, escape
// sequences of cursor keys and other control bytes are dropped, Enter ends
// the name. The name is kept in CP437, as node records hold it: a caller
// whose door speaks UTF-8 types UTF-8, and a character CP437 lacks is
// refused. A run of refused keys rings the bell once, so a client that floods
// the prompt gets one bell, not one per byte.
#pragma once

#include <optional>
#include <string>

#include "hosting/prompt_keys.h"
#include "terminal/glyphs.h"

namespace ziq {

class NamePrompt {
 public:
  static constexpr const char* kAsk = "Your name: ";

  // charset: what the caller's terminal speaks, as its door will.
  explicit NamePrompt(Charset charset = Charset::Cp437) : charset_(charset) {}

  // Takes keys from the front of keys up to the Enter that completes a
  // usable name; what follows it stays in keys as type-ahead for the door.
  // What the caller should see is appended to echo. Returns the name, tidied
  // and upper-cased, once the caller has given one that keeps the rules.
  std::optional<std::string> Take(std::string& keys, std::string& echo);
  // The owner cannot take the name it was given (for instance it is in use):
  // the reason (CP437, as names are) goes to the caller and the prompt
  // starts again.
  void Refuse(const std::string& why, std::string& echo);
  // CP437 text (a name) as the caller's terminal shows it.
  std::string Shown(const std::string& cp437) const;
  // True when the name ended with CR, so a LF or NUL after it belongs to the Enter.
  bool EndedWithCr() const { return endedWithCr_; }

 private:
  void Refused(std::string& echo);
  void Typed(uint8_t character, std::string& echo);
  // A CP437 character as the caller's terminal shows it.
  void Show(uint8_t character, std::string& echo) const;

  Charset charset_;
  Utf8Typing utf8_;
  std::string typed_;
  PromptKeys keys_;
  bool rang_ = false;
  bool endedWithCr_ = false;
};

}  // namespace ziq
