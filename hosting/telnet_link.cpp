/*
 * Moves bytes between one caller's socket and its telnet session, driven by a poll loop:
 * AddPollEntries before poll, Service after it with the same list. Service reads at most one
 * chunk, passes the typing on through TakeFromSession and flushes what waits. End of stream, a
 * failed read or send and a broken session all lead to HungUp, which leaves socket_ at -1; Send,
 * Flush and Service then do nothing.
 */
#include "hosting/telnet_link.h"

#include <unistd.h>

#include <cerrno>

namespace ziq {
namespace {

constexpr size_t kChunk = 4096;

}  // namespace

TelnetLink::TelnetLink(int socket, CallerOrigin origin)
    : CallerLink(std::move(origin)), socket_(socket) {
  if (telnet_.broken) HungUp();
}

TelnetLink::~TelnetLink() {
  if (socket_ >= 0) close(socket_);
}

void TelnetLink::AddPollEntries(std::vector<pollfd>& fds, bool readKeys) {
  entry_ = fds.size();
  if (socket_ < 0) return;
  pollfd entry{socket_, 0, 0};
  // Protocol answers to what the caller sends queue for the caller too.
  if (readKeys && !telnet_.toPeer.Full()) entry.events |= POLLIN;
  if (!telnet_.toPeer.Empty()) entry.events |= POLLOUT;
  fds.push_back(entry);
}

void TelnetLink::Service(const std::vector<pollfd>& fds) {
  // The descriptor is compared as well, because a link that pushed no entry may find another one's
  // at its index.
  if (socket_ < 0 || entry_ >= fds.size() || fds[entry_].fd != socket_) return;
  if (fds[entry_].revents & (POLLIN | POLLHUP | POLLERR)) Read();
  Flush();
}

void TelnetLink::Read() {
  char buffer[kChunk];
  ssize_t n = read(socket_, buffer, sizeof buffer);
  if (n > 0) {
    telnet_.Receive(std::string_view(buffer, static_cast<size_t>(n)));
    TakeFromSession();
    // Checked after TakeFromSession, so keys typed before the break still get through.
    if (telnet_.broken) HungUp();
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    HungUp();
  }
}

void TelnetLink::TakeFromSession() {
  keys += telnet_.keys;
  telnet_.keys.clear();
  if (telnet_.sizeChanged) {
    columns = telnet_.columns;
    rows = telnet_.rows;
    sizeChanged = true;
    telnet_.sizeChanged = false;
  }
}

void TelnetLink::Send(std::string_view bytes) {
  if (socket_ >= 0) telnet_.Send(bytes);
}

void TelnetLink::Flush() {
  if (socket_ < 0 || telnet_.toPeer.Empty()) return;
  if (telnet_.toPeer.SendTo(socket_) == OutputQueue::Sent::Failed) HungUp();
}

void TelnetLink::HungUp() {
  hungUp = true;
  Close();
}

void TelnetLink::Close() {
  telnet_.toPeer.Clear();  // nobody is there to read it
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
}

}  // namespace ziq
