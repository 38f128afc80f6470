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

// Typed UTF-8 turned into CP437 characters byte by byte: one character for
// each character typed, a '?' for one that CP437 lacks, and one '?' for each
// broken or cut sequence (continuation bytes after a broken start belong to
// it), so no typing ever makes more than one character.
class Utf8Typing {
 public:
  // Takes the byte unless it is ASCII outside a character (false: it is the
  // caller's, as it is). A character the byte finishes or breaks off is
  // appended to made.
  bool Take(uint8_t b, std::string& made);

 private:
  void Finish(std::string& made);
  void Broken(std::string& made);

  char32_t value_ = 0;
  int length_ = 0;  // bytes of the character being collected
  int left_ = 0;    // its continuation bytes still to come
  bool broken_ = false;
};

}  // namespace ziq
