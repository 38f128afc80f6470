/*
 * Moves password work into a forked child, joined to the host by a socket pair that preserves
 * message boundaries, so one send carries one whole question or answer. After Start, Ask queues
 * questions, and the owner polls PollEntry and hands the result to Service, which sends them and
 * collects replies. Ids match the two, and open_ lists what is unanswered so that Gone can answer
 * it if the child ends.
 */
#include "hosting/password_keeper.h"

#include <signal.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hosting/accounts.h"
#include "hosting/caller_name.h"

namespace ziq {
namespace {

// A question: id (4 bytes, little-endian), question, name length, name,
// password. An answer: id, answer, the error text.
constexpr size_t kIdSize = 4;
// Ask cuts the name and password to these same limits, so a question fits the keeper's buffer
// whole.
constexpr size_t kQuestionCap = kIdSize + 2 + kCallerNameCap + 4 * kPasswordCap;
constexpr size_t kAnswerCap = 4096;

// Id 258 goes out as the bytes 2, 1, 0, 0.
void PutId(std::string& out, uint32_t id) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((id >> (8 * i)) & 0xFF);
}

uint32_t GetId(const char* in) {
  uint32_t id = 0;
  for (int i = 0; i < 4; ++i) id |= static_cast<uint32_t>(static_cast<uint8_t>(in[i])) << (8 * i);
  return id;
}

using Answer = PasswordKeeper::Answer;
using Question = PasswordKeeper::Question;

Answer Answered(const std::string& dir, Question question, const std::string& name,
                std::string_view password, std::string& error) {
  if (question == Question::Choose) {
    std::optional<std::string> hash = HashPassword(password);
    if (!hash) {
      error = "no password hash could be made (out of memory?)";
      return Answer::Unavailable;
    }
    switch (AddAccount(dir, name, *hash, error)) {
      case AccountChange::Done:
        return Answer::Chosen;
      case AccountChange::Unchanged:
        return Answer::Taken;
      case AccountChange::Failed:
        return Answer::Unavailable;
    }
  }
  // Accounts are read afresh for each Lookup or Check, so one added since the last question is
  // seen.
  std::optional<Accounts> accounts = ReadAccounts(dir, error);
  if (!accounts) return Answer::Unavailable;
  const Account* account = accounts->Find(name);
  if (account == nullptr) return Answer::New;
  if (question == Question::Lookup) return Answer::Known;
  return PasswordMatches(account->hash, password) ? Answer::Right : Answer::Wrong;
}

[[noreturn]] void RunKeeper(const std::string& dir, int socket) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the host ended before prctl took hold, no signal will come; having process 1 as parent
  // shows that.
  if (getppid() == 1) _exit(0);
  char question[kQuestionCap];
  for (;;) {
    ssize_t n = recv(socket, question, sizeof question, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the host closed its end, which is how the destructor stops the keeper.
    if (n <= 0) _exit(0);
    std::string answer;
    PutId(answer, n >= 4 ? GetId(question) : 0);
    std::string error;
    Answer a = Answer::Unavailable;
    const size_t size = static_cast<size_t>(n);
    // The first test must come first, since it shows that byte 5 exists. A three-letter name then
    // needs at least 6 + 3 = 9 bytes.
    if (size >= kIdSize + 2 && size >= kIdSize + 2 + static_cast<uint8_t>(question[5])) {
      const size_t nameSize = static_cast<uint8_t>(question[5]);
      std::string name(question + kIdSize + 2, nameSize);
      std::string_view password(question + kIdSize + 2 + nameSize, size - kIdSize - 2 - nameSize);
      a = Answered(dir, static_cast<Question>(question[4]), name, password, error);
    }
    // The password view points into this buffer, so it is wiped only after Answered has finished.
    sodium_memzero(question, sizeof question);
    answer += static_cast<char>(a);
    answer += error.substr(0, kAnswerCap - answer.size());
    while (send(socket, answer.data(), answer.size(), MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace

PasswordKeeper::~PasswordKeeper() {
  // Closing must precede the wait: the keeper leaves its loop only when it sees the socket closed.
  if (socket_ >= 0) close(socket_);
  if (pid_ > 0) {
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

bool PasswordKeeper::Start(const std::string& dir, std::string& error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("cannot make the password keeper's socket: ") + std::strerror(errno);
    return false;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(pair[0]);
    // When the socket already is descriptor 3, dup2 would change nothing and the close would lose
    // it.
    if (pair[1] != 3) {
      dup2(pair[1], 3);
      close(pair[1]);
    }
    close_range(4, ~0U, 0);
    RunKeeper(dir, 3);
  }
  // The host must not hold the keeper's end, or the keeper's exit would not show as a closed
  // connection.
  close(pair[1]);
  if (pid_ < 0) {
    close(pair[0]);
    error = std::string("cannot start the password keeper: ") + std::strerror(errno);
    return false;
  }
  socket_ = pair[0];
  return true;
}

uint32_t PasswordKeeper::Ask(Question question, std::string_view name, std::string_view password) {
  uint32_t id = next_++;
  std::string q;
  PutId(q, id);
  q += static_cast<char>(question);
  name = name.substr(0, kCallerNameCap);
  q += static_cast<char>(name.size());
  q += name;
  q += password.substr(0, 4 * kPasswordCap);
  toSend_.push_back(std::move(q));
  open_.push_back(id);
  return id;
}

pollfd PasswordKeeper::PollEntry() const {
  if (socket_ < 0) return {-1, 0, 0};
  short events = POLLIN;
  // Write readiness is asked for only with something queued; otherwise poll would keep returning
  // at once.
  if (!toSend_.empty()) events |= POLLOUT;
  return {socket_, events, 0};
}

void PasswordKeeper::Gone(const std::string& why, std::vector<Reply>& replies) {
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  for (std::string& q : toSend_) sodium_memzero(q.data(), q.size());
  toSend_.clear();
  // open_ covers both queued and sent questions, so each gets one reply; clearing it keeps a later
  // call from repeating them.
  for (uint32_t id : open_) replies.push_back({id, Answer::Unavailable, why});
  open_.clear();
}

std::vector<PasswordKeeper::Reply> PasswordKeeper::Service(const pollfd& entry) {
  std::vector<Reply> replies;
  // A question asked after the keeper has gone is answered here, so Service must still be called
  // when the poll entry's descriptor is -1.
  if (socket_ < 0) {
    Gone("the password keeper has ended", replies);
    return replies;
  }
  while (!toSend_.empty()) {
    std::string& q = toSend_.front();
    ssize_t n = send(socket_, q.data(), q.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n < 0) {
      Gone("the password keeper has ended", replies);
      return replies;
    }
    // A message goes out whole or not at all, so the question can be wiped and dropped without
    // tracking a remainder.
    sodium_memzero(q.data(), q.size());
    toSend_.pop_front();
  }
  if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return replies;
  char answer[kAnswerCap];
  for (;;) {
    ssize_t n = recv(socket_, answer, sizeof answer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // Catches a closed connection (0), an error (negative) and a message too short to hold an id
    // and an answer.
    if (n < static_cast<ssize_t>(kIdSize + 1)) {
      Gone("the password keeper has ended", replies);
      break;
    }
    Reply r;
    r.id = GetId(answer);
    r.answer = static_cast<Answer>(answer[kIdSize]);
    r.error.assign(answer + kIdSize + 1, static_cast<size_t>(n) - kIdSize - 1);
    std::erase(open_, r.id);
    replies.push_back(std::move(r));
  }
  return replies;
}

}  // namespace ziq
