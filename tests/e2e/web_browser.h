// A real browser for the web caller tests: headless chromium driven through
// chromium-driver's WebDriver protocol (JSON over HTTP on loopback). Keys
// are typed as key events into the page's terminal; what the terminal shows
// is read from its rows in the page's DOM.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/loopback.h"

namespace ziq::test {

// WebDriver's codes for keys that are not text.
inline const std::string kKeyEnter = "\xee\x80\x87";      // U+E007
inline const std::string kKeyBackspace = "\xee\x80\x83";  // U+E003

struct BrowserOptions {
  bool acceptTestCertificates = false;  // self-signed ones the tests make
  std::vector<std::string> loopbackNames;  // host names the browser finds at 127.0.0.1
};

class Browser {
 public:
  explicit Browser(const BrowserOptions& options = {}) {
    char dir[] = "/tmp/ziq-browserXXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    profile_ = dir;
    port_ = FreePort();
    driver_ = fork();
    if (driver_ == 0) {
      setpgid(0, 0);
      std::string port = "--port=" + std::to_string(port_);
      int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
      execl("/usr/bin/chromedriver", "chromedriver", port.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (!WaitReady()) return;
    nlohmann::json args = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                           "--disable-background-networking", "--disable-component-update",
                           "--disable-sync", "--disable-dev-shm-usage",
                           "--window-size=1000,700", "--user-data-dir=" + profile_};
    if (getuid() == 0) args.push_back("--no-sandbox");
    std::string rules;
    for (const std::string& name : options.loopbackNames) {
      rules += (rules.empty() ? "MAP " : ", MAP ") + name + " 127.0.0.1";
    }
    if (!rules.empty()) args.push_back("--host-resolver-rules=" + rules);
    nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"browserName", "chrome"},
            {"acceptInsecureCerts", options.acceptTestCertificates},
            {"goog:chromeOptions", {{"binary", "/usr/bin/chromium"}, {"args", args}}}}}}}};
    auto answer = Call("POST", "/session", capabilities);
    if (answer && (*answer)["value"].contains("sessionId")) {
      session_ = "/session/" + (*answer)["value"]["sessionId"].get<std::string>();
      browser_ = (*answer)["value"]["capabilities"].value("goog:processID", 0);
    } else {
      std::cerr << "no browser session: " << (answer ? answer->dump() : "no answer") << "\n";
    }
  }
  ~Browser() {
    if (!session_.empty()) Call("DELETE", session_, nullptr);
    if (browser_ > 0) kill(browser_, SIGKILL);  // gone already, unless the driver failed
    if (driver_ > 0) {
      kill(-driver_, SIGTERM);
      WaitChild(driver_, 20000);
    }
    if (!profile_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(profile_, ignored);
    }
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  bool Ready() const { return !session_.empty(); }

  void Open(const std::string& url) { Call("POST", session_ + "/url", {{"url", url}}); }

  // Runs the script in the page and returns its result as text.
  std::string Run(const std::string& script) {
    auto answer = Call("POST", session_ + "/execute/sync", {{"script", script}, {"args", nlohmann::json::array()}});
    if (!answer || !(*answer)["value"].is_string()) return "";
    return (*answer)["value"].get<std::string>();
  }

  // The terminal's rows, one line each, trailing blanks removed.
  std::string Screen() {
    return Run(
        "const rows = document.querySelectorAll('.xterm-rows > div');"
        "return Array.from(rows, r => r.textContent.replace(/\\u00a0/g, ' ').trimEnd()).join('\\n');");
  }
  std::string Status() { return Run("return document.getElementById('status').textContent;"); }

  // Types into the terminal as key presses (WebDriver key codes for Enter and
  // the like).
  void Type(const std::string& keys) {
    auto found = Call("POST", session_ + "/element",
                      {{"using", "css selector"}, {"value", ".xterm-helper-textarea"}});
    if (!found || !(*found)["value"].is_object() || (*found)["value"].empty()) return;
    std::string element = (*found)["value"].begin().value().get<std::string>();
    Call("POST", session_ + "/element/" + element + "/value", {{"text", keys}});
  }

  void SetWindowSize(int width, int height) {
    Call("POST", session_ + "/window/rect", {{"width", width}, {"height", height}});
  }

  bool WaitFor(std::string_view text, int timeoutMillis = 15000) {
    return WaitUntil([&] { return Screen().find(text) != std::string::npos; }, timeoutMillis,
                     text);
  }
  bool WaitStatus(std::string_view text, int timeoutMillis = 15000) {
    return WaitUntil([&] { return Status().find(text) != std::string::npos; }, timeoutMillis,
                     text);
  }

 private:
  using Clock = std::chrono::steady_clock;

  template <typename Test>
  bool WaitUntil(Test test, int timeoutMillis, std::string_view text) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (!test()) {
      if (!Ready() || Clock::now() >= deadline) {
        std::cerr << "the page never showed \"" << text << "\"; its terminal shows:\n"
                  << Screen() << "\nand its status line: " << Status() << "\n";
        return false;
      }
      usleep(100000);
    }
    return true;
  }

  static int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
  }

  bool WaitReady() {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      auto status = Call("GET", "/status", nullptr);
      if (status && (*status)["value"].value("ready", false)) return true;
      usleep(100000);
    }
    std::cerr << "chromedriver did not start\n";
    return false;
  }

  // One request on a connection of its own; the answer's JSON body.
  std::optional<nlohmann::json> Call(const std::string& method, const std::string& path,
                                     const nlohmann::json& body) {
    int fd = ConnectLoopback(port_);
    if (fd < 0) return std::nullopt;
    timeval limit{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string content = body.is_null() ? "" : body.dump();
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                          "Content-Type: application/json\r\nContent-Length: " +
                          std::to_string(content.size()) + "\r\n\r\n" + content;
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // The driver keeps the connection open: the answer ends after its
    // Content-Length.
    std::string answer;
    size_t start = std::string::npos, length = 0;
    char buffer[8192];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
      answer.append(buffer, static_cast<size_t>(n));
      if (start == std::string::npos && (start = answer.find("\r\n\r\n")) != std::string::npos) {
        start += 4;
        size_t field = answer.find("Content-Length:");
        if (field == std::string::npos || field > start) field = answer.find("content-length:");
        length = field < start ? std::strtoul(answer.c_str() + field + 15, nullptr, 10) : 0;
      }
      if (start != std::string::npos && answer.size() >= start + length) break;
    }
    close(fd);
    if (start == std::string::npos) return std::nullopt;
    auto parsed = nlohmann::json::parse(answer.substr(start, length), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }

  std::string profile_;
  int port_ = 0;
  pid_t driver_ = -1;
  std::string session_;
  pid_t browser_ = -1;
};

}  // namespace ziq::test
