/*
 * Sets up a throwaway home folder that knows one host key, and builds the arguments and
 * environment to run ssh from it. The constructor sets ready_ only once known_hosts is written, so
 * check Ready() before running the command.
 */
#include "tests/support/ssh_client.h"

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>

namespace ziq::test {

SshHome::SshHome(const std::string& hostKeyFile, int port) : port_(port) {
  char name[] = "/tmp/zqsXXXXXX";
  if (mkdtemp(name) == nullptr) return;
  // Set before the steps that can fail, so the destructor removes the folder after those failures
  // too.
  dir_ = name;
  // The host's public key, as OpenSSH's own tool reads it from the key file.
  std::string command = "ssh-keygen -y -f '" + hostKeyFile + "' 2>&1";
  FILE* keygen = popen(command.c_str(), "r");
  if (keygen == nullptr) return;
  std::string key;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, keygen) != nullptr) key += buffer;
  // Error output is merged into key, so both the exit status and the key type are checked.
  if (pclose(keygen) != 0 || key.rfind("ssh-ed25519 ", 0) != 0) {
    std::cerr << "ssh-keygen cannot read " << hostKeyFile << ": " << key << "\n";
    return;
  }
  std::ofstream(dir_ + "/known_hosts") << "[127.0.0.1]:" << port_ << " " << key;
  ready_ = true;
}

SshHome::~SshHome() {
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::vector<std::string> SshHome::Command(const std::string& user,
                                          const std::vector<std::string>& extra,
                                          const std::string& command) const {
  std::vector<std::string> argv = {
      "/usr/bin/ssh", "-tt", "-F", "/dev/null",
      "-o", "UserKnownHostsFile=" + dir_ + "/known_hosts",
      "-o", "GlobalKnownHostsFile=/dev/null",
      "-o", "StrictHostKeyChecking=yes",
      "-o", "UpdateHostKeys=no",
      "-o", "PubkeyAuthentication=no",
      "-o", "KbdInteractiveAuthentication=no",
      "-o", "PreferredAuthentications=password",
      "-o", "NumberOfPasswordPrompts=3",
      "-o", "ConnectTimeout=20",
      "-l", user, "-p", std::to_string(port_)};
  // ssh keeps the first value it gets for options such as these, so an extra that repeats one of
  // them does not override it.
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back("127.0.0.1");
  if (!command.empty()) argv.push_back(command);
  return argv;
}

std::vector<std::string> SshHome::Environment() const {
  return {"HOME=" + dir_, "TERM=xterm", "SSH_AUTH_SOCK="};
}

}  // namespace ziq::test
