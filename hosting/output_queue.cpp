/*
 * Sends queued bytes in order, keeping whatever the socket has not yet taken. The socket must be
 * non-blocking, or send would wait.
 */
#include "hosting/output_queue.h"

#include <sys/socket.h>

#include <cerrno>

namespace ziq {

OutputQueue::Sent OutputQueue::SendTo(int socket) {
  size_t done = 0;
  Sent result = Sent::All;
  while (done < bytes_.size()) {
    // MSG_NOSIGNAL turns a broken connection into an error instead of a SIGPIPE.
    ssize_t n = send(socket, bytes_.data() + done, bytes_.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      result = Sent::Blocked;
      break;
    } else {
      bytes_.clear();
      return Sent::Failed;
    }
  }
  bytes_.erase(0, done);
  return result;
}

}  // namespace ziq
