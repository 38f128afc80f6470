// A real browser for the web caller tests: headless chromium driven through
// chromium-driver's WebDriver protocol (JSON over HTTP on loopback). Keys
// are typed as key events into the page's terminal; what the terminal shows
// is read from its rows in the page's DOM (the text it keeps for screen
// readers), and what it looks like from screenshots read as pixels. A test
// that fails keeps its screenshots beside its log.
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
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include "tests/support/child_process.h"
#include "tests/support/loopback.h"

namespace ziq::test {

// WebDriver's codes for keys that are not text.
inline const std::string kKeyEnter = "\xee\x80\x87";      // U+E007
inline const std::string kKeyBackspace = "\xee\x80\x83";  // U+E003

// A screenshot's pixels, row by row from the top left.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // three bytes a pixel

  struct Rgb {
    int r = -1, g = -1, b = -1;
    bool operator==(const Rgb&) const = default;
  };
  Rgb At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    size_t at = 3 * (static_cast<size_t>(y) * width + x);
    return {rgb[at], rgb[at + 1], rgb[at + 2]};
  }
};

inline std::ostream& operator<<(std::ostream& out, const Picture::Rgb& c) {
  return out << "(" << c.r << "," << c.g << "," << c.b << ")";
}

inline std::string FromBase64(std::string_view text) {
  std::string bytes;
  int bits = 0, value = 0;
  for (char ch : text) {
    int digit = ch >= 'A' && ch <= 'Z'   ? ch - 'A'
                : ch >= 'a' && ch <= 'z' ? ch - 'a' + 26
                : ch >= '0' && ch <= '9' ? ch - '0' + 52
                : ch == '+'              ? 62
                : ch == '/'              ? 63
                                         : -1;
    if (digit < 0) continue;
    value = (value << 6) | digit;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return bytes;
}

inline std::optional<Picture> DecodePng(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  Picture p;
  p.width = static_cast<int>(image.width);
  p.height = static_cast<int>(image.height);
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return p;
}

// How the browser is started: the certificates it takes, the names it finds
// on loopback, its window (or a phone's screen in its place), and chromium's
// own switches besides the usual ones.
struct BrowserOptions {
  bool acceptTestCertificates = false;  // self-signed ones the tests make
  std::vector<std::string> loopbackNames = {};  // host names the browser finds at 127.0.0.1
  int width = 1000, height = 700;
  bool phone = false;  // a touch screen of width x height at the phone's density
  std::vector<std::string> switches = {};
};

class Browser {
 public:
  explicit Browser(const BrowserOptions& options = {}) {
    char dir[] = "/tmp/ziq-browserXXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    profile_ = dir;
    port_ = FreePort();
    // chromedriver starts chromium, which starts processes of its own: the
    // group is killed whole when the test program ends, however it ends.
    const std::string port = "--port=" + std::to_string(port_);
    driver_ = StartKeptGroup([&port] {
      int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
      execl("/usr/bin/chromedriver", "chromedriver", port.c_str(), static_cast<char*>(nullptr));
    });
    if (!WaitReady()) return;
    nlohmann::json args = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                           "--disable-background-networking", "--disable-component-update",
                           "--disable-sync", "--disable-dev-shm-usage",
                           "--window-size=" + std::to_string(options.width) + "," +
                               std::to_string(options.height),
                           "--user-data-dir=" + profile_};
    if (getuid() == 0) args.push_back("--no-sandbox");
    std::string rules;
    for (const std::string& name : options.loopbackNames) {
      rules += (rules.empty() ? "MAP " : ", MAP ") + name + " 127.0.0.1";
    }
    if (!rules.empty()) args.push_back("--host-resolver-rules=" + rules);
    for (const std::string& s : options.switches) args.push_back(s);
    nlohmann::json chrome = {{"binary", "/usr/bin/chromium"}, {"args", args}};
    if (options.phone) {
      chrome["mobileEmulation"] = {
          {"deviceMetrics", {{"width", options.width}, {"height", options.height},
                             {"pixelRatio", 3}, {"touch", true}, {"mobile", true}}}};
    }
    nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"browserName", "chrome"},
            {"acceptInsecureCerts", options.acceptTestCertificates},
            {"goog:chromeOptions", chrome}}}}}};
    auto answer = Call("POST", "/session", capabilities);
    if (answer && (*answer)["value"].contains("sessionId")) {
      session_ = "/session/" + (*answer)["value"]["sessionId"].get<std::string>();
      browser_ = (*answer)["value"]["capabilities"].value("goog:processID", 0);
    } else {
      std::cerr << "no browser session: " << (answer ? answer->dump() : "no answer") << "\n";
    }
  }
  ~Browser() {
    KeepShotsOfAFailure();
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
        "const rows = document.querySelectorAll('.xterm-accessibility-tree > div');"
        "return Array.from(rows, r => r.textContent.replace(/\\u00a0/g, ' ').trimEnd()).join('\\n');");
  }
  // The page as the browser shows it now. The label names the picture when
  // the test fails and its screenshots are kept.
  std::optional<Picture> Screenshot(const std::string& label) {
    auto answer = Call("GET", session_ + "/screenshot", nullptr);
    if (!answer || !(*answer)["value"].is_string()) return std::nullopt;
    std::string png = FromBase64((*answer)["value"].get<std::string>());
    shots_.emplace_back(label, png);
    return DecodePng(png);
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
  // The viewport's size as the page sees it (window.innerWidth and Height).
  std::pair<int, int> Viewport() {
    auto size = nlohmann::json::parse(Run("return JSON.stringify([innerWidth, innerHeight]);"),
                                      nullptr, false);
    if (!size.is_array() || size.size() != 2) return {0, 0};
    return {size[0].get<int>(), size[1].get<int>()};
  }
  // Resizes the window until the page's viewport has that size.
  bool SetViewport(int width, int height) {
    auto [w, h] = Viewport();
    for (int i = 0; i < 5 && (w != width || h != height); ++i) {
      auto rect = Call("GET", session_ + "/window/rect", nullptr);
      if (!rect || !(*rect)["value"].is_object()) return false;
      SetWindowSize((*rect)["value"].value("width", 0) + width - w,
                    (*rect)["value"].value("height", 0) + height - h);
      std::tie(w, h) = Viewport();
    }
    return w == width && h == height;
  }

  // Whether the element the CSS selector finds is shown.
  bool Visible(const std::string& selector) {
    return Run("const e = document.querySelector(" + nlohmann::json(selector).dump() + ");"
               "return String(e !== null && e.checkVisibility());") == "true";
  }
  // The element that has the keyboard: its id, else its class.
  std::string Focused() {
    return Run("const e = document.activeElement;"
               "return e === null ? '' : e.id || e.className;");
  }

  // Clicks the element the CSS selector finds first.
  bool Click(const std::string& selector) {
    auto found = Call("POST", session_ + "/element", {{"using", "css selector"}, {"value", selector}});
    if (!found || !(*found)["value"].is_object() || (*found)["value"].empty()) return false;
    std::string element = (*found)["value"].begin().value().get<std::string>();
    auto answer = Call("POST", session_ + "/element/" + element + "/click", nlohmann::json::object());
    if (answer && (*answer)["value"].is_null()) return true;
    std::cerr << "clicking " << selector << ": " << (answer ? answer->dump() : "no answer") << "\n";
    return false;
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

  // A failing test keeps every screenshot it took, as
  // Testing/Temporary/<suite>.<test>-<n>-<label>.png in the build folder,
  // where ctest keeps its log.
  void KeepShotsOfAFailure() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (shots_.empty() || test == nullptr || !::testing::Test::HasFailure()) return;
    std::string dir = std::string(ZIQ_BUILD_DIR) + "/Testing/Temporary/";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    for (size_t i = 0; i < shots_.size(); ++i) {
      std::string path = dir + test->test_suite_name() + "." + test->name() + "-" +
                         std::to_string(i + 1) + "-" + shots_[i].first + ".png";
      std::ofstream(path, std::ios::binary) << shots_[i].second;
      std::cerr << "screenshot kept: " << path << "\n";
    }
  }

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
  std::vector<std::pair<std::string, std::string>> shots_;  // label, PNG
};

}  // namespace ziq::test
