// Eight callers on one channel, each sending 200 lines while all are present:
// every receiver's screen shows every other caller's lines once, whole.
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "tests/stress/stress_support.h"

namespace ziq::test {
namespace {

constexpr int kCallers = 8;
constexpr int kLines = 200;
// Has to divide kLines evenly, here into 20 rounds: the sending loop always types a full round, so
// a remainder would send lines past kLines.
constexpr int kLinesPerRound = 10;

std::string Payload(int node, int i) {
  return "s" + std::to_string(node) + "-" + std::to_string(i) + " the quick brown fox " +
         std::to_string(node * 1000 + i);
}

TEST(BroadcastStress, EightCallersTwoHundredLinesEach) {
  TestBbs bbs(UserArgs(kCallers));
  std::vector<std::unique_ptr<DoorProcess>> doors;
  for (int n = 1; n <= kCallers; ++n) {
    doors.push_back(std::make_unique<DoorProcess>(bbs, n));
    ASSERT_TRUE(doors.back()->WaitFor("here with you.")) << n;
  }
  // Everyone present: the first caller has seen the other seven arrive.
  ASSERT_TRUE(doors[0]->WaitForCount(" just joined this channel!", kCallers - 1, 30000));
  for (auto& d : doors) d->WaitForCount("Just enter", 1);

  for (int start = 0; start < kLines; start += kLinesPerRound) {
    // Every caller types ten lines before anyone gets the next ten, so the senders overlap instead
    // of running one after another.
    for (int n = 1; n <= kCallers; ++n) {
      std::string keys;
      for (int i = start; i < start + kLinesPerRound; ++i) keys += Payload(n, i) + "\r";
      doors[n - 1]->Type(keys);
    }
    PumpAll(doors, 200);
  }
  // Each sender sees one "Message Sent" per line.
  for (int n = 1; n <= kCallers; ++n) {
    EXPECT_TRUE(doors[n - 1]->WaitForCount("Message Sent", kLines, 60000)) << n;
  }

  const std::regex line(R"(([A-Z]+): (s(\d+)-(\d+) .*)$)");
  for (int receiver = 1; receiver <= kCallers; ++receiver) {
    DoorProcess& door = *doors[receiver - 1];
    // Counts each distinct "NAME: payload" text over all rows seen so far. It starts from an empty
    // map on each call; adding to the old one would make every retry look like duplicates.
    auto complete = [&] {
      std::map<std::string, int> seen;
      for (const std::string& row : SeenLines(door)) {
        std::smatch m;
        if (std::regex_search(row, m, line)) ++seen[m[1].str() + ": " + m[2].str()];
      }
      return seen;
    };
    std::map<std::string, int> seen = complete();
    // Late lines get up to 100 more rounds to arrive. The wait ends early at 7 * 200 = 1400
    // distinct texts.
    for (int tries = 0; tries < 100 && seen.size() < (kCallers - 1) * kLines; ++tries) {
      door.Pump(100);
      seen = complete();
    }
    int missing = 0, duplicated = 0, garbled = 0;
    for (int n = 1; n <= kCallers; ++n) {
      if (n == receiver) continue;
      for (int i = 0; i < kLines; ++i) {
        auto it = seen.find(NameOf(n) + ": " + Payload(n, i));
        if (it == seen.end()) {
          ++missing;
        } else if (it->second > 1) {
          ++duplicated;
        }
      }
    }
    // The lookups above cannot see unexpected texts, so each one shown is checked against itself:
    // the name must belong to the node, and the last number must be node * 1000 + line.
    for (const auto& [text, count] : seen) {
      std::smatch m;
      const std::regex whole(R"(([A-Z]+): s(\d+)-(\d+) the quick brown fox (\d+))");
      if (!std::regex_match(text, m, whole) || NameOf(std::stoi(m[2].str())) != m[1].str() ||
          std::stoi(m[4].str()) != std::stoi(m[2].str()) * 1000 + std::stoi(m[3].str())) {
        ++garbled;
        ADD_FAILURE() << "receiver " << receiver << " shows a garbled line: " << text;
      }
    }
    EXPECT_EQ(missing, 0) << "receiver " << receiver;
    EXPECT_EQ(duplicated, 0) << "receiver " << receiver;
    EXPECT_EQ(garbled, 0) << "receiver " << receiver;
    // Also catches well-formed texts that the other counts pass over, such as the receiver's own
    // lines or a line number of 200 or more.
    EXPECT_EQ(seen.size(), static_cast<size_t>((kCallers - 1) * kLines)) << "receiver " << receiver;
  }
}

}  // namespace
}  // namespace ziq::test
