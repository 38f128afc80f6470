// The password steps of the seat path, driven as the host drives them:
// typing, the keeper's answers, and time.
#include <gtest/gtest.h>

#include <string>

#include "hosting/caller_login.h"

namespace ziq {
namespace {

using Answer = PasswordKeeper::Answer;
using Outcome = CallerLogin::Outcome;
using Question = PasswordKeeper::Question;
using Clock = CallerLogin::Clock;

// One login with what it has shown so far.
struct Script {
  // Stands in for the host: it passes keys in, hands over the keeper's answers and moves the
  // clock, and it collects in shown what the caller would see.
  explicit Script(Charset charset = Charset::Cp437) : login(charset) {}

  // Types keys; returns the question that typing sent, as "Check:password".
  std::string Type(std::string keys) {
    login.Take(keys, shown);
    return Asked();
  }
  std::string Asked() {
    // Taking the request also removes it, so each question is reported once and an empty string
    // means that none was sent.
    std::optional<CallerLogin::Request> r = login.TakeRequest();
    if (!r) return "";
    // Indexed by the number of the question, so the names must stay in the order of the Question
    // values.
    const char* kinds[] = {"Lookup", "Check", "Choose"};
    return std::string(kinds[static_cast<int>(r->question)]) + ":" + r->password;
  }
  void Answer(PasswordKeeper::Answer answer) { login.Answered(answer, now, shown); }
  // Lets the pause run out; false when there was none to wait for.
  bool WaitPause(int seconds) {
    // Compared before the clock moves, so a pause of any other length fails here. No real time
    // passes.
    if (!login.PauseUntil() || *login.PauseUntil() != now + std::chrono::seconds(seconds)) return false;
    now += std::chrono::seconds(seconds);
    login.PauseOver(shown);
    return true;
  }
  std::string Shown() {
    std::string s = std::move(shown);
    // A string that was moved from has no promised contents, so it is cleared before new output is
    // collected in it.
    shown.clear();
    return s;
  }

  CallerLogin login;
  std::string shown;
  // Moved only by WaitPause, so each pause is measured from a known time.
  Clock::time_point now{};
};

TEST(CallerLogin, ThreeWrongPasswordsWithGrowingPausesEndTheCall) {
  Script s;
  s.login.StartWithName("ALICE");
  EXPECT_EQ(s.Asked(), "Lookup:");
  EXPECT_EQ(s.Type("typed ahead"), "");  // no prompt yet: dropped
  s.Answer(Answer::Known);
  EXPECT_EQ(s.Shown(), "Password: ");
  for (int wrong = 1; wrong <= 3; ++wrong) {
    // The carriage return and line feed count as one Enter and are not part of the password. An
    // empty second entry would otherwise follow each guess.
    EXPECT_EQ(s.Type("guess " + std::to_string(wrong) + "\r\n"), "Check:guess " + std::to_string(wrong));
    EXPECT_EQ(s.Shown(), "\r\n");  // nothing typed is ever shown
    s.Answer(Answer::Wrong);
    EXPECT_EQ(s.login.TakeLogLine(), "wrong password (" + std::to_string(wrong) + " of 3)");
    EXPECT_EQ(s.Type("during the pause\r"), "");
    // The outcome stays open until the pause is over, after the third guess too, so the refusal
    // also comes only after its 4 seconds.
    EXPECT_EQ(s.login.TakeOutcome(), Outcome::Pending);
    ASSERT_TRUE(s.WaitPause(1 << (wrong - 1))) << wrong;  // 1, 2, 4 seconds
    if (wrong < 3) {
      EXPECT_EQ(s.Shown(), "Wrong password.\r\nPassword: ");
    }
  }
  EXPECT_EQ(s.login.TakeOutcome(), Outcome::Refuse);
  EXPECT_EQ(s.login.Goodbye(), "Wrong password. Goodbye.\r\n");
  EXPECT_EQ(s.login.TakeLogLine(), "refused: 3 wrong passwords");
}

TEST(CallerLogin, TheRightPasswordSeatsTheCaller) {
  Script s;
  s.login.StartWithName("ALICE");
  // Called to take the Lookup away, so that a later Type reports its own question and not this
  // one.
  s.Asked();
  s.Answer(Answer::Known);
  s.Type("nope\r");
  s.Answer(Answer::Wrong);
  ASSERT_TRUE(s.WaitPause(1));
  EXPECT_EQ(s.Type("right one\r"), "Check:right one");
  s.Answer(Answer::Right);
  EXPECT_EQ(s.login.TakeOutcome(), Outcome::Seat);
}

TEST(CallerLogin, ANewNameChoosesItsPasswordTwice) {
  Script s(Charset::Utf8);
  // The name is given in CP437, where ö is the single byte 94, and must be shown in the two UTF-8
  // bytes that this caller's terminal expects.
  s.login.StartWithName("J\x94RG");
  s.Asked();
  s.Answer(Answer::New);
  EXPECT_EQ(s.Shown(),
            "\r\nJ\xc3\xb6RG is a new name here. Choose a password to keep it (8 characters or "
            "more).\r\nPassword: ");
  const struct {
    const char* typed;
    const char* shown;
  } steps[] = {
      {"short\r", "\r\nThat password is shorter than 8 characters.\r\nPassword: "},
      {"long enough\r", "\r\nOnce more, to be sure: "},
      {"long enougH\r", "\r\nThe two passwords differ. Choose again.\r\nPassword: "},
      {"long enough\r", "\r\nOnce more, to be sure: "},
  };
  // The login settles these entries itself, so no question goes to the keeper. When the two differ
  // both are dropped, which is why the last step is a first entry again.
  for (const auto& step : steps) {
    EXPECT_EQ(s.Type(step.typed), "") << step.typed;
    EXPECT_EQ(s.Shown(), step.shown) << step.typed;
  }
  EXPECT_EQ(s.Type("long enough\r"), "Choose:long enough");
  s.Answer(Answer::Chosen);
  EXPECT_EQ(s.Shown(), "\r\nYour password is set.\r\n");
  EXPECT_EQ(s.login.TakeLogLine(), "password set");
  EXPECT_EQ(s.login.TakeOutcome(), Outcome::Seat);
}

TEST(CallerLogin, PasswordsAreTakenAsTheTerminalTypesThemAndKeptInUtf8) {
  // The same word typed in either character set must give the same UTF-8 password, or an owner
  // could not log in from another terminal. The overlong entry is cut at 516 characters, still
  // more than a password may have, so the cut cannot make it acceptable.
  const struct {
    Charset charset;
    std::string keys;
    std::string password;
  } cases[] = {
      {Charset::Cp437, "caf\x82 1234\r", "caf\xc3\xa9 1234"},
      {Charset::Utf8, "caf\xc3\xa9 1234\r", "caf\xc3\xa9 1234"},
      {Charset::Utf8, "caf\xc3\xa9\x7f" "e\r\n", "cafe"},     // rubs out the whole é
      {Charset::Cp437, "ab\x1b[Acd\x01\r\0", "abcd"},          // cursor key and controls dropped
      {Charset::Cp437, std::string(600, 'x') + "\r", std::string(516, 'x')},  // too long: cut past the cap
  };
  for (const auto& c : cases) {
    Script s(c.charset);
    s.login.StartWithName("ALICE");
    s.Asked();
    s.Answer(Answer::Known);
    EXPECT_EQ(s.Type(c.keys), "Check:" + c.password) << c.keys;
  }
}

TEST(CallerLogin, AnOfferIsAllowedDeniedOrLetsANewNameChooseLater) {
  {
    Script s;
    for (int wrong = 1; wrong <= 3; ++wrong) {
      s.login.Offer("EVE", "guess");
      EXPECT_EQ(s.Asked(), "Check:guess");
      s.Answer(Answer::Wrong);
      ASSERT_TRUE(s.WaitPause(1 << (wrong - 1)));
      // The count of wrong guesses lives in the login and runs on from one offer to the next: the
      // first two are denied and the third ends the call.
      EXPECT_EQ(s.login.TakeOutcome(), wrong < 3 ? Outcome::Deny : Outcome::Refuse);
    }
    EXPECT_EQ(s.Shown(), "");  // no terminal yet: nothing is shown
  }
  {
    Script s;
    s.login.Offer("EVE", "right");
    s.Asked();
    s.Answer(Answer::Right);
    EXPECT_EQ(s.login.TakeOutcome(), Outcome::Allow);
    EXPECT_FALSE(s.login.MustChoose());
  }
  {
    Script s;
    s.login.Offer("NEWBIE", "anything");
    s.Asked();
    s.Answer(Answer::New);
    // A new name is let in whatever password was offered, as there is none to compare with.
    // MustChoose then tells the host to have one chosen once there is a terminal to ask on.
    EXPECT_EQ(s.login.TakeOutcome(), Outcome::Allow);
    ASSERT_TRUE(s.login.MustChoose());
    s.login.StartChoosing("NEWBIE", s.shown);
    EXPECT_NE(s.Shown().find("NEWBIE is a new name here."), std::string::npos);
    s.Type("password1\r");
    EXPECT_EQ(s.Type("password1\r"), "Choose:password1");
    s.Answer(Answer::Taken);  // another caller chose it first
    // Here the name came with the offer, so the call ends. A caller who started with StartWithName
    // is asked for another name instead, as the next test shows.
    EXPECT_EQ(s.login.TakeOutcome(), Outcome::Refuse);
    EXPECT_EQ(s.login.Goodbye(), "Somebody has just taken that name. Goodbye.\r\n");
  }
}

TEST(CallerLogin, ANameTakenMeanwhileOrAKeeperThatCannotAnswer) {
  {
    Script s;
    s.login.StartWithName("BOB");
    s.Asked();
    s.Answer(Answer::New);
    s.Type("password1\r");
    s.Type("password1\r");
    s.Answer(Answer::Taken);
    EXPECT_EQ(s.login.TakeOutcome(), Outcome::NameAgain);
    EXPECT_NE(s.Shown().find("Somebody has just taken that name."), std::string::npos);
  }
  {
    Script s;
    s.login.StartWithName("BOB");
    s.Asked();
    s.Answer(Answer::Unavailable);
    // Without an answer from the keeper nobody is seated, neither as the owner nor as a new name.
    EXPECT_EQ(s.login.TakeOutcome(), Outcome::Refuse);
    EXPECT_EQ(s.login.Goodbye(),
              "\r\nSorry, owned names cannot be checked just now. Please call again later.\r\n");
  }
}

TEST(CallerLogin, OfferedTextIsUtf8WhenItIsAndCp437Otherwise) {
  EXPECT_EQ(Utf8OfOffered("J\xc3\xb6rg"), "J\xc3\xb6rg");
  // Byte 94 cannot start a character in UTF-8, so the text is not valid UTF-8 and is read as
  // CP437, where that byte is ö.
  EXPECT_EQ(Utf8OfOffered("J\x94rg"), "J\xc3\xb6rg");
  // CP437 has no euro sign, so its three bytes become a single question mark.
  EXPECT_EQ(Cp437OfUtf8("J\xc3\xb6rg \xe2\x82\xac"), "J\x94rg ?");
}

}  // namespace
}  // namespace ziq
