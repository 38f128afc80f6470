/*
 * Turns fields of raw byte records into numbers and strings and back, one byte at a time, so
 * neither the machine's byte order nor the alignment of the pointer matters.
 */
#include "host/bytes.h"

#include <algorithm>

namespace ziq {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The cast keeps the bit pattern: bytes FE FF give 0xFFFE, which is -2.
int16_t GetSigned16(const uint8_t* p) { return static_cast<int16_t>(Get16(p)); }

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

std::string GetShortString(const uint8_t* p, size_t capacity) {
  size_t length = std::min<size_t>(p[0], capacity);
  return std::string(p + 1, p + 1 + length);
}

// Capacity may be 255 at most, as the length must fit the single byte in front.
void PutShortString(uint8_t* p, size_t capacity, std::string_view text) {
  size_t length = std::min(text.size(), capacity);
  p[0] = static_cast<uint8_t>(length);
  std::copy_n(text.begin(), length, p + 1);
}

}  // namespace ziq
