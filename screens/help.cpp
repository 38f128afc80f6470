/*
 * Shows help topics listed in ziqhelp.cfg, either the one a command's argument asks for or one
 * picked from a paged menu. HelpCommand hands the current line to HelpScreen, which reads the list
 * anew on each call, then shows the match or runs the menu. The menu shows a choice by calling
 * HelpScreen again with a command line it makes up. Throughout, d.ripMode chooses between RIP
 * panels and plain text.
 */
#include "screens/help.h"

#include <charconv>

#include "host/host_files.h"
#include "screens/rip_kit.h"
#include "terminal/colour_output.h"
#include "terminal/line_input.h"
#include "terminal/text_file.h"

namespace ziq {
namespace {

constexpr int kPickerPanel = 1;
constexpr size_t kPageSize = 8;

// Upper case matters because FindTopic compares exactly with an argument that HelpScreen has
// upper-cased.
std::string HelpField(const std::string& line) {
  std::string field = TrimSpaces(line);
  if (field.size() > kHelpFieldCap) field.resize(kHelpFieldCap);
  return UpperCase(field);
}

// The last entry whose topic begins with arg (1-based), 0 when none does.
size_t FindTopic(const HelpList& list, std::string_view arg) {
  size_t found = 0;
  for (size_t j = 1; j <= list.count; ++j) {
    const std::string& topic = list.entries[j - 1].topic;
    // The topic is cut to the argument's length: "CH" finds "CHAT". An argument longer than the
    // topic cannot match.
    if (TrimSpaces(topic.substr(0, arg.size())) == arg) found = j;
  }
  return found;
}

void ShowTopic(Door& d, const HelpEntry& entry) {
  Terminal& t = d.term;
  // A missing .rip file is no error: the topic's .txt file is tried next, in RIP mode too.
  if (d.ripMode && ShowFile(t, entry.file + ".rip")) {
    WaitCallerKey(t);
    RipMainBar(t, "main");
    return;
  }
  if (!ShowFile(t, entry.file + ".txt")) {
    ShowText(t, "\\cr\\lc-\\cy-\\dg-\\lrERROR: Unable to access " + entry.file +
                    "\\dg-\\cy-\\lc-\\cr");
    return;
  }
  if (d.ripMode) {
    // A mouse field over the text area that answers with c.
    ServiceOutput(t, "\x01|1M0D0K0GH46V0000000c\r\n");
    ShowText(t, "\\cr\\wh<click>");
  } else {
    ShowText(t, "\\cr\\wh<press any key>");
  }
  WaitCallerKey(t);
  if (!d.ripMode) ShowText(t, "\\cr");
}

// A whole number, 0 when the answer is none.
int MenuNumber(std::string_view a) {
  int v = 0;
  auto [end, ec] = std::from_chars(a.data(), a.data() + a.size(), v);
  // The whole answer must be digits, so "3x", an empty answer and a number too large for int all
  // give 0. A minus sign is accepted, and RunMenu takes a negative number as no choice.
  if (ec != std::errc() || end != a.data() + a.size()) return 0;
  return v;
}

void ShowMenuPage(Door& d, const HelpList& list, size_t top) {
  Terminal& t = d.term;
  // Needs top to be no more than list.count, or the unsigned difference wraps. With 20 entries and
  // top 16, 4 remain: four lines, "previous" offered and "next" not.
  const size_t remaining = list.count - top;
  const size_t m = std::min(remaining, kPageSize);
  if (d.ripMode) {
    RipClearPicker(t);
    RipButtonStyle(t, 2);
    for (size_t j = 1; j <= m; ++j) {
      RipPickButton(t, list.entries[top + j - 1].topic, static_cast<int>(j));
    }
    RipButtonStyle(t, 1);
    if (remaining > kPageSize) RipNavButton(t, "next");
    if (top >= kPageSize) RipNavButton(t, "previous");
    RipNavButton(t, "quit");
    return;
  }
  ShowText(t, "\\cr\\yeZiqtalk Extended Help:");
  ShowText(t, "\\cr========================================\\cr");
  for (size_t j = 1; j <= m; ++j) {
    ShowText(t, "\\dg[\\wh");
    ShowText(t, std::to_string(j));
    ShowText(t, "\\dg] \\lc" + list.entries[top + j - 1].topic + "\\cr");
  }
  ShowText(t, "\\cr");
  if (remaining > kPageSize) ShowText(t, "\\dg[\\whN\\dg]\\cyext, ");
  if (top >= kPageSize) ShowText(t, "\\dg[\\whP\\dg]\\cyrevious, ");
  ShowText(t, "\\cyEnter \\dg[\\wh#\\dg]\\cy of help file, or \\dg[\\whQ\\dg]\\cyuit: \\ye");
}

void RunMenu(Door& d, const HelpList& list) {
  Terminal& t = d.term;
  size_t top = 0;
  if (d.ripMode) RipOpenPanel(t, d.rip, kPickerPanel);
  std::string a;
  do {
    ShowMenuPage(d, list, top);
    a = UpperCase(TrimSpaces(EditLine(t, 3, "", false, !d.ripMode)));
    // The editor answers at once once the caller is gone; the main input
    // then takes the caller out.
    if (!CallerConnected(t)) return;
    const int v = MenuNumber(a);
    // Numbers count from the top of the page: with top 8, answer 3 means entry 11, held at index
    // 10.
    const size_t choice = v > 0 ? static_cast<size_t>(v) + top : 0;
    // RIP mode leaves here so that its panel is closed; in text mode the loop's own condition ends
    // the menu.
    if (a == "Q" && d.ripMode) {
      RipClosePanel(t, d.rip, kPickerPanel);
      return;
    }
    if (choice >= 1 && choice <= list.count) {
      // The panel is closed while the topic is on screen and opened again after it, so openings
      // and closings stay paired.
      if (d.ripMode) RipClosePanel(t, d.rip, kPickerPanel);
      HelpScreen(d, "/HLP " + list.entries[choice - 1].topic);
      if (d.ripMode) RipOpenPanel(t, d.rip, kPickerPanel);
    }
    // Next wraps to the first page: 20 entries give tops 0, 8, 16, 0. With exactly 16, top 8 goes
    // back to 0, so no empty page appears. Previous stops at 0.
    if (a == "N") top = list.count - top > kPageSize ? top + kPageSize : 0;
    if (a == "P") top = top >= kPageSize ? top - kPageSize : 0;
  } while (a != "Q");
}

}  // namespace

bool ReadHelpList(HelpList& list) {
  list = HelpList();
  TextFile file;
  if (!file.Open("ziqhelp.cfg")) return false;
  // Each entry takes two lines, topic then file. Lines past kHelpEntryCount entries are left
  // unread, which keeps the index inside the array.
  while (list.count < kHelpEntryCount && !file.Eof()) {
    HelpEntry& entry = list.entries[list.count++];
    entry.topic = HelpField(file.ReadLine());
    entry.file = HelpField(file.ReadLine());
  }
  file.Close();
  return true;
}

void HelpScreen(Door& d, std::string_view commandLine) {
  const std::string arg =
      UpperCase(TrimSpaces(commandLine.size() > 4 ? commandLine.substr(4) : std::string_view()));
  HelpList list;
  if (!ReadHelpList(list)) {
    ShowText(d.term, "\\cr\\lc-\\cy-\\dg-\\lrERROR: Unable to load ZIQHELP.CFG\\dg-\\cy-\\lc-\\cr");
    return;
  }
  if (!arg.empty()) {
    const size_t found = FindTopic(list, arg);
    if (found > 0) {
      ShowTopic(d, list.entries[found - 1]);
      return;
    }
  }
  RunMenu(d, list);
}

void HelpCommand(Door& d) {
  HelpScreen(d, d.currentLine);
  if (d.ripMode) RipMainBarFields(d.term);
  // Replaced only after HelpScreen has returned, since that call is given a view of this string.
  d.currentLine = std::string(kNoCommand);
  ShowText(d.term, "\\cr");
}

}  // namespace ziq
