// Debian's OpenSSH client as a caller: `ssh -tt` on a pseudo-terminal (run
// by DoorProcess), with a home of its own, no configuration, and a
// known_hosts file that holds the host's key, so it needs nothing from the
// machine's ~/.ssh and checks the host it reaches.
#pragma once

#include <string>
#include <vector>

namespace ziq::test {

class SshHome {
 public:
  // A fresh folder for the client's HOME and known_hosts; the host's key
  // (its private key file, as the host keeps it) is trusted for
  // 127.0.0.1:port.
  SshHome(const std::string& hostKeyFile, int port);
  ~SshHome();
  SshHome(const SshHome&) = delete;
  SshHome& operator=(const SshHome&) = delete;

  bool Ready() const { return ready_; }
  // The client's command line: `ssh -tt -l user -p port 127.0.0.1`, with
  // extra options (for instance {"-c", "aes128-cbc"}) before the host and a
  // command after it when given.
  std::vector<std::string> Command(const std::string& user,
                                   const std::vector<std::string>& extra = {},
                                   const std::string& command = "") const;
  // The client's environment (HOME, TERM).
  std::vector<std::string> Environment() const;

 private:
  std::string dir_;
  int port_;
  bool ready_ = false;
};

}  // namespace ziq::test
