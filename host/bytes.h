// Little-endian fields and short strings (a length byte, then up to N
// characters) inside fixed byte records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ziq {

uint16_t Get16(const uint8_t* p);
int16_t GetSigned16(const uint8_t* p);
uint32_t Get32(const uint8_t* p);
void Put16(uint8_t* p, uint16_t v);
void Put32(uint8_t* p, uint32_t v);
// Reads a short string of capacity N at p: never more than N characters,
// whatever the length byte says.
std::string GetShortString(const uint8_t* p, size_t capacity);
// Writes text cut to capacity; the bytes after the text are left as they were.
void PutShortString(uint8_t* p, size_t capacity, std::string_view text);

}  // namespace ziq
