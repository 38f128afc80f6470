// Colour-coded text from anywhere (callers' lines, files, names): the first
// two bytes choose the width and the background reset, the rest is the text.
#include "terminal/colour_output.h"
#include "tests/fuzz/support/fuzz_door.h"
#include "tests/fuzz/support/fuzz_target.h"

ZIQ_FUZZ_TARGET(show_coded) {
  OfferSeed("show_coded", "\x50\x01\\lcALICE\\gy:\\cy hello \\RDthere\\cr\\\\x");
  if (input.size() < 2) return;
  const auto width = static_cast<int16_t>(static_cast<signed char>(input[0]));
  const bool reset = (input[1] & 1) != 0;
  const std::string_view text = input.substr(2);
  RunTerminal("", [&](Terminal& t) {
    ShowCoded(t, text, width, reset);
    ShowText(t, text);
    ShowTextWrap(t, text, width);
    ShowTextKeep(t, text);
  });
}
