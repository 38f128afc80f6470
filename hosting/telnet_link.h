// A caller on a telnet connection: the socket and its telnet session. The
// telnet port's callers come this way, a browser's through the web side's
// telnet connection to the host, and the DOOR32.SYS bridge's on the socket a
// BBS lends it.
#pragma once

#include "hosting/caller_link.h"
#include "hosting/telnet_session.h"

namespace ziq {

class TelnetLink : public CallerLink {
 public:
  // Takes the socket (non-blocking) and closes it when the connection ends.
  TelnetLink(int socket, CallerOrigin origin);
  ~TelnetLink() override;

  bool Open() const override { return socket_ >= 0; }
  void AddPollEntries(std::vector<pollfd>& fds, bool readKeys) override;
  void Service(const std::vector<pollfd>& fds) override;
  void Send(std::string_view bytes) override;
  void Flush() override;
  bool OutputFull() const override { return telnet_.toPeer.Full(); }
  bool OutputEmpty() const override { return telnet_.toPeer.Empty(); }
  void DropOutput() override { telnet_.toPeer.Clear(); }
  void Close() override;

 private:
  void Read();
  void TakeFromSession();
  void HungUp();

  int socket_;
  TelnetSession telnet_;
  size_t entry_ = 0;  // where this link's poll entry stands; fds.size() when none
};

}  // namespace ziq
