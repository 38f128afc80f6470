// The characters of the PC's code page 437 and their UTF-8 form.
#pragma once

#include <cstdint>
#include <string>

namespace ziq {

// How a terminal takes bytes: CP437 as they are, or UTF-8 both ways.
enum class Charset : uint8_t { Cp437, Utf8 };

// The Unicode character a PC screen shows for the byte (0 shows as a blank).
char32_t Cp437Unicode(uint8_t byte);
void AppendUtf8(std::string& out, char32_t c);
// The CP437 byte from 128 to 255 that shows the character; 0 when none does.
// Glyphs of the control codes are left out: typed, they would act as keys.
uint8_t Cp437Of(char32_t c);

}  // namespace ziq
