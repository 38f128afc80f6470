// The password keeper as the host uses it: questions over its socket,
// answers taken from a poll loop, several open at once.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "hosting/accounts.h"
#include "hosting/password_keeper.h"

namespace ziq {
namespace {

using Answer = PasswordKeeper::Answer;
using Question = PasswordKeeper::Question;

class PasswordKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zqkXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    std::string error;
    ASSERT_TRUE(keeper_.Start(dir_, error)) << error;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Polls until every id asked has its answer.
  std::map<uint32_t, PasswordKeeper::Reply> Answers(const std::vector<uint32_t>& ids) {
    std::map<uint32_t, PasswordKeeper::Reply> got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.size() < ids.size() && std::chrono::steady_clock::now() < deadline) {
      pollfd entry = keeper_.PollEntry();
      poll(&entry, 1, 100);
      for (auto& r : keeper_.Service(entry)) got[r.id] = r;
    }
    return got;
  }
  Answer AnswerTo(Question q, const std::string& name, const std::string& password = "") {
    uint32_t id = keeper_.Ask(q, name, password);
    auto got = Answers({id});
    return got.count(id) ? got[id].answer : Answer::Unavailable;
  }

  std::string dir_;
  PasswordKeeper keeper_;
};

TEST_F(PasswordKeeperTest, ANewNameIsChosenOnceAndItsPasswordCheckedWhateverTheCase) {
  EXPECT_EQ(AnswerTo(Question::Lookup, "J\x94RG"), Answer::New);
  EXPECT_EQ(AnswerTo(Question::Check, "J\x94RG", "whatever it is"), Answer::New);
  EXPECT_EQ(AnswerTo(Question::Choose, "J\x94RG", "s3cret pass"), Answer::Chosen);
  EXPECT_EQ(AnswerTo(Question::Lookup, "J\x99RG"), Answer::Known);
  EXPECT_EQ(AnswerTo(Question::Check, "J\x99RG", "s3cret pass"), Answer::Right);
  EXPECT_EQ(AnswerTo(Question::Check, "J\x94RG", "s3cret pas"), Answer::Wrong);
  EXPECT_EQ(AnswerTo(Question::Check, "J\x94RG", std::string(600, '\xff')), Answer::Wrong);
  EXPECT_EQ(AnswerTo(Question::Choose, "j\x94rg", "another one"), Answer::Taken);
  EXPECT_EQ(AnswerTo(Question::Check, "J\x94RG", "another one"), Answer::Wrong);

  // The sysop's reset, made while the keeper runs, counts at once.
  std::string error;
  ASSERT_EQ(RemoveAccount(dir_, "J\x94RG", error), AccountChange::Done);
  EXPECT_EQ(AnswerTo(Question::Lookup, "J\x94RG"), Answer::New);

  // The file holds the hash, never the password.
  std::ifstream in(AccountsPath(dir_));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

TEST_F(PasswordKeeperTest, QuestionsAskedTogetherAreAllAnsweredInTurn) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(keeper_.Ask(Question::Choose, "N" + std::to_string(i), "password" + std::to_string(i)));
  auto got = Answers(ids);
  ASSERT_EQ(got.size(), ids.size());
  for (uint32_t id : ids) EXPECT_EQ(got[id].answer, Answer::Chosen);
  ids.clear();
  for (int i = 0; i < 6; ++i) ids.push_back(keeper_.Ask(Question::Check, "N" + std::to_string(i), "password" + std::to_string(5 - i)));
  got = Answers(ids);
  ASSERT_EQ(got.size(), ids.size());
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(got[ids[i]].answer, i == 5 - i ? Answer::Right : Answer::Wrong) << i;
  }
}

TEST_F(PasswordKeeperTest, ARefusedFileOrAKeeperThatHasGoneAnswersUnavailable) {
  ASSERT_EQ(mkfifo(AccountsPath(dir_).c_str(), 0600), 0);
  uint32_t id = keeper_.Ask(Question::Lookup, "ALICE");
  auto got = Answers({id});
  ASSERT_EQ(got.count(id), 1u);
  EXPECT_EQ(got[id].answer, Answer::Unavailable);
  EXPECT_EQ(got[id].error, AccountsPath(dir_) + " is a FIFO, not a plain file");
  unlink(AccountsPath(dir_).c_str());

  kill(keeper_.Pid(), SIGKILL);
  id = keeper_.Ask(Question::Lookup, "ALICE");
  got = Answers({id});
  ASSERT_EQ(got.count(id), 1u);
  EXPECT_EQ(got[id].answer, Answer::Unavailable);
  EXPECT_EQ(got[id].error, "the password keeper has ended");
}

}  // namespace
}  // namespace ziq
