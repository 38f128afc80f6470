/*
 * Runs the password dialogue as a state machine. A start or an offer queues one question,
 * TakeRequest hands it out, and Answered moves on to a prompt, a pause or an outcome. Typed bytes
 * gather in typed_ as UTF-8 until Enter, which leads to the next question or prompt. The host must
 * collect requests, outcomes and log lines after each step, since a later step overwrites what was
 * not taken. It must also call PauseOver once PauseUntil() has passed, as nothing here reads the
 * clock.
 */
#include "hosting/caller_login.h"

#include <sodium.h>

#include "hosting/accounts.h"

namespace ziq {
namespace {

using Answer = PasswordKeeper::Answer;
using Question = PasswordKeeper::Question;

constexpr const char* kUnavailable =
    "\r\nSorry, owned names cannot be checked just now. Please call again later.\r\n";
// Enough to tell a password past the longest one allowed; the rest of such
// typing is dropped.
constexpr size_t kTypedCap = 4 * kPasswordCap + 4;

// Wipes before clearing, because clear() only resets the length and leaves the bytes in the
// buffer; sodium_memzero is not optimised away.
void Forget(std::string& secret) {
  sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

// Looks at lead bytes and the continuation bytes they call for. A CP437 "JÖRG" holds 0x99 for Ö,
// which fits no lead pattern, so length is 0 and the text counts as not UTF-8.
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::string Utf8OfOffered(const std::string& text) {
  if (IsUtf8(text)) return text;
  std::string utf8;
  for (unsigned char c : text) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      AppendUtf8(utf8, Cp437Unicode(c));
    }
  }
  return utf8;
}

std::string Cp437OfUtf8(const std::string& text) {
  Utf8Typing typing;
  std::string cp437;
  for (unsigned char c : text) {
    std::string made;
    const bool taken = typing.Take(c, made);
    cp437 += made;
    if (!taken) cp437 += static_cast<char>(c);
  }
  return cp437;
}

// asking_ stays set until Answered, beyond TakeRequest, so typing is dropped for the whole wait.
void CallerLogin::Ask(PasswordKeeper::Question question, std::string password) {
  question_ = Request{question, name_, std::move(password)};
  asking_ = true;
}

void CallerLogin::StartWithName(const std::string& name) {
  name_ = name;
  offered_ = false;
  Ask(Question::Lookup, "");
}

void CallerLogin::Offer(const std::string& name, std::string password) {
  name_ = name;
  offered_ = true;
  Ask(Question::Check, std::move(password));
}

void CallerLogin::StartChoosing(const std::string& name, std::string& echo) {
  name_ = name;
  mustChoose_ = false;
  PromptFor(Prompt::Choose, echo);
}

std::optional<CallerLogin::Request> CallerLogin::TakeRequest() {
  std::optional<Request> q = std::move(question_);
  // A moved-from optional still holds a value, so without the reset the same question would go out
  // twice.
  question_.reset();
  return q;
}

void CallerLogin::PromptFor(Prompt prompt, std::string& echo) {
  prompt_ = prompt;
  Forget(typed_);
  if (prompt == Prompt::Choose && !introduced_) {
    std::string shown;
    for (unsigned char c : name_) {
      // name_ is CP437, so its bytes from 0x80 up need converting for a UTF-8 terminal.
      if (charset_ == Charset::Utf8 && c >= 0x80) {
        AppendUtf8(shown, Cp437Unicode(c));
      } else {
        shown += static_cast<char>(c);
      }
    }
    echo += "\r\n" + shown + " is a new name here. Choose a password to keep it (" +
            std::to_string(kPasswordMinimum) + " characters or more).\r\n";
    introduced_ = true;
  }
  echo += "Password: ";
}

void CallerLogin::Take(std::string& keys, std::string& echo) {
  if (prompt_ == Prompt::None || asking_ || pauseUntil_) {
    Forget(keys);
    return;
  }
  size_t used = 0;
  // Enter at the Choose prompt asks nothing, so a chunk with both entries, each ended by Enter,
  // runs through Confirm as well; the loop stops once a question is out.
  while (used < keys.size() && !asking_ && prompt_ != Prompt::None) {
    unsigned char k = static_cast<unsigned char>(keys[used++]);
    if (keys_.RestOfEnter(k) || keys_.InSequence(k)) continue;
    if (k == 8 || k == 127) {
      // Drops a whole character: for é (C3 A9) the loop takes A9 and the line after it C3.
      while (!typed_.empty() && (static_cast<unsigned char>(typed_.back()) & 0xC0) == 0x80) {
        typed_.pop_back();
      }
      if (!typed_.empty()) typed_.pop_back();
    } else if (k == '\r' || k == '\n') {
      std::string entry = std::move(typed_);
      typed_.clear();
      Typed(std::move(entry), echo);
    } else if (k >= 32 && typed_.size() < kTypedCap) {
      if (charset_ == Charset::Cp437 && k >= 0x80) {
        AppendUtf8(typed_, Cp437Unicode(k));
      } else {
        typed_ += static_cast<char>(k);
      }
    }
  }
  // erase() alone would leave password bytes behind in the buffer, so the used part is zeroed
  // first.
  sodium_memzero(keys.data(), used);
  keys.erase(0, used);
  if (asking_) Forget(keys);
}

void CallerLogin::Typed(std::string entry, std::string& echo) {
  echo += "\r\n";
  switch (prompt_) {
    case Prompt::Password:
      Ask(Question::Check, std::move(entry));
      break;
    case Prompt::Choose:
      if (std::optional<std::string> fault = PasswordFault(entry)) {
        echo += "That password " + *fault + ".\r\nPassword: ";
        Forget(entry);
        return;
      }
      prompt_ = Prompt::Confirm;
      chosen_ = std::move(entry);
      echo += "Once more, to be sure: ";
      break;
    case Prompt::Confirm:
      if (entry != chosen_) {
        Forget(entry);
        Forget(chosen_);
        echo += "The two passwords differ. Choose again.\r\n";
        PromptFor(Prompt::Choose, echo);
        return;
      }
      Forget(chosen_);
      Ask(Question::Choose, std::move(entry));
      break;
    case Prompt::None:
      break;
  }
}

void CallerLogin::Wrong(Clock::time_point now) {
  // wrong_ is never reset, so wrong offers and wrong typing share the same three tries.
  ++wrong_;
  log_ = "wrong password (" + std::to_string(wrong_) + " of " + std::to_string(kTries) + ")";
  pauseUntil_ = now + std::chrono::seconds(1 << (wrong_ - 1));  // 1, 2, 4 seconds
}

void CallerLogin::PauseOver(std::string& echo) {
  if (!pauseUntil_) return;
  pauseUntil_.reset();
  // Tested before offered_, so the third wrong offer ends the call instead of allowing another.
  if (wrong_ >= kTries) {
    Finish(Outcome::Refuse, "Wrong password. Goodbye.\r\n");
    log_ = "refused: " + std::to_string(kTries) + " wrong passwords";
  } else if (offered_) {
    Finish(Outcome::Deny);
  } else {
    echo += "Wrong password.\r\n";
    PromptFor(Prompt::Password, echo);
  }
}

void CallerLogin::Answered(Answer answer, Clock::time_point now, std::string& echo) {
  if (!asking_) return;
  asking_ = false;
  if (answer == Answer::Unavailable) {
    Finish(Outcome::Refuse, kUnavailable);
    return;
  }
  switch (answer) {
    case Answer::Known:
      PromptFor(Prompt::Password, echo);
      break;
    case Answer::New:  // a name without a password (any more): it chooses one
      // With offered_ set, prompt_ None means the offer itself was checked. A typed name whose
      // password was removed after Lookup lands in the other branch and chooses a new one.
      if (offered_ && prompt_ == Prompt::None) {
        mustChoose_ = true;
        Finish(Outcome::Allow);
      } else {
        PromptFor(Prompt::Choose, echo);
      }
      break;
    case Answer::Right:
      Finish(offered_ && prompt_ == Prompt::None ? Outcome::Allow : Outcome::Seat);
      break;
    case Answer::Wrong:
      Wrong(now);
      break;
    case Answer::Chosen:
      log_ = "password set";
      echo += "Your password is set.\r\n";
      Finish(Outcome::Seat);
      break;
    case Answer::Taken:
      log_ = "name taken meanwhile";
      // An offered name came with the login, not from the name prompt, so this call ends.
      if (offered_) {
        Finish(Outcome::Refuse, "Somebody has just taken that name. Goodbye.\r\n");
      } else {
        echo += "Somebody has just taken that name.\r\n";
        Finish(Outcome::NameAgain);
      }
      break;
    case Answer::Unavailable:
      break;
  }
}

void CallerLogin::Finish(Outcome outcome, const std::string& goodbye) {
  outcome_ = outcome;
  goodbye_ = goodbye;
  if (outcome != Outcome::Deny) prompt_ = Prompt::None;
}

CallerLogin::Outcome CallerLogin::TakeOutcome() {
  Outcome o = outcome_;
  // Back to Pending, so the host acts on an outcome once.
  outcome_ = Outcome::Pending;
  return o;
}

std::string CallerLogin::TakeLogLine() {
  std::string line = std::move(log_);
  log_.clear();
  return line;
}

}  // namespace ziq
