// A caller's stages in the host and the one deadline handler, driven by
// links without connections and a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "hosting/caller_stage.h"
#include "hosting/serve_host.h"
#include "tests/hosting/fake_link.h"

namespace ziq {
namespace {

using namespace std::chrono_literals;
using test::FakeCaller;
using test::FakeLink;

TEST(CallerStage, EachStageHasItsTime) {
  struct Case {
    Stage stage;
    std::optional<Steady::duration> limit;
  } cases[] = {
      {Stage::Opening, 30s},   {Stage::Name, 2min},    {Stage::Password, 2min},
      {Stage::Door, std::nullopt},
      {Stage::HangingUp, 10s}, {Stage::Closing, 5s}, {Stage::Gone, std::nullopt},
  };
  const Steady::time_point start{};
  for (const Case& c : cases) {
    EXPECT_EQ(StageLimit(c.stage), c.limit) << static_cast<int>(c.stage);
    CallerLife life;
    life.Enter(c.stage, start);
    if (!c.limit) {
      EXPECT_FALSE(life.Due(start + 24h)) << static_cast<int>(c.stage);
      continue;
    }
    EXPECT_FALSE(life.Due(start + *c.limit - 1ms)) << static_cast<int>(c.stage);
    EXPECT_TRUE(life.Due(start + *c.limit)) << static_cast<int>(c.stage);
  }
}

// The log, kept in memory.
class MemoryLog {
 public:
  MemoryLog() : stream_(open_memstream(&text_, &size_)) {}
  ~MemoryLog() {
    std::fclose(stream_);
    std::free(text_);
  }
  std::FILE* Stream() { return stream_; }
  std::string Text() {
    std::fflush(stream_);
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  std::FILE* stream_;
};

// A host (of two nodes unless told) whose clock stands still until the test
// moves it.
class StageHost : public ::testing::Test {
 protected:
  explicit StageHost(int nodes = 2, int maxPerAddress = 4)
      : log_(memory_.Stream(), memory_.Stream()),
        host_({"/nonexistent", nodes, 60, maxPerAddress, std::nullopt}, ledger_, log_,
              [this] { return now_; }) {}

  std::shared_ptr<FakeCaller> Call(std::shared_ptr<FakeCaller> caller = nullptr,
                                   const std::string& address = "192.0.2.1",
                                   const std::string& way = "telnet") {
    if (caller == nullptr) caller = std::make_shared<FakeCaller>();
    host_.AddCaller(std::make_unique<FakeLink>(caller, address, way));
    return caller;
  }
  std::shared_ptr<FakeCaller> CallFrom(const std::string& address, const std::string& way = "telnet") {
    return Call(nullptr, address, way);
  }
  // Moves the clock and runs one turn of the loop with nothing polled.
  void After(Steady::duration d) {
    now_ += d;
    host_.Turn({});
  }
  std::string Log() { return memory_.Text(); }

  MemoryLog memory_;
  Steady::time_point now_{};
  SeatLedger ledger_;
  ServeLog log_;
  CallerHost host_;
};

TEST_F(StageHost, ACallerWhoGivesNoNameIsLetGoAfterTwoMinutesAndTheNodeIsFree) {
  auto silent = Call();
  EXPECT_NE(silent->sent.find("node 1"), std::string::npos) << silent->sent;
  EXPECT_NE(silent->sent.find("Your name: "), std::string::npos) << silent->sent;
  After(2min - 1ms);
  EXPECT_TRUE(silent->open);
  After(1ms);
  EXPECT_NE(silent->sent.find("No name was given. Goodbye."), std::string::npos) << silent->sent;
  EXPECT_FALSE(silent->open);
  EXPECT_EQ(host_.CallerCount(), 0u);
  EXPECT_NE(Log().find("disconnect telnet 192.0.2.1:4000 on node 1"), std::string::npos) << Log();
  auto next = Call();
  EXPECT_NE(next->sent.find("node 1"), std::string::npos) << next->sent;
}

TEST_F(StageHost, ARefusedCallerWhoReadsNothingIsDroppedAfterFiveSeconds) {
  Call();
  Call();
  auto deaf = std::make_shared<FakeCaller>();
  deaf->readsOutput = false;
  Call(deaf);
  EXPECT_NE(deaf->queued.Bytes().find("all 2 lines are busy"), std::string::npos);
  EXPECT_NE(Log().find("refused telnet 192.0.2.1:4000: all 2 nodes are busy"), std::string::npos)
      << Log();
  After(5s - 1ms);
  EXPECT_EQ(host_.CallerCount(), 3u);
  EXPECT_TRUE(deaf->open);
  After(1ms);
  EXPECT_EQ(host_.CallerCount(), 2u);
  EXPECT_FALSE(deaf->open);
}

TEST_F(StageHost, ALinkIsGreetedOnlyOnceItsHandshakeIsDoneAndLetGoWithoutIt) {
  auto slow = std::make_shared<FakeCaller>();
  slow->ready = false;
  Call(slow);
  auto never = std::make_shared<FakeCaller>();
  never->ready = false;
  Call(never);
  After(29s);
  EXPECT_EQ(slow->sent, "");
  slow->ready = true;
  After(0s);
  EXPECT_NE(slow->sent.find("node 1"), std::string::npos) << slow->sent;
  After(1s);
  EXPECT_FALSE(never->open);
  EXPECT_EQ(never->sent, "");
  EXPECT_EQ(host_.CallerCount(), 1u);
  EXPECT_TRUE(slow->open);  // at the name prompt now, with time of its own
}

TEST_F(StageHost, ACallerWhoHangsUpAtThePromptFreesTheNodeAtOnce) {
  auto first = Call();
  Call();
  first->hungUp = true;
  After(0s);
  EXPECT_EQ(host_.CallerCount(), 1u);
  auto third = Call();
  EXPECT_NE(third->sent.find("node 1"), std::string::npos) << third->sent;
}

// Six nodes, at most two connections at once from one address.
class PerAddressHost : public StageHost {
 protected:
  PerAddressHost() : StageHost(6, 2) {}
};

bool Greeted(const FakeCaller& c) { return c.sent.find("Your name: ") != std::string::npos; }
bool ToldTooMany(const FakeCaller& c) {
  return c.sent.find("already 2 connections from your address") != std::string::npos;
}

TEST_F(PerAddressHost, ConnectionsFromOneAddressAreCountedWhateverWayTheyCome) {
  auto first = CallFrom("192.0.2.1");
  auto handshaking = std::make_shared<FakeCaller>();
  handshaking->ready = false;  // still in its way's own handshake: it counts
  Call(handshaking, "192.0.2.1", "web");
  auto third = CallFrom("192.0.2.1", "web");
  auto fourth = CallFrom("192.0.2.1");
  auto elsewhere = CallFrom("198.51.100.7");
  EXPECT_TRUE(Greeted(*first));
  EXPECT_FALSE(Greeted(*third));
  EXPECT_TRUE(ToldTooMany(*third)) << third->sent;
  EXPECT_FALSE(third->open);
  EXPECT_TRUE(ToldTooMany(*fourth)) << fourth->sent;
  EXPECT_TRUE(Greeted(*elsewhere));
  EXPECT_NE(Log().find("refused web 192.0.2.1:4000: 2 connections from 192.0.2.1 already"),
            std::string::npos)
      << Log();
  // Once one of the two has gone, the address may call again.
  first->hungUp = true;
  After(0s);
  auto again = CallFrom("192.0.2.1");
  EXPECT_TRUE(Greeted(*again)) << again->sent;
}

TEST(PerAddressLimit, NoLimitWhenSetToZero) {
  MemoryLog memory;
  ServeLog log(memory.Stream(), memory.Stream());
  SeatLedger ledger;
  CallerHost host({"/nonexistent", 8, 60, 0, std::nullopt}, ledger, log);
  std::vector<std::shared_ptr<FakeCaller>> callers;
  for (int i = 0; i < 8; ++i) {
    callers.push_back(std::make_shared<FakeCaller>());
    host.AddCaller(std::make_unique<FakeLink>(callers.back()));
  }
  for (const auto& c : callers) EXPECT_TRUE(Greeted(*c)) << c->sent;
}

}  // namespace
}  // namespace ziq
