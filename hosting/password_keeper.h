// The host's keeper of owned names: a process of its own that reads the
// accounts, hashes and checks passwords and adds accounts, so the host's one
// loop never waits for a hash (about a tenth of a second each) or for the
// accounts lock. The host asks over a socket and takes the answers as they
// come, in its poll loop; the keeper answers one question at a time, in the
// order asked. Passwords travel only over that socket and are never logged.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace ziq {

class PasswordKeeper {
 public:
  enum class Question : uint8_t {
    Lookup,  // does the name have a password?  Known or New
    Check,   // is this its password?  Right, Wrong, or New when it has none (any more)
    Choose,  // give the name this password.  Chosen, or Taken when it has one already
  };
  enum class Answer : uint8_t { Known, New, Right, Wrong, Chosen, Taken, Unavailable };
  struct Reply {
    uint32_t id = 0;
    Answer answer = Answer::Unavailable;
    std::string error;  // with Unavailable: why, for the log
  };

  PasswordKeeper() = default;
  PasswordKeeper(const PasswordKeeper&) = delete;
  PasswordKeeper& operator=(const PasswordKeeper&) = delete;
  // Ends the keeper and waits for it.
  ~PasswordKeeper();

  // Starts the keeper for the system in dir. Start it before the host opens
  // anything else: the keeper keeps no descriptor but its socket.
  bool Start(const std::string& dir, std::string& error);
  // Queues a question; its answer comes back with the id returned.
  uint32_t Ask(Question question, std::string_view name, std::string_view password = {});
  // The socket's poll entry (fd -1 once the keeper has gone).
  pollfd PollEntry() const;
  // Sends and receives what the poll result allows; the answers that came.
  // A keeper that has gone answers every open question Unavailable.
  std::vector<Reply> Service(const pollfd& entry);
  pid_t Pid() const { return pid_; }

 private:
  void Gone(const std::string& why, std::vector<Reply>& replies);

  int socket_ = -1;
  pid_t pid_ = -1;
  uint32_t next_ = 1;
  std::deque<std::string> toSend_;  // whole questions, not yet sent
  std::vector<uint32_t> open_;      // asked and not yet answered
};

}  // namespace ziq
