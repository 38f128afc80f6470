#include "commands/picker.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "conference/enter_leave.h"
#include "screens/rip_kit.h"
#include "terminal/colour_output.h"
#include "terminal/line_input.h"

namespace ziq {
namespace {

constexpr size_t kPageSize = 8;
constexpr size_t kLabelCap = 30;

// The answer as a button number, 0 when it is none.
size_t ButtonNumber(std::string_view answer) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), value);
  if (ec != std::errc() || end != answer.data() + answer.size()) return 0;
  return value;
}

void ClosePanelAndFile(Door& d, TextFile& file) {
  RipClosePanel(d.term, d.rip, 1);
  file.Close();
}

// Offers one page of buttons; true when the caller turns to the next page.
bool OfferPage(Door& d, TextFile& file, const std::vector<std::string>& page, const Picker& picker) {
  Terminal& t = d.term;
  const bool full = page.size() == kPageSize;
  RipButtonStyle(t, 1);
  if (full) RipNavButton(t, "next");
  RipNavButton(t, "quit");
  RipButtonStyle(t, 2);
  for (;;) {
    std::string answer = picker.readAnswer(d);
    if (answer == "Q") {
      ClosePanelAndFile(d, file);
      RipMainBarFields(t);
      return false;
    }
    if (answer == "N" && full) {
      picker.turnPage(d);
      return true;
    }
    size_t n = ButtonNumber(answer);
    if (n >= 1 && n <= page.size()) {
      ClosePanelAndFile(d, file);
      picker.pick(d, page[n - 1]);
      return false;
    }
  }
}

}  // namespace

void RunPicker(Door& d, const Picker& picker) {
  Terminal& t = d.term;
  RipOpenPanel(t, d.rip, 1);
  RipButtonStyle(t, 2);
  TextFile file;
  if (!file.Open(picker.fileName)) {
    RipClosePanel(t, d.rip, 1);
    RipMainBarFields(t);
    ShowText(t, picker.noneText);
    return;
  }
  std::vector<std::string> page;
  // After a page is turned one more record is read even at the end of the
  // file, so that the last page may stand empty but for "quit".
  bool testEnd = true;
  while (!testEnd || !file.Eof()) {
    testEnd = true;
    std::string label = picker.readLabel(d, file);
    if (label.size() < 2) continue;
    page.push_back(label.substr(0, kLabelCap));
    RipPickButton(t, page.back(), static_cast<int>(page.size()));
    if (page.size() < kPageSize) continue;
    if (!OfferPage(d, file, page, picker)) return;
    page.clear();
    testEnd = false;
  }
  file.Close();
  OfferPage(d, file, page, picker);
}

void WaitKeyOrLeave(Door& d) {
  while (!KeyPressed(d.term)) {
    if (!CallerConnected(d.term)) LeaveTeleconference(d);
    IdleSlice(d.term);
  }
}

}  // namespace ziq
