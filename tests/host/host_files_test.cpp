// The host files: finding CONFIG.SL2, growing NODES.SL2 and CHAT.SL2, the page
// queues (also with several real processes at once) and the small helpers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/host_files.h"
#include "tests/host/host_fixture.h"
#include "tests/support/failing_transfers.h"

namespace ziq::test {
namespace {

// Each test gets its own four-node system in a temporary directory. TearDown closes the files even
// when an ASSERT ended the test early.
class HostFilesTest : public testing::Test {
 protected:
  void SetUp() override { MakeSystem(dir.Path(), 4); }
  void TearDown() override {
    CloseUserFiles(host);
    CloseHostFiles(host);
  }
  // A failed ASSERT here leaves only Open; the calling test goes on with its next line.
  void Open(int16_t node, int flags = kOpenConfig | kOpenNodes | kOpenChat) {
    WireHost(host, term.terminal, NodeDir(node));
    ASSERT_TRUE(OpenHostFiles(host, flags));
  }
  // Has no trailing slash; opening the host files adds one to hostDir, which is why expected paths
  // are written as NodeDir(n) + "/".
  std::string NodeDir(int16_t node) const { return dir / ("node" + std::to_string(node)); }

  TempDir dir;
  HostTerminal term;
  Host host;
};

// Sets an environment variable for the scope of a test.
class ScopedEnv {
 public:
  // A null value removes the variable for the scope. The old text is copied because setenv may
  // invalidate the pointer from getenv, and had_ tells an unset variable from an empty one.
  ScopedEnv(const char* name, const std::string* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) setenv(name, value->c_str(), 1); else unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_) setenv(name_, old_.c_str(), 1); else unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// The current directory belongs to the whole process, so it is put back for the tests that follow.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST_F(HostFilesTest, ConfigIsLookedForInHostDirThenSlbbsOnlyWhenHostDirIsEmpty) {
  std::filesystem::create_directories(dir / "empty");
  const std::string slbbs = NodeDir(3);
  struct Case {
    const char* what;
    std::string hostDir;
    std::string cwd;
    const std::string* slbbs;
    bool found;
    int16_t ownNode;
    std::string hostDirAfter;
  };
  // Each node's CONFIG.SL2 carries its own number, so ownNode shows which directory was used: node
  // 3 can only have come from SLBBS. hostDir stays empty when the current directory served, takes
  // the SLBBS path when that did, and gains its slash even when the given directory has no file.
  const std::vector<Case> cases = {
      {"given directory", NodeDir(2), dir / "empty", &slbbs, true, 2, NodeDir(2) + "/"},
      {"given with its slash", NodeDir(2) + "/", dir / "empty", nullptr, true, 2, NodeDir(2) + "/"},
      {"empty: current directory first", "", NodeDir(1), &slbbs, true, 1, ""},
      {"empty: then SLBBS", "", dir / "empty", &slbbs, true, 3, slbbs + "/"},
      {"empty, no SLBBS", "", dir / "empty", nullptr, false, 0, ""},
      {"given but missing: SLBBS not consulted", dir / "empty", dir / "empty", &slbbs, false, 0,
       dir / "empty/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv env("SLBBS", c.slbbs);
    ScopedCwd cwd(c.cwd);
    Host h;
    WireHost(h, term.terminal, c.hostDir);
    EXPECT_EQ(OpenHostFiles(h, kOpenConfig), c.found);
    EXPECT_EQ(h.configOpen, c.found);
    EXPECT_EQ(h.ownNode, c.ownNode);
    EXPECT_EQ(h.hostDir, c.hostDirAfter);
    CloseHostFiles(h);
  }
}

TEST_F(HostFilesTest, OpeningSetsNodeLockingAndDelayMethod) {
  // Set to another value first, so that the 2 seen below must come from opening the files.
  term.terminal.delayMethod = 0;
  Open(3);
  EXPECT_EQ(host.ownNode, 3);
  EXPECT_EQ(host.nodeCount, 4);
  EXPECT_TRUE(host.share.multiNodeLocking);
  EXPECT_EQ(term.terminal.delayMethod, 2);
  EXPECT_TRUE(host.nodesOpen);
  EXPECT_TRUE(host.chatOpen);
}

TEST_F(HostFilesTest, OneNodeSystemLocksNothing) {
  TempDir single;
  MakeSystem(single.Path(), 1);
  WireHost(host, term.terminal, single / "node1");
  ASSERT_TRUE(OpenHostFiles(host, kOpenConfig | kOpenNodes));
  EXPECT_FALSE(host.share.multiNodeLocking);
  EXPECT_FALSE(host.chatOpen);
  // Without an open queue file the answer is a plain no, and asking must not create CHAT.SL2.
  EXPECT_FALSE(PageWaiting(host));
  EXPECT_FALSE(std::filesystem::exists(single / "data/CHAT.SL2"));
}

// Records are numbered from 0, so four nodes need five records of 128 bytes, 640 in all. The file
// starts with three (384 bytes), and opening it must add 256 zero bytes without touching the rest.
// The status is byte 111 of a record, so node 2's lies at 2 * 128 + 111 = 367.
TEST_F(HostFilesTest, NodeTableGrowsWithZeroRecordsKeepingWhatIsThere) {
  std::vector<uint8_t> three(3 * 128, 0);
  three[2 * 128 + 111] = 4;  // node 2 reading messages
  WriteBytes(dir / "data/NODES.SL2", three);
  Open(1);
  std::vector<uint8_t> after = ReadBytes(dir / "data/NODES.SL2");
  ASSERT_EQ(after.size(), 5u * 128);
  EXPECT_TRUE(std::equal(three.begin(), three.end(), after.begin()));
  EXPECT_TRUE(std::all_of(after.begin() + 3 * 128, after.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(NodeStatus(host, 2), 4);
}

TEST_F(HostFilesTest, NodeTableFallsBackToHostDir) {
  // The move also changes the name to lower case, so the fallback has to find the file whatever
  // its case and keep the spelling found.
  std::filesystem::rename(dir / "data/NODES.SL2", NodeDir(2) + "/nodes.sl2");
  Open(2);
  EXPECT_EQ(host.nodesFile.name, NodeDir(2) + "/nodes.sl2");
  EXPECT_EQ(std::filesystem::file_size(NodeDir(2) + "/nodes.sl2"), 5u * 128);
}

// The configuration opens before the node table is missed, so a failure at the second step has to
// undo the first.
TEST_F(HostFilesTest, MissingNodeTableFailsAndClosesEverything) {
  std::filesystem::remove(dir / "data/NODES.SL2");
  WireHost(host, term.terminal, NodeDir(1));
  EXPECT_FALSE(OpenHostFiles(host, kOpenConfig | kOpenNodes));
  EXPECT_FALSE(host.configOpen);
  EXPECT_FALSE(host.nodesOpen);
}

TEST_F(HostFilesTest, ChatQueuesAreCreatedOrGrown) {
  Open(1);
  EXPECT_EQ(std::filesystem::file_size(dir / "data/CHAT.SL2"), 5u * 512);
  // Closed before the file is replaced, so that the second Open meets the short file afresh.
  CloseHostFiles(host);

  std::vector<uint8_t> two(2 * 512, 0);
  // Slot 1 starts at byte 512 with its write index, followed by its read index. Write 3 against
  // read 0 means pages are waiting, and growing the file from two slots to five must keep that.
  two[512] = 3;  // node 1's write index
  WriteBytes(dir / "data/CHAT.SL2", two);
  Open(1);
  std::vector<uint8_t> after = ReadBytes(dir / "data/CHAT.SL2");
  ASSERT_EQ(after.size(), 5u * 512);
  EXPECT_EQ(after[512], 3);
  EXPECT_TRUE(PageWaiting(host));
}

TEST_F(HostFilesTest, ChatDirectoryTakesPrecedence) {
  std::filesystem::create_directories(dir / "chat");
  std::vector<uint8_t> config = ReadBytes(NodeDir(1) + "/CONFIG.SL2");
  // The stored configuration is loaded, given a chat directory and written back, so all its other
  // settings stay as MakeSystem made them.
  HostConfig c;
  std::copy(config.begin(), config.end(), c.bytes.begin());
  c.SetChatDir(dir / "chat/");
  WriteBytes(NodeDir(1) + "/CONFIG.SL2", std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
  Open(1);
  EXPECT_TRUE(std::filesystem::exists(dir / "chat/CHAT.SL2"));
  EXPECT_FALSE(std::filesystem::exists(dir / "data/CHAT.SL2"));
}

// The file must have exactly 6858 bytes and the right version; one byte more or less is refused as
// firmly as an old version.
TEST_F(HostFilesTest, WrongSizeOrVersionIsAVersionMismatch) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> oldVersion = ConfigBytes(1, 4, dir / "data/", 199);
  std::vector<uint8_t> longer = ConfigBytes(1, 4, dir / "data/");
  longer.push_back(0);
  std::vector<uint8_t> shorter = ConfigBytes(1, 4, dir / "data/");
  shorter.pop_back();
  const std::vector<Case> cases = {
      {"version 199", oldVersion}, {"6859 bytes", longer}, {"6857 bytes", shorter}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(NodeDir(1) + "/CONFIG.SL2", c.bytes);
    Host h;
    WireHost(h, term.terminal, NodeDir(1));
    // The call runs in a child process, so its exit with code 1 does not end the test program; the
    // message is matched against the child's stderr.
    EXPECT_EXIT(OpenHostFiles(h, kOpenConfig | kOpenNodes), testing::ExitedWithCode(1),
                "Version mismatch -- Please run CONFIG program");
  }
}

// A queue is a ring of five entries that holds four pages at most, because equal indices mean
// empty. Four pages fill entries 0 to 3 and leave the write index at 4; a fifth would move it to
// 0, onto the read index, and is refused. Taking one page moves the read index to 1 and makes
// room.
TEST_F(HostFilesTest, FifthPageIsRefusedUntilOneIsTaken) {
  Open(1);
  Host receiver;
  HostTerminal receiverTerm;
  WireHost(receiver, receiverTerm.terminal, NodeDir(2));
  ASSERT_TRUE(OpenHostFiles(receiver, kOpenConfig | kOpenNodes | kOpenChat));

  for (int i = 1; i <= 4; ++i) {
    EXPECT_TRUE(SendPage(host, 2, "ALICE", "page " + std::to_string(i))) << i;
  }
  EXPECT_TRUE(PageQueueFull(host, 2));
  EXPECT_FALSE(SendPage(host, 2, "ALICE", "page 5"));
  EXPECT_FALSE(PageWaiting(host));  // node 1's own queue is empty
  ASSERT_TRUE(PageWaiting(receiver));

  std::optional<PageEntry> first = TakePage(receiver);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->senderNode, 1);
  EXPECT_EQ(first->senderName, "ALICE");
  EXPECT_EQ(first->message, "page 1");
  EXPECT_TRUE(SendPage(host, 2, "ALICE", "page 5"));  // fills entry 4, write index wraps to 0

  std::vector<uint8_t> chat = ReadBytes(dir / "data/CHAT.SL2");
  EXPECT_EQ(chat[2 * 512 + 0], 0);  // write index
  EXPECT_EQ(chat[2 * 512 + 1], 1);  // read index
  // Pages 2 to 5 lie in entries 1 to 4 and come out in the order sent. The read index then wraps
  // to 0, meets the write index, and the queue is empty.
  for (int i = 2; i <= 5; ++i) {
    std::optional<PageEntry> page = TakePage(receiver);
    ASSERT_TRUE(page) << i;
    EXPECT_EQ(page->senderNode, 1);
    EXPECT_EQ(page->message, "page " + std::to_string(i));
  }
  EXPECT_FALSE(PageWaiting(receiver));
  EXPECT_FALSE(TakePage(receiver));
  CloseHostFiles(receiver);
}

// The page queues on a network folder: a server out of reach for a while is
// waited out, and after another machine replaced CHAT.SL2 a stale handle
// opens the file under the name again: the page is written to it and read
// from it.
TEST_F(HostFilesTest, PagesOnANetworkFolderRideOutAnOutageAndAStaleHandle) {
  using Call = FailingTransfers::Call;
  struct Case {
    const char* what;
    bool sender;  // the sender's writes fail, else the receiver's reads
    int error, times;
  };
  const Case cases[] = {
      {"sending, server out of reach", true, ENOTCONN, 5},
      {"sending, stale handle", true, ESTALE, 1},
      {"taking, server out of reach", false, ENOTCONN, 5},
      {"taking, stale handle", false, ESTALE, 1},
  };
  const std::string chat = dir / "data/CHAT.SL2";
  // Reads through the path and not an open handle, so it shows the file now under the name, even
  // where a handle still refers to the replaced one.
  auto slotInFile = [&](int node) {
    ChatSlot slot;
    std::vector<uint8_t> bytes = ReadBytes(chat);
    std::copy_n(bytes.begin() + node * 512, 512, slot.bytes.begin());
    return slot;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with a new, empty queue file, so the page sent goes to entry 0 and the
    // first take moves the read index to 1.
    std::filesystem::remove(chat);
    Open(1);
    Host receiver;
    HostTerminal receiverTerm;
    WireHost(receiver, receiverTerm.terminal, NodeDir(2));
    ASSERT_TRUE(OpenHostFiles(receiver, kOpenConfig | kOpenNodes | kOpenChat));
    // The other machine's copy of the file, renamed over it; on the taking
    // side it holds a page the other machine queued.
    auto replace = [&] {
      std::vector<uint8_t> bytes = ReadBytes(chat);
      if (!c.sender) {
        ChatSlot slot = slotInFile(2);
        slot.SetEntry(slot.WriteIndex(), {3, "CAROL", "from afar"});
        slot.SetWriteIndex(static_cast<uint8_t>((slot.WriteIndex() + 1) % 5));
        std::copy(slot.bytes.begin(), slot.bytes.end(), bytes.begin() + 2 * 512);
      }
      WriteBytes(chat + ".new", bytes);
      rename((chat + ".new").c_str(), chat.c_str());
    };
    std::function<void()> before = c.error == ESTALE ? std::function<void()>(replace) : nullptr;
    FailingTransfers failing(c.sender ? host.chatFile.fd : receiver.chatFile.fd,
                             c.sender ? Call::Write : Call::Read, c.error, c.times, before);
    (c.sender ? host : receiver).share.transfers = &failing;
    if (c.sender) {
      EXPECT_TRUE(SendPage(host, 2, "ALICE", "hello"));
      EXPECT_EQ(host.share.lastShareError, 0);
      PageEntry sent = slotInFile(2).Entry(0);
      EXPECT_EQ(sent.senderName, "ALICE");
      EXPECT_EQ(sent.message, "hello");
    } else {
      // In the outage case the page is queued through the sender's own handle, which works
      // normally. In the stale case it exists only in the replacement file, so "from afar" can be
      // read only by opening the name again.
      if (c.error == ENOTCONN) {
        ASSERT_TRUE(SendPage(host, 2, "ALICE", "hello"));
      }
      std::optional<PageEntry> page = TakePage(receiver);
      ASSERT_TRUE(page);
      EXPECT_EQ(page->message, c.error == ESTALE ? "from afar" : "hello");
      EXPECT_EQ(receiver.share.lastShareError, 0);
      EXPECT_EQ(slotInFile(2).ReadIndex(), 1);  // taken from the file under the name
    }
    // Proves that the planned failures really happened; otherwise a case could pass without
    // testing the recovery.
    EXPECT_EQ(failing.Failed(), c.times);
    // failing ends with this round of the loop, but host lives on, so its pointer is cleared
    // before anything else uses it.
    host.share.transfers = receiver.share.transfers = nullptr;
    CloseHostFiles(receiver);
    CloseHostFiles(host);
  }
}

// Every lock attempt refused, as when another program keeps the range.
class RefusingLocks : public LockService {
 public:
  int Lock(int, uint32_t, uint32_t) override { return 33; }
  int Unlock(int, uint32_t, uint32_t) override { return 0; }
};

// The sysop at the console pages from node 0: that page is taken like any
// other, while a refused queue lock takes nothing.
TEST_F(HostFilesTest, TakePageTellsARefusedLockFromAPageOfNodeZero) {
  // An empty result must mean that nothing was taken, since sender node 0 is a valid sender and
  // cannot serve as a failure mark.
  struct Case {
    const char* what;
    bool refused;
    bool taken;
    uint8_t readIndexAfter;
  };
  const Case cases[] = {{"lock taken", false, true, 1}, {"lock refused", true, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(1);
    ChatSlot slot;
    // Built by hand because SendPage records the sending host's own node, which here is 1.
    slot.SetEntry(0, {0, "SYSOP", "are you there?"});
    slot.SetWriteIndex(1);
    std::vector<uint8_t> chat = ReadBytes(dir / "data/CHAT.SL2");
    // Slot 1 begins at byte 512. Writing the slot whole also sets its read index back to 0 for the
    // second case.
    std::copy(slot.bytes.begin(), slot.bytes.end(), chat.begin() + 512);
    WriteBytes(dir / "data/CHAT.SL2", chat);
    RefusingLocks refusing;
    if (c.refused) host.share.locks = &refusing;

    std::optional<PageEntry> page = TakePage(host);
    // The system locks return before closing and before the local refusing object goes out of
    // scope.
    host.share.locks = &SystemLockService();
    ASSERT_EQ(page.has_value(), c.taken);
    if (page) {
      EXPECT_EQ(page->senderNode, 0);
      EXPECT_EQ(page->senderName, "SYSOP");
      EXPECT_EQ(page->message, "are you there?");
    }
    // The read index moves from 0 to 1 only when the page was taken; after a refused lock it stays
    // at 0, so the page can still be taken later.
    EXPECT_EQ(ReadBytes(dir / "data/CHAT.SL2")[512 + 1], c.readIndexAfter);
    CloseHostFiles(host);
  }
}

// Valid nodes run from 1 to nodeCount, both included. Node 0 has a record in the file but is still
// answered with 99, while node 4, the last one, gives its real status from byte 4 * 128 + 111 =
// 623.
TEST_F(HostFilesTest, NodeStatusOutsideTheSystemIsNotAvailable) {
  std::vector<uint8_t> table = ReadBytes(dir / "data/NODES.SL2");
  table[4 * 128 + 111] = 52;
  WriteBytes(dir / "data/NODES.SL2", table);
  Open(1);
  EXPECT_EQ(NodeStatus(host, 0), 99);
  EXPECT_EQ(NodeStatus(host, 5), 99);
  EXPECT_EQ(NodeStatus(host, -1), 99);
  EXPECT_EQ(NodeStatus(host, 4), 52);
  EXPECT_EQ(StatusName(NodeStatus(host, 5)), "Not Available");
}

// Names exist for 0 to 7 and 50 to 53. The samples 8, 49 and 54 sit right beside those ranges, to
// catch a table lookup that is off by one.
TEST(HostHelpers, StatusNames) {
  const std::map<int, std::string> names = {
      {0, "Using Main Program"},   {1, "Logging In"},          {2, "In Chat Mode"},
      {3, "Chatting with SYSOP"},  {4, "Reading Messages"},    {5, "Entering a Message"},
      {6, "Using Files System"},   {7, "Using Sysop Program"}, {8, "Not Available"},
      {49, "Not Available"},       {50, "Uploading a File"},   {51, "Downloading a File"},
      {52, "Using a Door Program"}, {53, "Logging Off"},       {54, "Not Available"},
      {99, "Not Available"},       {255, "Not Available"}};
  for (const auto& [code, name] : names) EXPECT_EQ(StatusName(static_cast<uint8_t>(code)), name) << code;
}

TEST(HostHelpers, TextAndClock) {
  struct Span {
    HourMinute later, earlier;
    int minutes;
  };
  // A later time that is smaller counts as the next day: 0:10 less 23:50 is 10 - 1430 = -1420, and
  // adding 1440 gives 20. Equal times give 0, not a whole day.
  const Span spans[] = {{{0, 10}, {23, 50}, 20}, {{12, 0}, {12, 0}, 0}, {{13, 5}, {12, 0}, 65},
                        {{11, 59}, {12, 0}, 1439}};
  for (const Span& s : spans) EXPECT_EQ(MinutesBetween(s.later, s.earlier), s.minutes);

  RacingClock clock;
  EXPECT_EQ(GetHourMinute(clock).hour, 12);

  EXPECT_EQ(TrimSpaces("  a b  "), "a b");
  EXPECT_EQ(TrimSpaces("   "), "");
  // Only spaces are trimmed; a tab stays and also stops the trimming.
  EXPECT_EQ(TrimSpaces("\tx "), "\tx");

  // Only a to z change. The brace just after z and the byte 0x84 check that neighbouring and
  // non-ASCII characters are left alone.
  std::string text = "abz AZ 1-\x84{}";
  UpCaseLetters(text);
  EXPECT_EQ(text, "ABZ AZ 1-\x84{}");

  // An empty path stays empty, since a lone slash would turn "here" into the root. Only a forward
  // slash counts as already present, so a path ending in a backslash gets one too.
  const std::pair<std::string, std::string> dirs[] = {
      {"", ""}, {"/bbs", "/bbs/"}, {"/bbs/", "/bbs/"}, {"C:", "C:/"}, {"rel\\", "rel\\/"}};
  for (const auto& [in, out] : dirs) {
    std::string d = in;
    AddTrailingBackslash(d);
    EXPECT_EQ(d, out) << in;
  }
}

TEST_F(HostFilesTest, UserFiles) {
  Open(3);
  ASSERT_TRUE(OpenUserFiles(host));
  EXPECT_TRUE(host.aliasFile.open);
  EXPECT_EQ(host.userFile.recordSize, 256);
  uint8_t record[256];
  ReadUserRecord(host, host.config.UserRecord(), record);
  EXPECT_EQ(record[0], 3);
  CloseUserFiles(host);
  EXPECT_FALSE(host.userFile.open);

  std::filesystem::remove(dir / "data/ALIAS.SL2");
  EXPECT_TRUE(OpenUserFiles(host));  // a missing alias file is ignored
  EXPECT_FALSE(host.aliasFile.open);
  CloseUserFiles(host);

  // The user file is required, the alias file optional. A file is put back under the alias name so
  // that the closed aliasFile below shows it was not tried, rather than not found.
  std::filesystem::remove(dir / "data/USER.SL2");
  WriteBytes(dir / "data/ALIAS.SL2", ReadBytes(dir / "data/NODES.SL2"));
  EXPECT_FALSE(OpenUserFiles(host));
  EXPECT_FALSE(host.aliasFile.open);  // not tried without the user file
}

TEST_F(HostFilesTest, UserRecordsOfAnotherSizeFitTheBuffer) {
  // Bytes 2 and 3 of the header give the record size, low byte first: 0x00, 0x02 is 512. Records
  // count from 1 and follow the 12-byte header, so record 2 starts at 12 + 512 = 524, and only its
  // first 256 bytes may reach the buffer.
  std::vector<uint8_t> users = {0, 0, 0x00, 0x02, 12, 0, 0, 0, 0, 0, 0, 0};
  users.resize(12 + 2 * 512, 0x11);  // records of 512 bytes
  users.push_back(0);
  WriteBytes(dir / "data/USER.SL2", users);
  Open(1);
  ASSERT_TRUE(OpenUserFiles(host));
  uint8_t record[256];
  ReadUserRecord(host, 2, record);
  EXPECT_EQ(record[255], 0x11);

  std::vector<uint8_t> small = {0, 0, 4, 0, 12, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
  WriteBytes(dir / "data/USER.SL2", small);
  // Reopened so that the new record size of 4 is read from the header.
  CloseUserFiles(host);
  ASSERT_TRUE(OpenUserFiles(host));
  ReadUserRecord(host, 1, record);
  EXPECT_EQ(record[3], 4);
  // The buffer still held 0x11 here from the earlier read, so a zero shows that the space after a
  // short record is cleared.
  EXPECT_EQ(record[4], 0);
}

// Several nodes page node 2 at once while node 2 takes its pages: every page
// that SendPage accepted arrives exactly once.
TEST_F(HostFilesTest, ConcurrentPagesAreNeitherLostNorDoubled) {
  constexpr int kSenders = 3, kPagesEach = 200;
  std::vector<pid_t> senders;
  for (int16_t n = 1; n <= static_cast<int16_t>(kSenders + 1); ++n) {
    if (n == 2) continue;
    // Each sender is a process with its own Host and handles, so the queue is shared through the
    // file alone. The returned number is the exit status checked by WaitChild.
    senders.push_back(Spawn([&, n] {
      HostTerminal t(true);
      Host h;
      StartHostFiles(h, t.terminal);
      h.hostDir = NodeDir(n);
      if (!OpenHostFiles(h, kOpenConfig | kOpenNodes | kOpenChat)) return 1;
      std::ofstream log(dir / ("sent" + std::to_string(n)));
      for (int i = 0; i < kPagesEach; ++i) {
        std::string message = std::to_string(n) + ":" + std::to_string(i);
        // Only accepted pages are logged. A full queue refuses a page, which is then dropped
        // without a retry, so the number sent varies from run to run.
        if (SendPage(h, 2, "NODE" + std::to_string(n), message)) log << message << "\n";
        usleep(100);
      }
      return 0;
    }));
  }
  int done[2];
  // Made after the senders are spawned, so they hold no copy of it. Once the receiver closes its
  // own write end, the parent's is the last one, and closing that signals the end.
  ASSERT_EQ(pipe(done), 0);
  pid_t receiver = Spawn([&] {
    // With its own write end open the receiver would never read end of file, and its loop would
    // not stop.
    close(done[1]);
    HostTerminal t(true);
    Host h;
    StartHostFiles(h, t.terminal);
    h.hostDir = NodeDir(2);
    if (!OpenHostFiles(h, kOpenConfig | kOpenNodes | kOpenChat)) return 1;
    std::ofstream log(dir / "taken");
    // While the pipe is open, read must fail at once instead of blocking, so that the loop can go
    // on taking pages.
    fcntl(done[0], F_SETFL, O_NONBLOCK);
    for (;;) {
      char c;
      // Checked before the queue is emptied, not after: once this is true no sender is left, so
      // the drain below gets every remaining page. The other way round, a page arriving between
      // the two steps would be lost.
      bool sendersDone = read(done[0], &c, 1) == 0;  // every writer has closed the pipe
      while (PageWaiting(h)) {
        // An empty answer is possible even though a page waits, as when the lock is refused; the
        // loop simply tries again.
        if (std::optional<PageEntry> page = TakePage(h)) log << page->message << "\n";
      }
      if (sendersDone) break;
      usleep(500);
    }
    return 0;
  });
  close(done[0]);
  for (pid_t pid : senders) EXPECT_EQ(WaitChild(pid), 0);
  // Closed only after every sender has been waited for, since this is the receiver's sign that no
  // more pages will come.
  close(done[1]);
  EXPECT_EQ(WaitChild(receiver), 0);

  auto lines = [](const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  // A multiset keeps repeats, so a page delivered twice would make the comparison fail instead of
  // merging into one.
  std::multiset<std::string> sent;
  for (int n : {1, 3, 4}) {
    for (const auto& m : lines(dir / ("sent" + std::to_string(n)))) sent.insert(m);
  }
  std::vector<std::string> taken = lines(dir / "taken");
  std::multiset<std::string> takenSet(taken.begin(), taken.end());
  // More pages than one queue can hold, so some were accepted only because the receiver was making
  // room meanwhile.
  EXPECT_GT(sent.size(), 4u);
  EXPECT_EQ(takenSet, sent);
  EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()).size(), taken.size());  // none twice
}

}  // namespace
}  // namespace ziq::test
