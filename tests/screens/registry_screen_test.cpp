#include "screens/registry_screen.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screens/registry.h"
#include "tests/screens/screens_fixture.h"

namespace ziq::test {
namespace {

constexpr std::string_view kPicture = "\x01|1I0I0E00010";

void WriteDatabase(const std::vector<RegistryRecord>& records) {
  RegistryHeader header = EmptyRegistryHeader();
  header.SetRecordCount(static_cast<uint16_t>(records.size()));
  std::string bytes(header.bytes.begin(), header.bytes.end());
  for (const RegistryRecord& r : records) bytes.append(r.bytes.begin(), r.bytes.end());
  WriteFile("REGISTRY.DAT", bytes);
}

std::vector<RegistryRecord> ReadDatabase() {
  const std::string bytes = ReadFile("REGISTRY.DAT");
  std::vector<RegistryRecord> records;
  for (size_t at = kRegistryRecordSize; at + kRegistryRecordSize <= bytes.size();
       at += kRegistryRecordSize) {
    RegistryRecord r;
    std::copy(bytes.begin() + static_cast<long>(at),
              bytes.begin() + static_cast<long>(at + kRegistryRecordSize), r.bytes.begin());
    records.push_back(r);
  }
  return records;
}

RegistryRecord WithAnswers(const std::string& name, int count, uint16_t icon = 0) {
  RegistryRecord r;
  r.SetName(name);
  r.SetIcon(icon);
  r.SetAnswerCount(static_cast<uint16_t>(count));
  for (int k = 1; k <= count; ++k) r.SetAnswer(static_cast<size_t>(k), "a" + std::to_string(k));
  return r;
}

class RegistryScreenTest : public ScreensTest {
 protected:
  // The picture names sent, in order.
  std::vector<std::string> PicturesSent() {
    term.console.Flush();
    std::vector<std::string> names;
    for (size_t p = caller.sent.find(kPicture); p != std::string::npos;
         p = caller.sent.find(kPicture, p + 1)) {
      size_t start = p + kPicture.size();
      names.push_back(caller.sent.substr(start, caller.sent.find(".ICN", start) - start));
    }
    return names;
  }
};

// A RIP caller steps through two pictures with n (1, 2, 1, 2); any other key
// shows the current one again; y keeps it. The view after saving shows it.
TEST_F(RegistryScreenTest, RipPictureChoiceCyclesAndIsSaved) {
  door.ripMode = true;
  WriteFile("ICONS.CFG", CrLfLines({"sun", "moon"}));
  WriteFile("REGISTRY.CFG", CrLfLines({"Name:"}));
  WriteDatabase({});
  Keys("nnnzy");
  Keys("Alice\r");
  Keys("\r");
  Keys(" ");  // Continue
  RegistryScreen(door, "ALICE", true);

  EXPECT_EQ(PicturesSent(),
            (std::vector<std::string>{"SUN", "MOON", "SUN", "MOON", "MOON", "MOON", "MOON"}));
  std::vector<RegistryRecord> records = ReadDatabase();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Icon(), 2);
  EXPECT_EQ(records[0].Answer(1), "Alice");
  EXPECT_EQ(SentCount("Use This Picture?"), 1u);
  EXPECT_EQ(SentCount("!|1K|Y00000100|c01|@0D41ALICE\r\n"), 1u);
  EXPECT_TRUE(caller.connected) << "waited for more keys than the screen needs";
}

TEST_F(RegistryScreenTest, RipWithoutPicturesAsksNoChoice) {
  door.ripMode = true;
  WriteFile("REGISTRY.CFG", CrLfLines({"Name:"}));
  WriteDatabase({});
  Keys("Alice\r\r ");
  RegistryScreen(door, "ALICE", true);
  EXPECT_EQ(SentCount("Use This Picture?"), 0u);
  ASSERT_EQ(ReadDatabase().size(), 1u);
  EXPECT_EQ(ReadDatabase()[0].Icon(), 0);
}

// The RIP view pauses after the seventh answer and again at Continue.
TEST_F(RegistryScreenTest, RipViewOfNineAnswersWaitsAfterTheSeventh) {
  door.ripMode = true;
  std::vector<std::string> questions;
  for (int k = 1; k <= 9; ++k) questions.push_back("Q" + std::to_string(k));
  WriteFile("REGISTRY.CFG", CrLfLines(questions));
  WriteDatabase({WithAnswers("BOB", 9)});
  Step([this] {
    EXPECT_NE(ScreenText().find("Q7 a7"), std::string::npos) << ScreenText();
    EXPECT_EQ(ScreenText().find("Q8"), std::string::npos) << ScreenText();
    return std::string("k");
  });
  Step([this] {
    EXPECT_NE(ScreenText().find("Q9 a9"), std::string::npos) << ScreenText();
    EXPECT_EQ(SentCount("<>Continue<>"), 1u);
    return std::string("\r");
  });
  RegistryScreen(door, "BOB", false);
  EXPECT_EQ(caller.nextStep, 2u);
  EXPECT_TRUE(caller.connected);
}

// The view's picture: the entry numbered by the record's icon; nothing for
// an icon outside 1..15; an empty entry gives an empty name.
TEST_F(RegistryScreenTest, RipViewPictureByIcon) {
  door.ripMode = true;
  WriteFile("ICONS.CFG", CrLfLines({"sun", "moon"}));
  WriteFile("REGISTRY.CFG", CrLfLines({"Name:"}));
  struct Case {
    uint16_t icon;
    std::vector<std::string> sent;
  } cases[] = {{2, {"MOON"}}, {1, {"SUN"}}, {3, {""}}, {0, {}}, {16, {}}};
  for (const Case& c : cases) {
    WriteDatabase({WithAnswers("BOB", 1, c.icon)});
    caller.sent.clear();
    caller.steps.clear();
    caller.nextStep = 0;
    Keys(" ");
    RegistryScreen(door, "BOB", false);
    EXPECT_EQ(PicturesSent(), c.sent) << "icon " << c.icon;
  }
}

// Blank lines are skipped while asking but count as question lines in the
// display, which pairs the answers with the lines in file order.
TEST_F(RegistryScreenTest, BlankQuestionLinesSkippedWhenAskingKeptWhenShowing) {
  WriteFile("REGISTRY.CFG", CrLfLines({"Name:", "   ", "Age:"}));
  WriteDatabase({});
  Step([this] {
    EXPECT_NE(ScreenText().find("Name:"), std::string::npos);
    return std::string("Al\r");
  });
  Step([this] {
    EXPECT_NE(ScreenText().find("\nAge:"), std::string::npos) << ScreenText();
    return std::string("42\r");
  });
  Keys("\r");
  RegistryScreen(door, "ALICE", true);
  std::vector<RegistryRecord> records = ReadDatabase();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].AnswerCount(), 2);
  EXPECT_EQ(records[0].Answer(2), "42");
  const std::string screen = ScreenText();
  const std::string shown = screen.substr(screen.find("ALICE's Registry"));
  EXPECT_NE(shown.find("Name: Al\n    42\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Age:"), std::string::npos) << shown;
}

// Answers never outgrow their field; a question longer than one is cut and
// still asked.
TEST_F(RegistryScreenTest, LongAnswersAndQuestionsAreCut) {
  WriteFile("REGISTRY.CFG", CrLfLines({"Name:", std::string(300, 'q')}));
  WriteDatabase({});
  Keys(std::string(300, 'a') + "\r");
  Keys("bcd\r");
  Keys("\r");
  RegistryScreen(door, "ALICE", true);
  std::vector<RegistryRecord> records = ReadDatabase();
  ASSERT_EQ(records.size(), 1u);
  // The editor takes one more than 250 minus the question's length.
  EXPECT_EQ(records[0].Answer(1), std::string(246, 'a'));
  EXPECT_LE(records[0].Answer(2).size(), RegistryRecord::kAnswerCap);
  EXPECT_EQ(records[0].AnswerCount(), 2);
}

// More than fifteen questions: the first fifteen are asked.
TEST_F(RegistryScreenTest, SixteenthQuestionIgnored) {
  std::vector<std::string> questions;
  for (int k = 1; k <= 17; ++k) questions.push_back("Q" + std::to_string(k));
  WriteFile("REGISTRY.CFG", CrLfLines(questions));
  WriteDatabase({});
  for (int k = 1; k <= 15; ++k) Keys("a" + std::to_string(k) + "\r");
  Keys("\r");
  RegistryScreen(door, "ALICE", true);
  std::vector<RegistryRecord> records = ReadDatabase();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].AnswerCount(), 15);
  EXPECT_EQ(records[0].Answer(15), "a15");
  EXPECT_TRUE(caller.connected);
}

TEST_F(RegistryScreenTest, HangUpBeforeTheSaveQuestionSavesNothing) {
  WriteFile("REGISTRY.CFG", CrLfLines({"Name:"}));
  WriteDatabase({});
  const std::string before = ReadFile("REGISTRY.DAT");
  Keys("Alice\r");  // then the caller is gone at the save question
  RegistryScreen(door, "ALICE", true);
  EXPECT_FALSE(caller.connected);
  EXPECT_EQ(ReadFile("REGISTRY.DAT"), before);
}

TEST_F(RegistryScreenTest, MissingFilesAreReported) {
  // No REGISTRY.DAT: the lookup and the open each say so when editing.
  WriteFile("REGISTRY.CFG", CrLfLines({"Name:"}));
  RegistryScreen(door, "ALICE", true);
  std::string screen = ScreenText();
  size_t first = screen.find("ERROR: Unable to access REGISTRY.DAT");
  ASSERT_NE(first, std::string::npos) << screen;
  EXPECT_NE(screen.find("ERROR: Unable to access REGISTRY.DAT", first + 1), std::string::npos);
  EXPECT_EQ(screen.find("Please answer"), std::string::npos);

  // Viewing without REGISTRY.DAT: the error and "doesn't have a registry".
  term.console.ClearScreen();
  RegistryScreen(door, "BOB", false);
  EXPECT_NE(ScreenText().find("---BOB doesn't have a registry---"), std::string::npos)
      << ScreenText();

  // No REGISTRY.CFG: that error alone.
  std::filesystem::remove("REGISTRY.CFG");
  WriteDatabase({WithAnswers("BOB", 1)});
  term.console.ClearScreen();
  RegistryScreen(door, "BOB", false);
  screen = ScreenText();
  EXPECT_NE(screen.find("ERROR: Unable to access REGISTRY.CFG"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Registry"), std::string::npos) << screen;
}

}  // namespace
}  // namespace ziq::test
