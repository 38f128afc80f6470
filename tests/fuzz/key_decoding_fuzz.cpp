// The caller's bytes as keys, from a CP437 and from a UTF-8 terminal: the
// input is cut into reads at each 0xFF byte, and the byte after it says how
// many milliseconds pass before the next read.
#include "terminal/keys.h"
#include "tests/fuzz/support/fuzz_target.h"

namespace {

void Decode(std::string_view input, ziq::Charset charset) {
  ziq::KeyDecoder keys;
  keys.SetCharset(charset);
  int64_t now = 0;
  size_t start = 0;
  while (start <= input.size()) {
    size_t cut = input.find('\xFF', start);
    std::string_view read = input.substr(start, cut == std::string_view::npos ? cut : cut - start);
    keys.Feed(read, now);
    while (keys.HasKey()) keys.PopKey();
    if (cut == std::string_view::npos || cut + 1 >= input.size()) break;
    now += static_cast<unsigned char>(input[cut + 1]);
    keys.PendingTimeout(now);
    keys.Tick(now);
    while (keys.HasKey()) keys.PopKey();
    start = cut + 2;
  }
  keys.Tick(now + 1000);
  while (keys.HasKey()) keys.PopKey();
}

}  // namespace

ZIQ_FUZZ_TARGET(key_decoding) {
  Decode(input, ziq::Charset::Cp437);
  Decode(input, ziq::Charset::Utf8);
}
