// The RIPscrip screen kit: the fixed sequences of the main button bar, panels,
// pickers, navigation buttons and the yes/no dialog. Called only for RIP callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "conference/door.h"
#include "terminal/terminal.h"

namespace ziq {

// The caller's next key, giving up time slices while none is waiting; nullopt
// once the caller is gone (every wait for a key in the screens and commands).
std::optional<uint8_t> WaitCallerKey(Terminal& t);

// Text from outside the door (a caller's name, a label or picture name read
// from a file) as a RIPscrip text parameter, which the terminal shows and
// never runs: "!", "|" and "\" each get a backslash in front. A colour code,
// which a RIPscrip line cannot show, is left out; "\cr" and every control byte
// (a CR or LF would end the line there) become a blank.
std::string RipTextParameter(std::string_view text);
// One RIPscrip line holding text from outside: head (which starts with "!|"),
// the text as a text parameter, tail and CR LF.
void ShowRipLine(Terminal& t, std::string_view head, std::string_view text, std::string_view tail);

// True for y, false for n; nullopt when the caller is gone before answering.
std::optional<bool> RipYesNo(Terminal& t, std::string_view question);
void RipClearPicker(Terminal& t);
void RipOpenPanel(Terminal& t, RipState& s, int kind);
void RipClosePanel(Terminal& t, RipState& s, int kind);
void RipPickButton(Terminal& t, std::string_view label, int n);
void RipButtonStyle(Terminal& t, int kind);
void RipNavButton(Terminal& t, std::string_view word);
void RipMainBar(Terminal& t, std::string_view screenName);
void RipMainBarFields(Terminal& t);

}  // namespace ziq
