/*
 * Draws the RIPscrip buttons, panels and dialogs and waits for the keys they produce. Fixed
 * sequences go through ShowText or straight out through ServiceOutput, while text from outside
 * passes through RipTextParameter on its way to the caller. RipOpenPanel stores the cursor
 * position in RipState and RipClosePanel sends the saved row back for kinds 2 and 3, so a panel
 * must be opened before it is closed, with the same kind.
 */
#include "screens/rip_kit.h"

#include <array>

#include "terminal/colour_output.h"
#include "terminal/line_input.h"

namespace ziq {
namespace {

// Lines written straight to the caller, each followed by CR LF.
void SendLines(Terminal& t, std::initializer_list<std::string_view> lines) {
  for (std::string_view line : lines) {
    ServiceOutput(t, line);
    ServiceOutput(t, "\r\n");
  }
}

// The button's number and label go between prefix and suffix; the suffix holds the digit the
// button sends when picked.
struct PickRow {
  std::string_view prefix;
  std::string_view suffix;
};

constexpr std::array<PickRow, 8> kPickRows = {{
    {"!|1U5U1TC4281D00<>", "<>1`M"},
    {"!|1U5U2DC42S1E00<>", "<>2`m"},
    {"!|1U5U2XC43C1F00<>", "<>3`m"},
    {"!|1U5U3HC43W1G00<>", "<>4`m"},
    {"!|1U5U41C44G1H00<>", "<>5`m"},
    {"!|1U5U4LC4501I00<>", "<>6`m"},
    {"!|1U5U55C45K1J00<>", "<>7`m"},
    {"!|1U5U5PC4641K00<>", "<>8`m"},
}};

}  // namespace

std::optional<uint8_t> WaitCallerKey(Terminal& t) {
  // A waiting key is looked for before the connection, so one that arrived before a hang-up is
  // still returned. The connection test on every idle turn is what ends the wait once the caller
  // is gone.
  while (!KeyPressed(t)) {
    if (!CallerConnected(t)) return std::nullopt;
    IdleSlice(t);
  }
  return ReadKey(t);
}

std::string RipTextParameter(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Colour codes are tested before the escaping below, which would otherwise turn their
    // backslash into visible text. For example, "\lrA!" loses its three-character code and comes
    // out as "A\!".
    if (StartsWithColourCode(text.substr(i))) {
      if (UpperCase(text.substr(i, 3)) == "\\CR") out += ' ';
      i += 3;
      continue;
    }
    const char c = text[i++];
    if (c == '!' || c == '|' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      // The cast matters where char is signed: bytes from 0x80 up would be negative there, compare
      // below 0x20 and turn into blanks.
      out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
  return out;
}

void ShowRipLine(Terminal& t, std::string_view head, std::string_view text, std::string_view tail) {
  // The head goes the way of the kit's fixed lines; the text and the tail
  // straight to the caller, where no backslash is taken for a colour code.
  ShowText(t, head);
  ServiceOutput(t, RipTextParameter(text));
  ServiceOutput(t, tail);
  ServiceOutput(t, "\r\n");
}

std::optional<bool> RipYesNo(Terminal& t, std::string_view question) {
  // The |1C command copies the screen area under the dialog, and the |1P at the end puts it back
  // at the same corner, 321S.
  ShowText(t, "!|1K|1C321SEG480|1B00000200LC030F000F080700000F07000000|Y00000100\\cr");
  ShowText(t, "!|1U3H26E43U0000<><>|1B0000020PI8030E000F080100000F07000000\\cr");
  ShowRipLine(t, "!|1U3J27E12U0000<>", question, "<>");
  ShowText(t, "!|1B0000020QAQ030F000F080300020D07000000|1U3M328Q3M2H00<>Yes<>y\\cr");
  ShowText(t, "!|1U8V32DZ3M2600<>No<>n|#|#|#\\cr");
  std::optional<bool> answer;
  for (;;) {
    std::optional<uint8_t> key = WaitCallerKey(t);
    if (!key) break;  // the caller is gone: no answer
    // Only the lower-case letters sent by the two buttons count; other keys are ignored and the
    // wait goes on.
    if (*key == 'y' || *key == 'n') {
      answer = *key == 'y';
      break;
    }
  }
  ShowText(t, "!|1P321S000\\cr");
  return answer;
}

void RipClearPicker(Terminal& t) { SendLines(t, {"\x01|1K|S0107|B5P1OC86V"}); }

void RipOpenPanel(Terminal& t, RipState& s, int kind) {
  // The position is taken before any output, because LineEnd and the panel text can move the
  // cursor. Row 24 is kept as it is, while row 25 and beyond are stored as 28. A kind without a
  // case still updates the saved position but draws nothing.
  s.savedColumn = t.console.WhereX();
  int row = t.console.WhereY();
  s.savedRow = row > 24 ? 28 : row;
  switch (kind) {
    case 1:
      if (s.savedColumn > 1) t.console.LineEnd();
      ShowText(t, "!|1C5H1ECG730\\cr");
      ShowText(t,
               "!|1K|1B00000200LC030F000F080700000F07000000|Y00000100|1U5M1JCC6Y0000<><>\\cr");
      break;
    case 2:
      ShowText(t, "!|1C0000HP5L0\\cr");
      ShowText(t,
               "!|1K|1B00000200LC030F000F080700000F07000000|W00|Y00000100|1U0A05HI5F0000<><>\\cr");
      ShowText(t, "!|1B0000020PHS030F000F080000000F07000000|1U500EH8560000<><>\\cr");
      ShowText(t, "!|1B0000020QB6030F000F080300020E07000000\\cr");
      ShowText(t, "!|Y03000100|1U0K4L4H542500<>More<>`m|w0N02240M10\\cr");
      break;
    case 3:
      ShowText(t,
               "!|1K|1C0000HP5L0|1B00000200LC030F000F080700000F07000000|Y00000100\\cr");
      ShowText(t,
               "!|1U0A05HI5F0000<><>|1B0000020PHS030F000F080000000F07000000|1U0K0EH8460000<><>\\cr");
      ShowText(t, "!|1B0000020QB6030F000F080300020E07000000|Y03000100\\cr");
      ShowText(t, "!|1U6O4LAL542500<>More<>`m|w0302240H10|#|#|#\\cr");
      break;
    default:
      break;
  }
}

void RipClosePanel(Terminal& t, RipState& s, int kind) {
  switch (kind) {
    case 1:
      ShowText(t, "!|1K|1P5H1E000\\cr");
      break;
    // Kind 3 first offers a Continue button and waits, then shares the restoring line of kind 2.
    // The result of the wait is not needed: if the caller is gone, closing simply proceeds.
    case 3:
      ShowText(t, "!|1K|1U6O4LAL541V00<>Continue<>`m\\cr");
      WaitCallerKey(t);
      [[fallthrough]];
    case 2:
      // RIPscrip's |g takes two-digit base-36 numbers, so a saved row of 28 has to be sent as 0S.
      ShowText(t, "!|1K|1P0000000|w0302240U10|g00" + MegaNum2(s.savedRow) + "\\cr");
      break;
    default:
      break;
  }
}

void RipPickButton(Terminal& t, std::string_view label, int n) {
  // Numbers outside 1 to 8 have no row in the table and send nothing.
  if (n < 1 || n > static_cast<int>(kPickRows.size())) return;
  const PickRow& row = kPickRows[static_cast<size_t>(n - 1)];
  // The label is padded before ShowRipLine escapes it, so backslashes added by the escaping do not
  // use up the 24 columns. Button 3 starts with "3. " and ends with "<>3`m".
  ShowRipLine(t, std::string(row.prefix) + std::to_string(n) + ". ", PadRight(label, 24, ' '),
              row.suffix);
}

// A RIPscrip button style applies to buttons defined after it, so this has to be sent before them.
// Other kinds leave the current style alone.
void RipButtonStyle(Terminal& t, int kind) {
  if (kind == 1) ShowText(t, "!|1B00000201EQ030F000F080700020D07000000\\cr");
  if (kind == 2) ShowText(t, "!|1B0000020QB6030F000F080300020E07000000\\cr");
}

void RipNavButton(Terminal& t, std::string_view word) {
  if (word == "previous") ShowText(t, "!|1U5U6E7S6Q2800<>Previous<>p`m\\cr");
  if (word == "next") ShowText(t, "!|1U826EA06Q2600<>Next<>n`m\\cr");
  // Quit also carries |#, the RIPscrip end-of-scene mark, so it belongs after the other navigation
  // buttons.
  if (word == "quit") ShowText(t, "!|1UAA6EC36Q2900<>Quit<>q`m|#|#|#\\cr");
}

void RipMainBar(Terminal& t, std::string_view screenName) {
  if (UpperCase(screenName) != "MAIN") return;
  SendLines(t, {
                   "\f",
                   "!|1K|*|a0B0V|Y000001LD|1B00000200LC030F000B030700000F07000000",
                   "!|1U0A08HI740000<><>|1B00000200LC020F000B030700000F07000000|1U067EHM820000<><>",
                   "!|1U068CHM900000<><>|1B00000200LC020F00080F0000000F07000000|1U0K0FH86X0000<><>",
                   "!|w0302240U00|1B00000201EQ020F00080F0300000F07000000",
                   "!|1U0F7K1Y7W0000<>Help<>/hlp`m|1U287K3M7W0000<>Time<>/tim`m",
                   "!|1U3W7K6Y7W0000<>Who's Online<>/who`m|1U787KAK7W0000<>Users/Channels<>/lst`m",
                   "!|1UAU7KD17W0000<>Whisper<>/whi`m|1UDB7KHB7W0000<>Change Channels<>/chn`m",
                   "!|1U0F8I3C8U0000<>Page a User<>/pag`m|1UED8IFU8U0000<>Games<>/gam`m",
                   "!|1U3M8I6O8U0000<>Action Words<>/act`m|1U6Y8I918U0000<>Registry<>/reg`m",
                   "!|1U9B8IAZ8U0000<>Ignore<>/ign`m|1UB98IE38U0000<>Private Chat<>/cht`m",
                   "!|1UG48IHB8U0000<>Quit<>/exi`m|#|#|#",
               });
}

// Panels and dialogs send |1K, which removes the terminal's mouse fields, including those of the
// main bar. This defines the bar's click areas and their commands again without redrawing the
// buttons. It clears the old fields first so that none are left over from a panel.
void RipMainBarFields(Terminal& t) {
  SendLines(t, {
                   "\x01|1K",
                   "!|1M000E7J1Y7W1000000/hlp`m|1M01277J3M7W1000000/tim`m|1M023V7J6Y7X1000000/who`m",
                   "!|1M03777JAK7W1000000/lst`m|1M04AS7JD27W1000000/whi`m|1M05D97JHB7X1000000/chn`m",
                   "!|1M060D8H3B8U1000000/pag`m|1M073K8H6P8U1000000/act`m|1M086X8H918U1000000/reg`m",
                   "!|1M09998HAZ8U1000000/ign`m|1M0AB88HE38U1000000/cht`m|1M0BEC8HFV8U1000000/gam`m",
                   "!|1M0CG28HHB8U1000000/exi`m|#|#|#",
               });
}

}  // namespace ziq
