// The name prompt and the name rules shared by every way a name comes in.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "hosting/caller_name.h"
#include "hosting/name_prompt.h"
#include "terminal/glyphs.h"

namespace ziq {
namespace {

struct Typed {
  std::string keys;
  std::optional<std::string> name;  // what the prompt hands over
  std::string echo;
};

TEST(NamePrompt, KeysGiveANameOrAClearRefusal) {
  const Typed cases[] = {
      {"dave\r", "DAVE", "dave\r\n"},
      {"  Dave  \n", "DAVE", "  Dave  \r\n"},
      {"Xy\x7f\x08" "Ev\x1b[A\x01\r", "EV", "Xy\b \b\b \bEv\r\n"},
      {"    \r", std::nullopt, "    \r\nYour name: "},
      {"  \r\n\r\n", std::nullopt, "  \r\nYour name: \r\nYour name: "},
      {"\x01\x02\x03\r", std::nullopt, "\r\nYour name: "},
      {"X\\crALICE\r", std::nullopt,
       "X\\crALICE\r\nThat name holds a backslash, which would start a colour code. Another name, "
       "please.\r\nYour name: "},
      {"caf\x82\r", "CAF\x82", "caf\x82\r\n"},  // a CP437 terminal's e acute
      {" !|*wipe\r", std::nullopt,
       " !|*wipe\r\nThat name starts with \"!|\", which RIPscrip terminals take for commands. "
       "Another name, please.\r\nYour name: "},
      {"half a name", std::nullopt, "half a name"},
  };
  for (const Typed& c : cases) {
    NamePrompt prompt;
    std::string keys = c.keys, echo;
    EXPECT_EQ(prompt.Take(keys, echo), c.name) << c.keys;
    EXPECT_EQ(echo, c.echo) << c.keys;
  }
}

TEST(NamePrompt, ARunOfRefusedKeysRingsOnceAndTypeAheadStaysForTheDoor) {
  NamePrompt prompt;
  std::string keys = std::string(25, 'a') + std::string(100000, 'b'), echo;
  EXPECT_EQ(prompt.Take(keys, echo), std::nullopt);
  EXPECT_EQ(std::count(echo.begin(), echo.end(), '\a'), 1);
  EXPECT_EQ(echo.size(), 26u);
  keys = "\b" + std::string(50, 'c') + "\r\n/who\r";
  echo.clear();
  EXPECT_EQ(prompt.Take(keys, echo), std::string(24, 'A') + "C");
  EXPECT_EQ(std::count(echo.begin(), echo.end(), '\a'), 1);  // a new run after the rub-out
  EXPECT_EQ(keys, "\n/who\r");
  EXPECT_TRUE(prompt.EndedWithCr());
}

TEST(NamePrompt, ARefusalByTheOwnerStartsTheNameAgain) {
  NamePrompt prompt;
  std::string keys = "dave\r", echo;
  ASSERT_EQ(prompt.Take(keys, echo), "DAVE");
  echo.clear();
  prompt.Refuse("DAVE is already here. Another name, please.", echo);
  EXPECT_EQ(echo, "DAVE is already here. Another name, please.\r\nYour name: ");
  keys = "eve\r";
  EXPECT_EQ(prompt.Take(keys, echo), "EVE");
}

// A caller whose door speaks UTF-8 types UTF-8 at the prompt too: the name
// is kept in CP437, one character per character typed.
TEST(NamePrompt, Utf8TypingGivesACp437NameOneCharacterPerCharacter) {
  const Typed cases[] = {
      {"j\xc3\xbcrgen\r", "J\x81RGEN", "j\xc3\xbcrgen\r\n"},
      {"\xc3\x87" "a\xc2\xa0\xe2\x96\x91\r", "\x80" "A\xff\xb0", "\xc3\x87" "a\xc2\xa0\xe2\x96\x91\r\n"},  // CP437 128, 255, 176
      {"a\xc1\x81\xc1\x9c" "b\r", "AB", "a\ab\r\n"},   // overlong A and backslash: one bell
      {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x94\x80\r", "GR\x81\xe1" "E \xc4", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x94\x80\r\n"},
      {"j\xc3\xbc\x7f\r", "J", "j\xc3\xbc\b \b\r\n"},
      {"a\xe2\x82\xac" "b\r", "AB", "a\ab\r\n"},          // the euro sign: no CP437 character
      {"a\xc3(b\r", "A(B", "a\a(b\r\n"},                   // a cut sequence
      {"a\x80\x80\x80" "b\r", "AB", "a\ab\r\n"},          // lone continuation bytes
      {"a\xc0\xaf" "b\r", "AB", "a\ab\r\n"},              // an overlong slash
      {"\xc3\xbc\x1b[D\r", "\x81", "\xc3\xbc\r\n"},      // a cursor key after it
  };
  for (const Typed& c : cases) {
    NamePrompt prompt(Charset::Utf8);
    std::string keys = c.keys, echo;
    EXPECT_EQ(prompt.Take(keys, echo), c.name) << c.keys;
    EXPECT_EQ(echo, c.echo) << c.keys;
  }
  NamePrompt prompt(Charset::Utf8);
  std::string keys, echo;
  for (int i = 0; i < 30; ++i) keys += "\xc3\xbc";
  keys += "\r";
  EXPECT_EQ(prompt.Take(keys, echo), std::string(25, '\x81'));
  echo.clear();
  prompt.Refuse("J\x81RGEN is already here.", echo);
  EXPECT_EQ(echo, "J\xc3\xbcRGEN is already here.\r\nYour name: ");
}

TEST(CallerName, RulesForEveryWayANameComesIn) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"ALICE", std::nullopt},
      {std::string(25, 'A'), std::nullopt},
      {"J\xd6RG", std::nullopt},  // a CP437 letter from a BBS's user file
      {"", "is empty"},
      {std::string(26, 'A'), "is longer than 25 characters"},
      {"A\tB", "holds control characters"},
      {"A\x7f", "holds control characters"},
      {"X\\CRALICE", "holds a backslash, which would start a colour code"},
      {"AC\\DC", "holds a backslash, which would start a colour code"},
      {"!|*WIPE", "starts with \"!|\", which RIPscrip terminals take for commands"},
      {"  !|1K", "starts with \"!|\", which RIPscrip terminals take for commands"},
      {"!", std::nullopt},
      {"!!|", std::nullopt},
      {"A !|*", std::nullopt},  // inside: the door shows it as text wherever it stands
      {"HI!|", std::nullopt},
  };
  for (const auto& [name, fault] : cases) EXPECT_EQ(CallerNameFault(name), fault) << name;
  EXPECT_EQ(TidyCallerName("  mixed Case  "), "MIXED CASE");
}

// One caller per name whatever the case: a to z and the eight CP437 letters
// that have both cases, found here by their Unicode characters so that a
// wrong byte in the host's table shows.
TEST(CallerName, NamesThatDifferOnlyInCaseAreOneName) {
  const std::pair<char32_t, char32_t> pairs[] = {
      {U'ç', U'Ç'}, {U'ü', U'Ü'}, {U'é', U'É'}, {U'ä', U'Ä'},
      {U'å', U'Å'}, {U'æ', U'Æ'}, {U'ö', U'Ö'}, {U'ñ', U'Ñ'},
  };
  std::string partner(256, '\0');
  for (int c = 'a'; c <= 'z'; ++c) {
    partner[c] = static_cast<char>(c - 'a' + 'A');
    partner[c - 'a' + 'A'] = static_cast<char>(c);
  }
  for (auto [small, capital] : pairs) {
    uint8_t s = Cp437Of(small), c = Cp437Of(capital);
    ASSERT_NE(s, 0);
    ASSERT_NE(c, 0);
    partner[s] = static_cast<char>(c);
    partner[c] = static_cast<char>(s);
  }
  for (int a = 1; a < 256; ++a) {
    for (int b = 1; b < 256; ++b) {
      const bool same = a == b || static_cast<unsigned char>(partner[a]) == b;
      EXPECT_EQ(SameCallerName(std::string(1, char(a)), std::string(1, char(b))), same)
          << std::hex << a << " " << b;
    }
  }
  // "josé ñandú" as a name prompt keeps it, beside "José Ñandú".
  EXPECT_TRUE(SameCallerName("JOS\x82 \xA4" "AND\xA3", "JOS\x90 \xA5" "AND\xA3"));
  EXPECT_FALSE(SameCallerName("JOS\x82", "JOSE"));
  EXPECT_FALSE(SameCallerName("ANNA", "ANN"));
  EXPECT_EQ(FoldedCallerName("j\x81rgen \x91"), "J\x9aRGEN \x92");
}

}  // namespace
}  // namespace ziq
