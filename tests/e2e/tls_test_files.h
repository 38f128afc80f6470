// Certificates and keys for the TLS tests, made by the openssl command in a
// folder of their own, and a small TLS client (OpenSSL) that trusts any
// certificate, as the tests' own are self-signed.
#pragma once

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/loopback.h"

namespace ziq::test {

// Runs a program with its output thrown away; true when it exits with 0.
inline bool RunQuietly(std::vector<std::string> args) {
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    EndWithTestProgram(parent);
    int quiet = open("/dev/null", O_RDWR);
    dup2(quiet, STDIN_FILENO);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A folder with a self-signed certificate and its key for the names given
// (localhost and 127.0.0.1 always), removed with the object.
class TestCertificate {
 public:
  explicit TestCertificate(const std::vector<std::string>& names = {}) {
    char dir[] = "/tmp/ziq-tlsXXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    std::string alt = "subjectAltName=DNS:localhost,IP:127.0.0.1";
    for (const std::string& n : names) alt += ",DNS:" + n;
    made_ = Make("cert.pem", "key.pem", "/CN=localhost", alt);
  }
  ~TestCertificate() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  bool Made() const { return made_; }
  std::string Dir() const { return dir_; }
  std::string Certificate() const { return dir_ + "/cert.pem"; }
  std::string Key() const { return dir_ + "/key.pem"; }

  // Another certificate and key pair in the same folder, under its own names.
  bool Make(const std::string& cert, const std::string& key, const std::string& subject,
            const std::string& alt = "subjectAltName=DNS:localhost") const {
    return RunQuietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", subject,
                       "-addext", alt, "-keyout", dir_ + "/" + key, "-out", dir_ + "/" + cert});
  }

 private:
  std::string dir_;
  bool made_ = false;
};

// A TLS connection to 127.0.0.1:port that checks no certificate, from
// 127.0.0.1 or the loopback address given.
class TlsClient {
 public:
  explicit TlsClient(int port, const char* source = nullptr) {
    // OpenSSL writes without MSG_NOSIGNAL: a host that has closed the
    // connection must fail the write, not end the test program.
    signal(SIGPIPE, SIG_IGN);
    context_ = SSL_CTX_new(TLS_client_method());
    fd_ = source != nullptr ? ConnectLoopbackFrom(source, port) : ConnectLoopback(port);
    if (context_ == nullptr || fd_ < 0) return;
    timeval limit{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, fd_);
    SSL_set_tlsext_host_name(ssl_, "localhost");
    ready_ = SSL_connect(ssl_) == 1;
    ERR_clear_error();
  }
  ~TlsClient() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (context_ != nullptr) SSL_CTX_free(context_);
    if (fd_ >= 0) close(fd_);
  }
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // The handshake went through.
  bool Ready() const { return ready_; }

  bool Send(const std::string& bytes) {
    if (!ready_ || closed_) return false;
    size_t done = 0;
    while (done < bytes.size()) {
      int n = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
      if (n <= 0) {
        ERR_clear_error();
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return true;
  }

  bool WaitFor(const std::string& text, int timeoutMillis = 10000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (received_.find(text) == std::string::npos) {
      if (closed_ || !ready_ || Clock::now() >= deadline) return false;
      Pump(50);
    }
    return true;
  }

  bool WaitClosed(int timeoutMillis = 30000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (ready_ && !closed_ && Clock::now() < deadline) Pump(50);
    return closed_ || !ready_;
  }

  const std::string& Received() const { return received_; }

 private:
  using Clock = std::chrono::steady_clock;

  void Pump(int millis) {
    pollfd p{fd_, POLLIN, 0};
    if (SSL_pending(ssl_) == 0 && poll(&p, 1, millis) <= 0) return;
    char buffer[16384];
    int n = SSL_read(ssl_, buffer, sizeof buffer);
    if (n > 0) {
      received_.append(buffer, static_cast<size_t>(n));
      return;
    }
    int why = SSL_get_error(ssl_, n);
    ERR_clear_error();
    if (why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE) closed_ = true;
  }

  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  bool ready_ = false;
  bool closed_ = false;
  std::string received_;
};

}  // namespace ziq::test
