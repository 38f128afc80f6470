// What still has to go out on one caller's connection, whatever kind of
// connection it is. The queue is bounded by its owner: while it is Full(),
// nothing more is read from the side whose bytes or protocol answers fill it,
// so a client that sends fast and never reads holds the host to a few chunks
// past the limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ziq {

class OutputQueue {
 public:
  static constexpr size_t kLimit = 64 * 1024;

  void Append(std::string_view bytes) { bytes_.append(bytes); }
  bool Empty() const { return bytes_.empty(); }
  size_t Size() const { return bytes_.size(); }
  bool Full() const { return bytes_.size() >= kLimit; }
  void Clear() { bytes_.clear(); }
  const std::string& Bytes() const { return bytes_; }
  // The first n bytes have gone out another way (a protocol library's writer).
  void Drop(size_t n) { bytes_.erase(0, n); }

  enum class Sent { All, Blocked, Failed };
  // Sends what the socket takes without waiting; Failed when the connection
  // is broken (the queue is emptied then: nobody is there to read it).
  Sent SendTo(int socket);

 private:
  std::string bytes_;
};

}  // namespace ziq
