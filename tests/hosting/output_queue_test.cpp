// The host's bounded output queue against a reader that takes a little at a
// time: whatever the socket takes on each send, the reader gets exactly the
// bytes given, in order, each once.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "hosting/output_queue.h"

namespace ziq {
namespace {

// Reads up to n bytes without waiting.
std::string ReadSome(int fd, size_t n) {
  std::string buffer(n, '\0');
  ssize_t got = recv(fd, buffer.data(), n, MSG_DONTWAIT);
  buffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return buffer;
}

TEST(OutputQueue, ASlowReaderGetsEveryByteOnceInOrder) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int host = pair[0], reader = pair[1];
  int small = 4096;
  setsockopt(host, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(reader, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  fcntl(host, F_SETFL, fcntl(host, F_GETFL) | O_NONBLOCK);

  std::mt19937 random(26);
  std::string given, received;
  OutputQueue queue;
  int blocked = 0;
  for (int round = 0; round < 4000; ++round) {
    if (!queue.Full()) {
      std::string chunk(1 + random() % 9000, '\0');
      for (char& c : chunk) c = static_cast<char>(random());
      queue.Append(chunk);
      given += chunk;
    }
    if (queue.SendTo(host) == OutputQueue::Sent::Blocked) ++blocked;
    received += ReadSome(reader, 1 + random() % 3000);
  }
  // What is left drains; a queue that sends bytes again would never end.
  while (!queue.Empty() && received.size() <= given.size()) {
    ASSERT_NE(queue.SendTo(host), OutputQueue::Sent::Failed);
    received += ReadSome(reader, 65536);
  }
  for (std::string more; !(more = ReadSome(reader, 65536)).empty();) received += more;
  EXPECT_GT(given.size(), 4u * OutputQueue::kLimit);
  EXPECT_GT(blocked, 100) << "the socket never filled: no partial send was made";
  EXPECT_EQ(received.size(), given.size());
  for (size_t i = 0; i < std::min(given.size(), received.size()); ++i) {
    if (received[i] != given[i]) {
      ADD_FAILURE() << "the first difference is at byte " << i << " of " << given.size();
      break;
    }
  }

  // A reader that is gone: the queue says so and holds nothing more.
  close(reader);
  queue.Append("after the end");
  EXPECT_EQ(queue.SendTo(host), OutputQueue::Sent::Failed);
  EXPECT_TRUE(queue.Empty());
  close(host);
}

}  // namespace
}  // namespace ziq
