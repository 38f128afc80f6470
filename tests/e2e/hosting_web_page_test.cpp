// The web callers' page as a caller sees it, in headless chromium: the PC's
// colours and joined line drawing read from screenshots as pixels, the 80x25
// screen fitted to windows of several sizes and a phone's, what the page
// says when a call ends, paste, focus and the browser's own shortcuts.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/hosting_serve_process.h"
#include "tests/e2e/hosting_telnet_client.h"
#include "tests/e2e/web_browser.h"

namespace ziq::test {
namespace {

using Rgb = Picture::Rgb;

std::string PageOf(const ServeProcess& host) {
  return "http://127.0.0.1:" + std::to_string(host.WebPort()) + "/";
}

// Opens the page and gives the name; true once the caller is in.
bool CallIn(Browser& page, const ServeProcess& host, const std::string& name) {
  page.Open(PageOf(host));
  if (!page.WaitFor("Your name:")) return false;
  page.Type(name + kKeyEnter);
  return page.WaitFor("You're in the MAIN channel.");
}

// Where the terminal's screen stands in the viewport, in CSS pixels, and its
// size in cells (80 columns; the rows the page keeps for screen readers).
struct ScreenBox {
  double left = 0, top = 0, width = 0, height = 0;
  int columns = 0, rows = 0;
  double CellWidth() const { return width / columns; }
  double CellHeight() const { return height / rows; }
};

ScreenBox BoxOf(Browser& page) {
  auto box = nlohmann::json::parse(
      page.Run("const r = document.querySelector('.xterm-screen').getBoundingClientRect();"
               "const rows = document.querySelectorAll('.xterm-accessibility-tree > div');"
               "return JSON.stringify([r.left, r.top, r.width, r.height, rows.length]);"),
      nullptr, false);
  if (!box.is_array() || box.size() != 5) return {};
  return {box[0].get<double>(), box[1].get<double>(), box[2].get<double>(),
          box[3].get<double>(), 80, box[4].get<int>()};
}

// The row and column (from 0) where the text first shows on the terminal.
std::pair<int, int> Find(Browser& page, const std::string& text) {
  std::string screen = page.Screen();
  int row = 0;
  size_t start = 0;
  for (;;) {
    size_t end = screen.find('\n', start);
    std::string line = screen.substr(start, end == std::string::npos ? end : end - start);
    size_t at = line.find(text);
    if (at != std::string::npos) {
      int column = 0;  // in characters, not bytes
      for (size_t i = 0; i < at; ++i) column += (line[i] & 0xC0) != 0x80;
      return {row, column};
    }
    if (end == std::string::npos) return {-1, -1};
    start = end + 1;
    ++row;
  }
}

// The door gets the lines as if another node had sent them: one spool file,
// shown in one go.
void SendToNode(const TestBbs& bbs, int node, const std::vector<std::string>& lines) {
  std::string name = bbs.SpoolDir() + "node" + std::to_string(node) + ".tel";
  std::string draft = bbs.SpoolDir() + "draft";
  {
    std::ofstream out(draft, std::ios::binary);
    for (const std::string& line : lines) out << line << "\r\n";
  }
  std::filesystem::rename(draft, name);
}

// The PC's colours in attribute order with the door's colour codes.
struct PcColour {
  const char* code;
  Rgb rgb;
};
const PcColour kPcColours[] = {
    {"\\bk", {0x00, 0x00, 0x00}}, {"\\bl", {0x00, 0x00, 0xAA}}, {"\\gr", {0x00, 0xAA, 0x00}},
    {"\\cy", {0x00, 0xAA, 0xAA}}, {"\\rd", {0xAA, 0x00, 0x00}}, {"\\mg", {0xAA, 0x00, 0xAA}},
    {"\\br", {0xAA, 0x55, 0x00}}, {"\\gy", {0xAA, 0xAA, 0xAA}}, {"\\dg", {0x55, 0x55, 0x55}},
    {"\\lb", {0x55, 0x55, 0xFF}}, {"\\lg", {0x55, 0xFF, 0x55}}, {"\\lc", {0x55, 0xFF, 0xFF}},
    {"\\lr", {0xFF, 0x55, 0x55}}, {"\\lm", {0xFF, 0x55, 0xFF}}, {"\\ye", {0xFF, 0xFF, 0x55}},
    {"\\wh", {0xFF, 0xFF, 0xFF}},
};

constexpr char kFullBlock = '\xDB', kDoubleAcross = '\xCD', kDoubleDown = '\xBA';
constexpr int kBoxWidth = 20;  // cells of ═ between the corners

bool Lit(const Rgb& c) { return c.r + c.g + c.b > 3 * 128; }

// A screenshot's pixels in the cells of a screen box.
class Cells {
 public:
  Cells(const Picture& picture, const ScreenBox& box, double scale)
      : p_(picture), box_(box), scale_(scale) {}
  int Left(int column) const { return Px(box_.left + column * box_.CellWidth()); }
  int Top(int row) const { return Px(box_.top + row * box_.CellHeight()); }
  Rgb Centre(int row, int column) const {
    return p_.At((Left(column) + Left(column + 1)) / 2, (Top(row) + Top(row + 1)) / 2);
  }
  // The pixel rows inside the cell's band where a line across it lies, as
  // seen down the middle of one cell.
  std::vector<int> LitRowsOf(int row, int column) const {
    std::vector<int> ys;
    int x = (Left(column) + Left(column + 1)) / 2;
    for (int y = Top(row); y < Top(row + 1); ++y) {
      if (Lit(p_.At(x, y))) ys.push_back(y);
    }
    return ys;
  }
  std::vector<int> LitColumnsOf(int row, int column) const {
    std::vector<int> xs;
    int y = (Top(row) + Top(row + 1)) / 2;
    for (int x = Left(column); x < Left(column + 1); ++x) {
      if (Lit(p_.At(x, y))) xs.push_back(x);
    }
    return xs;
  }
  const Picture& Pixels() const { return p_; }

 private:
  int Px(double css) const { return static_cast<int>(css * scale_ + 0.5); }
  const Picture& p_;
  ScreenBox box_;
  double scale_;
};

TEST(HostingWebPage, ThePcsColoursAndLineDrawingThatJoins) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, true);
  Browser page({.width = 1280, .height = 900});
  ASSERT_TRUE(page.Ready());
  ASSERT_TRUE(CallIn(page, host, "alice"));
  // The terminal draws the line drawing itself: its WebGL renderer is on.
  EXPECT_EQ(page.Run("return String(document.querySelectorAll('.xterm-screen canvas').length > 0);"),
            "true");

  std::string blocks, across(kBoxWidth, kDoubleAcross);
  for (const PcColour& c : kPcColours) blocks += std::string(c.code) + kFullBlock;
  const std::string down = "\\wh" + std::string(1, kDoubleDown) + std::string(kBoxWidth, ' ') +
                           std::string(1, kDoubleDown) + "\\cr";
  SendToNode(bbs, 1, {blocks + "\\cr", "\\wh\xC9" + across + "\xBB\\cr", down, down, down,
                      "\\wh\xC8" + across + "\xBC\\cr"});
  ASSERT_TRUE(page.WaitFor("╚════════════════════╝"));
  usleep(300000);  // the frame after the text
  auto [top, left] = Find(page, "╔");
  auto [blockRow, blockColumn] = Find(page, "████████████████");
  ASSERT_GE(top, 0);
  ASSERT_GE(blockRow, 0);
  ScreenBox box = BoxOf(page);
  auto shot = page.Screenshot("colours-and-boxes");
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->width, page.Viewport().first);
  Cells cells(*shot, box, 1.0);

  // Empty cells, and the page around the terminal, are black.
  for (auto [row, column] : {std::pair{top + 1, left + 1}, std::pair{top, left + 40},
                             std::pair{24, 79}, std::pair{0, 79}}) {
    EXPECT_EQ(cells.Centre(row, column), (Rgb{0, 0, 0})) << "cell " << row << "," << column;
  }
  EXPECT_EQ(shot->At(0, shot->height - 1), (Rgb{0, 0, 0}));
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(cells.Centre(blockRow, blockColumn + i), kPcColours[i].rgb)
        << "colour " << i << " (" << kPcColours[i].code << ")";
  }

  // Each line of ═ runs unbroken from the left edge of its first cell to the
  // right edge of its last.
  std::vector<int> ys = cells.LitRowsOf(top, left + 1);
  EXPECT_GE(ys.size(), 2u) << "no double line across the cell";
  for (int y : ys) {
    for (int x = cells.Left(left + 1); x < cells.Left(left + 1 + kBoxWidth); ++x) {
      ASSERT_TRUE(Lit(shot->At(x, y))) << "gap in the row of ═ at pixel " << x << "," << y;
    }
  }
  // Each line of ║ runs unbroken down its three rows.
  std::vector<int> xs = cells.LitColumnsOf(top + 2, left);
  EXPECT_GE(xs.size(), 2u) << "no double line down the cell";
  for (int x : xs) {
    for (int y = cells.Top(top + 1); y < cells.Top(top + 4); ++y) {
      ASSERT_TRUE(Lit(shot->At(x, y))) << "gap in the column of ║ at pixel " << x << "," << y;
    }
  }
}

// Whether the page shows a scroll bar anywhere: its own, or the terminal's
// because the terminal holds more than it shows.
bool ScrollBars(Browser& page) {
  return page.Run(
             "const d = document.documentElement;"
             "const v = document.querySelector('.xterm-viewport');"
             "return String(d.scrollWidth > d.clientWidth || d.scrollHeight > d.clientHeight ||"
             "  (v !== null && v.scrollHeight > v.clientHeight + 1));") != "false";
}

// The screen box lies inside the viewport, centred, and fills at least 90 %
// of its width or of its height.
bool Fits(const ScreenBox& box, int width, int height) {
  double right = width - box.left - box.width, bottom = height - box.top - box.height;
  bool inside = box.left >= 0 && box.top >= 0 && right >= -0.5 && bottom >= -0.5;
  bool centred = std::abs(box.left - right) <= 1.5 && std::abs(box.top - bottom) <= 1.5;
  bool fills = box.width >= 0.9 * width || box.height >= 0.9 * height;
  return inside && centred && fills && box.rows == 25;
}

std::string Describe(const ScreenBox& box, int width, int height) {
  char text[160];
  std::snprintf(text, sizeof text, "screen %.1fx%.1f at %.1f,%.1f (%d rows) in %dx%d", box.width,
                box.height, box.left, box.top, box.rows, width, height);
  return text;
}

// Waits for the page to fit its screen to the viewport after a change.
bool WaitFitted(Browser& page, int width, int height, ScreenBox& box) {
  for (int i = 0; i < 50; ++i) {
    box = BoxOf(page);
    if (Fits(box, width, height)) return true;
    usleep(100000);
  }
  return false;
}

TEST(HostingWebPage, TheScreenFillsWindowsOfEverySizeAndTheDoorKeeps80By25) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, true);
  Browser page({.width = 1000, .height = 700});
  ASSERT_TRUE(page.Ready());
  ASSERT_TRUE(CallIn(page, host, "carol"));
  const std::pair<int, int> sizes[] = {{1920, 1080}, {1280, 900}, {900, 600}, {500, 300},
                                       {844, 390}, {1600, 1000}};
  for (auto [width, height] : sizes) {
    ASSERT_TRUE(page.SetViewport(width, height)) << width << "x" << height;
    ScreenBox box;
    bool fitted = WaitFitted(page, width, height, box);
    EXPECT_TRUE(fitted) << Describe(box, width, height);
    EXPECT_FALSE(ScrollBars(page)) << width << "x" << height;
    if (!fitted) page.Screenshot(std::to_string(width) + "x" + std::to_string(height));
    winsize door = DoorWindow(host.Pid());
    EXPECT_EQ(door.ws_col, 80) << width << "x" << height;
    EXPECT_EQ(door.ws_row, 25) << width << "x" << height;
  }
  // The caller still talks at the last size.
  page.Type("/who" + kKeyEnter);
  EXPECT_TRUE(page.WaitFor("CAROL"));
}

// Whether the screen's pixels show the text the terminal holds: some are
// lit, in the cells of its first rows.
bool ShowsText(Browser& page, const std::string& label) {
  ScreenBox box = BoxOf(page);
  auto shot = page.Screenshot(label);
  if (!shot || box.width <= 0) return false;
  double scale = shot->width / static_cast<double>(page.Viewport().first);
  Cells cells(*shot, box, scale);
  int lit = 0;
  for (int y = cells.Top(0); y < cells.Top(5); ++y) {
    for (int x = cells.Left(0); x < cells.Left(80); ++x) lit += Lit(shot->At(x, y));
  }
  return lit > 0;
}

// Types as a phone's on-screen keyboard does: a key event that names no key
// (229), the text put into the terminal's input field, an input event; a
// backspace ("\b") takes the last character out of the field again. One
// character a call, so the page sees each before the next.
void TypeOnScreenKeyboard(Browser& page, const std::string& text) {
  for (char ch : text) {
    page.Run(
        "const field = document.querySelector('.xterm-helper-textarea');"
        "const key = (type) => field.dispatchEvent(new KeyboardEvent(type,"
        "  {key: 'Unidentified', keyCode: 229, which: 229, bubbles: true}));"
        "const ch = " + nlohmann::json(std::string(1, ch)).dump() + ";"
        "key('keydown');"
        "if (ch === '\\b') {"
        "  field.value = field.value.slice(0, -1);"
        "  field.dispatchEvent(new InputEvent('input', {inputType: 'deleteContentBackward', bubbles: true}));"
        "} else {"
        "  field.value += ch;"
        "  field.dispatchEvent(new InputEvent('input', {inputType: 'insertText', data: ch, bubbles: true}));"
        "}"
        "key('keyup');"
        // A person's next key comes after the page has taken this one: the
        // terminal reads the field's change on a timer of its own.
        "return new Promise(done => setTimeout(() => done(''), 0));");
  }
}

TEST(HostingWebPage, OnAPhoneTheScreenTakesTheWholeWidthAndTheKeyboardTypes) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, true);
  const std::pair<int, int> phones[] = {{390, 844}, {844, 390}};
  for (auto [width, height] : phones) {
    Browser phone({.width = width, .height = height, .phone = true});
    ASSERT_TRUE(phone.Ready());
    phone.Open(PageOf(host));
    ASSERT_TRUE(phone.WaitFor("Your name:"));
    auto [w, h] = phone.Viewport();
    EXPECT_EQ(w, width);
    ScreenBox box;
    EXPECT_TRUE(WaitFitted(phone, w, h, box)) << Describe(box, w, h);
    // In portrait the width: as near as whole device pixels for each cell allow.
    if (width < height) {
      EXPECT_GE(box.width, 0.95 * width) << Describe(box, w, h);
    }
    EXPECT_FALSE(ScrollBars(phone));
    EXPECT_TRUE(ShowsText(phone, std::to_string(width) + "x" + std::to_string(height)));

    // A tap on the screen gives the terminal the keyboard.
    ASSERT_TRUE(phone.Click(".xterm-screen"));
    EXPECT_EQ(phone.Run("return document.activeElement.className;"), "xterm-helper-textarea");
    TypeOnScreenKeyboard(phone, "Alicx\be");
    phone.Type(kKeyEnter);
    ASSERT_TRUE(phone.WaitFor("You're in the MAIN channel."));
    EXPECT_EQ(ReadNodeRecord(bbs, 1).UserName(), "ALICE");
    phone.Type("/exi" + kKeyBackspace + "i" + kKeyEnter);
    EXPECT_TRUE(WaitNodeFree(bbs, 1));
  }
}

constexpr char kTerminalKeys[] = "xterm-helper-textarea";

TEST(HostingWebPage, LeavingSaysSoAndTheButtonCallsAgain) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, true);
  Browser page;
  ASSERT_TRUE(page.Ready());
  page.Open(PageOf(host));
  ASSERT_TRUE(page.WaitFor("Your name:"));
  EXPECT_EQ(page.Focused(), kTerminalKeys);  // typing goes to the terminal at once
  EXPECT_EQ(page.Run("return document.title;"), "Ziqtalk teleconference");
  page.Type("erin" + kKeyEnter);
  ASSERT_TRUE(page.WaitFor("You're in the MAIN channel."));
  EXPECT_FALSE(page.Visible("#again"));

  page.Type("/exi" + kKeyEnter);
  EXPECT_TRUE(page.WaitStatus("You have left the teleconference."));
  EXPECT_EQ(page.Status(), "You have left the teleconference.");
  EXPECT_TRUE(page.Visible("#again"));
  EXPECT_TRUE(WaitNodeFree(bbs, 1));

  ASSERT_TRUE(page.Click("#again"));
  ASSERT_TRUE(page.WaitFor("Your name:"));
  EXPECT_TRUE(page.WaitFor("node 1"));
  EXPECT_FALSE(page.Visible("#again"));
  EXPECT_EQ(page.Focused(), kTerminalKeys);
  page.Type("erin" + kKeyEnter);
  EXPECT_TRUE(page.WaitFor("You're in the MAIN channel."));
  EXPECT_EQ(ReadNodeRecord(bbs, 1).UserName(), "ERIN");
}

// A host that vanishes without a word (killed) is a lost connection.
TEST(HostingWebPage, AHostThatVanishesIsALostConnection) {
  TestBbs bbs({"--nodes", "2"});
  auto host = std::make_unique<ServeProcess>(bbs, true);
  Browser page;
  ASSERT_TRUE(page.Ready());
  ASSERT_TRUE(CallIn(page, *host, "fred"));
  host.reset();
  EXPECT_TRUE(page.WaitStatus("The connection was lost."));
  EXPECT_TRUE(page.Visible("#again"));
}

// Pasted text reaches the door one key for each character, in CP437 as if
// typed; a character CP437 lacks is one "?".
TEST(HostingWebPage, PastedTextIsTypedCharacterByCharacter) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, true);
  auto bob = Call(host, "bob\r\n");
  Browser page;
  ASSERT_TRUE(page.Ready());
  ASSERT_TRUE(CallIn(page, host, "gina"));
  ASSERT_TRUE(bob->WaitFor("GINA just joined this channel!"));
  page.Run("const data = new DataTransfer();"
           "data.setData('text/plain', 'Ça va? ½ €x ╔═╗\\n');"
           "document.querySelector('.xterm-helper-textarea').dispatchEvent("
           "  new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));"
           "return '';");
  EXPECT_TRUE(bob->WaitFor("GINA: Ça va? ½ ?x ╔═╗"));
}

// Reload and zoom stay the browser's: the terminal lets those keys pass
// while it keeps the keys a caller types to the door.
TEST(HostingWebPage, TheBrowsersShortcutsAreLeftAlone) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, true);
  Browser page;
  ASSERT_TRUE(page.Ready());
  page.Open(PageOf(host));
  ASSERT_TRUE(page.WaitFor("Your name:"));
  struct Key {
    const char* what;
    const char* init;  // the KeyboardEvent's fields
    bool browsers;
  };
  const Key keys[] = {
      {"F5", "{key: 'F5', code: 'F5', keyCode: 116}", true},
      {"Ctrl+R", "{key: 'r', code: 'KeyR', keyCode: 82, ctrlKey: true}", true},
      {"Ctrl+Shift+R", "{key: 'R', code: 'KeyR', keyCode: 82, ctrlKey: true, shiftKey: true}", true},
      {"Ctrl+=", "{key: '=', code: 'Equal', keyCode: 187, ctrlKey: true}", true},
      {"Ctrl++", "{key: '+', code: 'Equal', keyCode: 187, ctrlKey: true, shiftKey: true}", true},
      {"Ctrl+-", "{key: '-', code: 'Minus', keyCode: 189, ctrlKey: true}", true},
      {"Ctrl+0", "{key: '0', code: 'Digit0', keyCode: 48, ctrlKey: true}", true},
      {"Ctrl+A", "{key: 'a', code: 'KeyA', keyCode: 65, ctrlKey: true}", false},
  };
  for (const Key& k : keys) {
    std::string prevented = page.Run(
        "const event = new KeyboardEvent('keydown', Object.assign(" + std::string(k.init) +
        ", {bubbles: true, cancelable: true}));"
        "document.querySelector('.xterm-helper-textarea').dispatchEvent(event);"
        "return String(event.defaultPrevented);");
    EXPECT_EQ(prevented, k.browsers ? "false" : "true") << k.what;
  }
}

// Where the browser has no WebGL the terminal's text renderer draws the
// screen: it is never blank.
TEST(HostingWebPage, WithoutWebglTheScreenIsStillDrawn) {
  TestBbs bbs({"--nodes", "2"});
  ServeProcess host(bbs, true);
  Browser page({.width = 900, .height = 600, .switches = {"--disable-webgl"}});
  ASSERT_TRUE(page.Ready());
  ASSERT_TRUE(CallIn(page, host, "dora"));
  auto [width, height] = page.Viewport();
  ScreenBox box;
  EXPECT_TRUE(WaitFitted(page, width, height, box)) << Describe(box, width, height);
  EXPECT_TRUE(ShowsText(page, "no-webgl"));
}

}  // namespace
}  // namespace ziq::test
