// The keys a prompt of the host (the name, a password) has no use for: the
// LF or NUL that follows a CR is the same Enter (telnet sends CR LF or CR
// NUL), and the escape sequences of cursor and function keys are dropped
// whole. What is left goes to the prompt one byte at a time.
#pragma once

namespace ziq {

class PromptKeys {
 public:
  // Whether key is the LF or NUL of an Enter whose CR came just before.
  bool RestOfEnter(unsigned char key) {
    const bool rest = afterCr_ && (key == '\n' || key == 0);
    afterCr_ = key == '\r';
    return rest;
  }
  // Whether key is an ESC or belongs to the sequence it starts.
  bool InSequence(unsigned char key) {
    if (escape_ == 1) {
      escape_ = (key == '[' || key == 'O') ? 2 : 0;
    } else if (escape_ == 2) {
      if (key >= 0x40 && key <= 0x7E) escape_ = 0;
    } else if (key == 27) {
      escape_ = 1;
    } else {
      return false;
    }
    return true;
  }
  // Whether an escape sequence has begun and not ended yet.
  bool Sequence() const { return escape_ != 0; }

 private:
  bool afterCr_ = false;
  int escape_ = 0;  // 1 after ESC, 2 inside a sequence
};

}  // namespace ziq
