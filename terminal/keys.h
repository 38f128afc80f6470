// Turns the caller's bytes into PC keys: cursor and function keys become two
// bytes (0, scan code), a lone ESC is 27, telnet CR NUL and CR LF one Enter,
// a lone NUL the PC's Ctrl-@ (0, 3). A UTF-8 terminal's character is one key,
// its CP437 code, or '?' where it has none; a broken sequence is one '?'.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>

#include "terminal/glyphs.h"

namespace ziq {

class KeyDecoder {
 public:
  // escTimeoutMillis: how long an ESC waits for the rest of a sequence.
  explicit KeyDecoder(int escTimeoutMillis = 50);
  void SetCharset(Charset charset) { charset_ = charset; }
  // Feeds bytes read at time nowMillis (any monotonic millisecond count).
  void Feed(std::string_view bytes, int64_t nowMillis);
  // Releases a pending lone ESC (or an unfinished sequence) once it is older
  // than the timeout.
  void Tick(int64_t nowMillis);
  bool HasKey() const;
  uint8_t PopKey();
  // Milliseconds until a pending ESC must be released; -1 when none is pending.
  int PendingTimeout(int64_t nowMillis) const;
  // Another reader of the terminal (a child program) may have taken the CR of
  // a CR NUL or CR LF: the next NUL or LF is then the rest of that Enter.
  void ContinueAfterForeignEnter() { lastWasCr_ = true; }

 private:
  // False when the byte ends an escape sequence (or belongs to it).
  bool EndsSequence(uint8_t b);
  void TakeByte(uint8_t b, int64_t nowMillis);

  int escTimeout_;
  Charset charset_ = Charset::Cp437;
  std::deque<uint8_t> ready_;
  std::deque<uint8_t> pending_;
  int64_t pendingSince_ = 0;
  bool lastWasCr_ = false;
  Utf8Typing utf8_;
};

}  // namespace ziq
