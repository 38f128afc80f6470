// The characters of the PC's code page 437 and their UTF-8 form.
#pragma once

#include <cstdint>
#include <string>

namespace ziq {

// The Unicode character a PC screen shows for the byte (0 shows as a blank).
char32_t Cp437Unicode(uint8_t byte);
void AppendUtf8(std::string& out, char32_t c);

}  // namespace ziq
