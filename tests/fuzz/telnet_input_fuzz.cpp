// What a telnet client sends to the host: negotiation, subnegotiation (window
// size) and typing, in reads cut at each "\n".
#include "hosting/telnet_session.h"
#include "tests/fuzz/support/fuzz_target.h"

ZIQ_FUZZ_TARGET(telnet_input) {
  ziq::TelnetSession session;
  size_t start = 0;
  while (start < input.size() && !session.broken) {
    size_t cut = input.find('\n', start);
    size_t end = cut == std::string_view::npos ? input.size() : cut + 1;
    session.Receive(input.substr(start, end - start));
    session.Send("echo");
    session.keys.clear();
    session.toPeer.Clear();
    start = end;
  }
}
