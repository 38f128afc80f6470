// Owned names in the seat path (`ziqhost serve --accounts`): after the name,
// a name that has a password asks for it (three tries, a growing pause after
// each wrong one, then the call ends) and a new name chooses one (asked
// twice, never echoed, at least 8 characters). A way in that is given a name
// and password itself (SSH) has the password checked before the caller is
// let in, and a new name chooses its password once the terminal is open.
//
// Nothing here waits: the questions go to the password keeper and the
// answers come back later, pauses are times the host's loop acts on, and
// the host takes the outcome. Typing that arrives while a question is out or
// a pause runs is dropped, as a login prompt drops typing ahead.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "hosting/password_keeper.h"
#include "hosting/prompt_keys.h"
#include "terminal/glyphs.h"

namespace ziq {

class CallerLogin {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kTries = 3;

  enum class Outcome {
    Pending,   // nothing to do for the host yet
    Allow,     // the way in's offer is good: let the caller in
    Deny,      // the way in's offer is wrong: it may offer another
    Seat,      // the caller owns the name now: seat them
    NameAgain, // the name was taken meanwhile: back to the name prompt
    Refuse,    // end the call with Goodbye()
  };
  struct Request {
    PasswordKeeper::Question question;
    std::string name;
    std::string password;
  };

  // charset: what the caller's terminal types.
  explicit CallerLogin(Charset charset = Charset::Cp437) : charset_(charset) {}

  // The name the caller gave at the prompt.
  void StartWithName(const std::string& name);
  // A name and password the way in was offered (the name in CP437).
  void Offer(const std::string& name, std::string password);
  // A new name let in by its offer chooses its password at the terminal.
  void StartChoosing(const std::string& name, std::string& echo);

  // Typing at the password prompt; what the caller sees goes to echo.
  void Take(std::string& keys, std::string& echo);
  // The question to send to the keeper, once.
  std::optional<Request> TakeRequest();
  // The keeper's answer to it.
  void Answered(PasswordKeeper::Answer answer, Clock::time_point now, std::string& echo);
  // The pause after a wrong password has run out.
  void PauseOver(std::string& echo);

  Outcome TakeOutcome();
  bool Asking() const { return asking_; }
  const std::optional<Clock::time_point>& PauseUntil() const { return pauseUntil_; }
  // Whether a new name's password was chosen (the caller's offer let them in
  // without one, and StartChoosing must follow).
  bool MustChoose() const { return mustChoose_; }
  const std::string& Goodbye() const { return goodbye_; }
  // What the log should say about the last step ("wrong password (1 of 3)"),
  // never a password; empty when nothing.
  std::string TakeLogLine();

 private:
  enum class Prompt { None, Password, Choose, Confirm };

  void Ask(PasswordKeeper::Question question, std::string password);
  void Wrong(Clock::time_point now);
  void PromptFor(Prompt prompt, std::string& echo);
  void Typed(std::string entry, std::string& echo);
  void Finish(Outcome outcome, const std::string& goodbye = "");

  Charset charset_;
  std::string name_;
  Prompt prompt_ = Prompt::None;
  std::string typed_;  // UTF-8
  std::string chosen_;  // the first of the two entries of a new password
  PromptKeys keys_;
  bool offered_ = false;  // the name came with the way in's offer
  bool introduced_ = false;  // a new name has been told what choosing is
  bool mustChoose_ = false;
  bool asking_ = false;
  std::optional<Request> question_;
  int wrong_ = 0;
  std::optional<Clock::time_point> pauseUntil_;
  Outcome outcome_ = Outcome::Pending;
  std::string goodbye_;
  std::string log_;
};

// Text a way in was given (an SSH user name or password) as this host
// keeps it: valid UTF-8 as it is, anything else as CP437 bytes turned into
// UTF-8. ToCp437 then gives a name in CP437 (a character CP437 lacks
// becomes '?').
std::string Utf8OfOffered(const std::string& text);
std::string Cp437OfUtf8(const std::string& text);

}  // namespace ziq
