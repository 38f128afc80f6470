/*
 * Feeds bytes to a KeyDecoder, drains the keys it has queued and compares them with the expected
 * ones. Time is just the number passed to Feed, Tick and PendingTimeout, so timeouts are tested
 * without sleeping. The two tables run each input whole and then byte by byte, on a new decoder
 * each time, because a decoder remembers unfinished input between calls. The remaining tests cover
 * the default charset, the timeout and an Enter split across reads.
 */
#include "terminal/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace ziq {
namespace {

using namespace std::string_literals;

// Empties the queue, so a second call on the same decoder returns just the keys that came after
// the first.
std::string Keys(KeyDecoder& d) {
  std::string out;
  while (d.HasKey()) out += static_cast<char>(d.PopKey());
  return out;
}

// A function or cursor key arrives as two keys, a zero and then its scan code: Up is 0, 72. The
// zero is built by count because a plain literal would end at it.
std::string Scan(int code) { return std::string(1, '\0') + static_cast<char>(code); }

struct KeyCase {
  std::string bytes;
  std::string keys;
};

TEST(KeyDecoder, SequencesWholeAndSplitAcrossReads) {
  // An Enter absorbs one LF or NUL right after it, so "\r\0\0" gives the Enter and then, for the
  // second NUL, Scan(3). Unknown sequences vanish whole, as "\x1b[99~x" gives just x, and
  // modifiers are ignored, so "\x1b[1;5A" is still Up.
  const KeyCase cases[] = {
      {"\x1b[A", Scan(72)},      {"\x1b[B", Scan(80)},      {"\x1b[C", Scan(77)},
      {"\x1b[D", Scan(75)},      {"\x1bOA", Scan(72)},      {"\x1bOD", Scan(75)},
      {"\x1bOP", Scan(59)},      {"\x1bOS", Scan(62)},      {"\x1b[11~", Scan(59)},
      {"\x1b[15~", Scan(63)},    {"\x1b[17~", Scan(64)},    {"\x1b[21~", Scan(68)},
      {"\x1b[1~", Scan(71)},     {"\x1b[7~", Scan(71)},     {"\x1b[4~", Scan(79)},
      {"\x1b[8~", Scan(79)},     {"\x1b[2~", Scan(82)},     {"\x1b[3~", Scan(83)},
      {"\x1b[5~", Scan(73)},     {"\x1b[6~", Scan(81)},     {"\x1b[H", Scan(71)},
      {"\x1b[F", Scan(79)},      {"\x1b[1;5A", Scan(72)},   {"\x1b[1;2P", Scan(59)},
      {"\x1b[3;5~", Scan(83)},   {"\x1b[[A", Scan(59)},     {"\x1b[[E", Scan(63)},
      {"a\x1b[Ab", "a" + Scan(72) + "b"},
      {"\x1b[99~x", "x"},        {"\x1b[?1;2c", ""},        {"\x1b[Z", ""},
      {"\x1b[[Z", ""},           {"\x1bOz", ""},            {"\x1b[16~", ""},
      {"\r\n", "\r"},            {"\r\0"s, "\r"},           {"\r\0x"s, "\rx"},
      {"\r\r\n", "\r\r"},        {"\r\0\r\0"s, "\r\r"},
      {"a\nb", "a\nb"},          {"\x7f", "\b"},            {"\b", "\b"},
      {"\x1bx", "\x1bx"},        {"\x1b\x1b[A", "\x1b" + Scan(72)},
      {"\xe9\x80", "\xe9\x80"},  {"\x1b[1\r", "\r"},
      {std::string("\0", 1), Scan(3)},  {std::string("a\0\0", 3), "a" + Scan(3) + Scan(3)},
      {std::string("\r\0\0", 3), "\r" + Scan(3)},
  };
  for (const KeyCase& kc : cases) {
    SCOPED_TRACE(::testing::PrintToString(kc.bytes));
    KeyDecoder whole(50);
    whole.Feed(kc.bytes, 0);
    EXPECT_EQ(Keys(whole), kc.keys);
    KeyDecoder split(50);
    // Bytes arrive one time unit apart, and the longest input has seven, so the timeout of 50
    // cannot cut a sequence here.
    for (size_t i = 0; i < kc.bytes.size(); ++i) split.Feed(kc.bytes.substr(i, 1), static_cast<int64_t>(i));
    EXPECT_EQ(Keys(split), kc.keys);
  }
}

// A UTF-8 terminal's keys: one key per character, its CP437 code or '?';
// whatever is broken becomes one '?' and never more than one key.
TEST(KeyDecoder, Utf8CharactersAreOneCp437KeyEach) {
  // Some literals are split, as in "\xc3" "a", because a hex escape would otherwise take the
  // following a as another digit. A character cut short gives one '?' and the byte that cut it is
  // decoded afresh: "\xe2\x82\xc3\xa9" becomes '?' and then 0x82.
  const KeyCase cases[] = {
      {"Gr\xc3\xbc\xc3\x9f" "e caf\xc3\xa9 \xe2\x94\x80 \xe2\x82\xac", "Gr\x81\xe1" "e caf\x82 \xc4 ?"},
      {"\xc3\x87\xc2\xa0\xe2\x96\x91\xe2\x88\x9a", "\x80\xff\xb0\xfb"},  // Ç nbsp ░ √
      {"\xf0\x9f\x98\x80x", "?x"},            // no CP437 code
      {"\xe2\x98\xba\xe2\x99\xaa\xe2\x8c\x82", "???"},  // ☺ ♪ ⌂ would act as keys
      {"a\x80\x80\x80" "b", "a?b"},           // lone continuation bytes
      {"\xc0\x80\xc1\xbf", "??"},            // overlong forms
      {"\xc1\x81\xc1\x9c", "??"},            // overlong A and backslash
      {"\xe0\x80\x80\xf0\x80\x80\x80", "??"},
      {"\xed\xa0\x80\xf4\x90\x80\x80", "??"},  // a surrogate, beyond Unicode
      {"\xff\xfe" "a", "??a"},                   // bytes that start nothing
      {"\xf8\x88\x80\x80\x80" "a", "?a"},      // a five-byte form
      {"\xc3" "a", "?a"},                        // cut short by the next key
      {"\xe2\x82\x1b[A", "?" + Scan(72)},
      {"\xe2\x82\xc3\xa9", "?\x82"},
      {"\xc3\r\n", "?\r"},
      {"\r\xc3\xa9\n", "\r\x82\n"},          // the line feed is no longer the Enter's
      {"\xc3\xa9\x1b[D\x1bOP\x7f", "\x82" + Scan(75) + Scan(59) + "\b"},
  };
  for (const KeyCase& kc : cases) {
    SCOPED_TRACE(::testing::PrintToString(kc.bytes));
    KeyDecoder whole(50);
    whole.SetCharset(Charset::Utf8);
    whole.Feed(kc.bytes, 0);
    EXPECT_EQ(Keys(whole), kc.keys);
    KeyDecoder split(50);
    split.SetCharset(Charset::Utf8);
    for (size_t i = 0; i < kc.bytes.size(); ++i) {
      split.Feed(kc.bytes.substr(i, 1), static_cast<int64_t>(i));
      // A tick between the bytes of a character must not flush the part already received.
      split.Tick(static_cast<int64_t>(i));
    }
    EXPECT_EQ(Keys(split), kc.keys);
  }
}

TEST(KeyDecoder, Cp437BytesAreKeysAsTheyAre) {
  // Without SetCharset the bytes 0xc3 0xa9 stay two keys, where a UTF-8 decoder would give the
  // single key 0x82.
  KeyDecoder d;
  d.Feed("\x81\xe1\xc3\xa9\x80", 0);
  EXPECT_EQ(Keys(d), "\x81\xe1\xc3\xa9\x80");
}

TEST(KeyDecoder, LoneEscapeAfterTheTimeout) {
  KeyDecoder d(50);
  d.Feed("\x1b", 1000);
  EXPECT_FALSE(d.HasKey());
  // The Escape is held from 1000 because it may start a sequence; at 1010, 40 of its 50 units are
  // left. The limit is inclusive, so the tick at 1050 releases it.
  EXPECT_EQ(d.PendingTimeout(1010), 40);
  d.Tick(1049);
  EXPECT_FALSE(d.HasKey());
  d.Tick(1050);
  EXPECT_EQ(Keys(d), "\x1b");
  EXPECT_EQ(d.PendingTimeout(1050), -1);
}

TEST(KeyDecoder, UnfinishedSequenceIsDroppedAfterTheTimeout) {
  KeyDecoder d(50);
  d.Feed("\x1b[1;", 0);
  d.Tick(100);
  EXPECT_EQ(Keys(d), "");
  // Had the unfinished sequence survived, this A would have completed it as a cursor key instead
  // of being a plain letter.
  d.Feed("A", 101);
  EXPECT_EQ(Keys(d), "A");
}

TEST(KeyDecoder, EnterSplitFromItsLineFeed) {
  KeyDecoder d;
  d.Feed("\r", 0);
  EXPECT_EQ(Keys(d), "\r");
  // The Enter has already been taken from the queue, yet this line feed still belongs to it and
  // gives no key.
  d.Feed("\n", 1);
  d.Feed("\n", 2);  // a second line feed is a key of its own
  EXPECT_EQ(Keys(d), "\n");
}

}  // namespace
}  // namespace ziq
