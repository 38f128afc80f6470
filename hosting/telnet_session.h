// The telnet side of one caller's connection: option negotiation and the
// byte stream, through libtelnet. The host echoes and suppresses go-ahead and
// accepts the caller's window size; every other option is refused, and no
// telnet command ever reaches the door as a key.
#pragma once

#include <string>
#include <string_view>

#include "hosting/output_queue.h"

struct telnet_t;
union telnet_event_t;

namespace ziq {

class TelnetSession {
 public:
  // Queues the opening negotiation (WILL ECHO, WILL SGA, DO NAWS) in toPeer.
  TelnetSession();
  ~TelnetSession();
  TelnetSession(const TelnetSession&) = delete;
  TelnetSession& operator=(const TelnetSession&) = delete;

  // Bytes from the caller: their typing goes to keys, protocol answers to
  // toPeer. A lone LF (not after a CR) is taken as the CR of Enter, as raw
  // TCP clients end their lines; CR LF and CR NUL stay as they are.
  void Receive(std::string_view bytes);
  // Bytes for the caller, IAC doubled, appended to toPeer.
  void Send(std::string_view bytes);

  std::string keys;    // what the caller typed, for the door (or the name prompt)
  OutputQueue toPeer;  // what still has to go out on the connection
  // The window size the caller's client reported; sizeChanged until the owner
  // has applied it.
  int columns = 80, rows = 25;
  bool sizeChanged = false;
  // The peer broke the protocol beyond repair (or began compressing unasked):
  // the connection should be closed.
  bool broken = false;

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void TakeWindowSize(const char* data, size_t size);
  void TakeTyping(const char* data, size_t size);

  telnet_t* telnet_ = nullptr;
  bool afterCr_ = false;  // the last byte typed was a CR
};

}  // namespace ziq
