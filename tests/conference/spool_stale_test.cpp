// Spool files on a network folder: another machine's owner can take the file
// over between two calls of a writer, and the file system then answers the
// writer's next call with a stale handle or a vanished name. No line may be
// lost, doubled or land in the file already taken over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "conference/spool_file.h"
#include "tests/conference/conference_fixture.h"

namespace ziq {
namespace {

enum class Call { Open, Lock, Write, Read, Rename };

// Fails the chosen call once, on its nth use, with the given error; when a
// take-away name is given, the file is first renamed there, as its owner on
// the other machine does.
class FailingCall : public SpoolCalls {
 public:
  FailingCall(Call call, int nth, int error, std::string path = "", std::string takeAway = "",
              int times = 1)
      : call_(call), nth_(nth), error_(error), path_(path), takeAway_(takeAway), times_(times) {}
  int OpenAt(int folder, const char* name, int flags, mode_t mode) override {
    return Fails(Call::Open) ? -1 : SpoolCalls::OpenAt(folder, name, flags, mode);
  }
  int Lock(int fd, struct flock& lock) override {
    return Fails(Call::Lock) ? -1 : SpoolCalls::Lock(fd, lock);
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    return Fails(Call::Write) ? -1 : SpoolCalls::Write(fd, data, size);
  }
  ssize_t Read(int fd, void* data, size_t size, off_t offset) override {
    return Fails(Call::Read) ? -1 : SpoolCalls::Read(fd, data, size, offset);
  }
  int RenameAt(int folder, const char* from, const char* to) override {
    return Fails(Call::Rename) ? -1 : SpoolCalls::RenameAt(folder, from, to);
  }

 private:
  bool Fails(Call call) {
    if (call != call_ || ++seen_ < nth_ || times_ == 0) return false;
    --times_;
    if (!takeAway_.empty()) rename(path_.c_str(), takeAway_.c_str());
    errno = error_;
    return true;
  }
  Call call_;
  int nth_;
  int error_;
  std::string path_;
  std::string takeAway_;
  int times_;
  int seen_ = 0;
};

struct Case {
  const char* name;
  Call call;
  int error;
};

TEST(SpoolOnNetworkFolder, AppendMeetingATakeOverOpensTheNameAgain) {
  const Case cases[] = {
      {"open ENOENT", Call::Open, ENOENT}, {"open ESTALE", Call::Open, ESTALE},
      {"open EEXIST", Call::Open, EEXIST}, {"lock ESTALE", Call::Lock, ESTALE},
      {"write ESTALE", Call::Write, ESTALE}, {"write ENOENT", Call::Write, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ConferenceDoor t(2, 1);
    const std::string path = t.Spool(2);
    const std::string takenOver = path + ".taken";
    test::WriteFileText(path, "old\r\n");
    FailingCall calls(c.call, 1, c.error, path, takenOver);
    EXPECT_EQ(AppendToSpool(path, "new\r\n", calls), 0);
    EXPECT_EQ(test::ReadWholeFile(path), "new\r\n");
    EXPECT_EQ(test::ReadWholeFile(takenOver), "old\r\n");
  }
}

TEST(SpoolOnNetworkFolder, AppendThatCannotBeMendedIsReported) {
  test::ConferenceDoor t(2, 1);
  const std::string path = t.Spool(2);
  FailingCall calls(Call::Write, 1, ESTALE, "", "", 1000);
  EXPECT_EQ(AppendToSpool(path, "new\r\n", calls), 101);
}

TEST(SpoolOnNetworkFolder, TakeOverAnsweredStaleReadsTheWholeFileOnce) {
  // Longer than a piece, so that a read comes after data.
  std::string longText;
  for (int i = 0; longText.size() <= kSpoolPieceBytes; ++i) longText += "line " + std::to_string(i) + "\r\n";
  const struct {
    const char* name;
    Call call;
    int nth;
    int error;
    std::string text;
  } cases[] = {
      {"open ENOENT", Call::Open, 1, ENOENT, "a\r\nb\r\n"},
      {"open ESTALE", Call::Open, 1, ESTALE, "a\r\nb\r\n"},
      {"lock ESTALE", Call::Lock, 1, ESTALE, "a\r\nb\r\n"},
      {"first read ESTALE", Call::Read, 1, ESTALE, "a\r\nb\r\n"},
      {"read ESTALE after data", Call::Read, 2, ESTALE, longText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ConferenceDoor t(2, 1);
    const std::string path = t.Spool(1);
    test::WriteFileText(path, c.text);
    FailingCall calls(c.call, c.nth, c.error);
    std::string content;
    EXPECT_EQ(TakeOverSpool(path, path + ".own", content, calls), 0);
    EXPECT_EQ(content, c.text);
    EXPECT_FALSE(test::FileExists(path));
    EXPECT_FALSE(test::FileExists(path + ".own"));
  }
}

// A brick restarting answers "not connected" for a while: the owner leaves
// its file where it is for a later poll, or waits for the one it renamed,
// and loses nothing.
TEST(SpoolOnNetworkFolder, TakeOverWhileTheServerIsGoneLosesNothing) {
  const struct {
    const char* name;
    Call call;
    int times;
    int pollsLeftAlone;
  } cases[] = {
      {"rename, one poll", Call::Rename, 1, 1},
      {"rename, three polls", Call::Rename, 3, 3},
      {"open after the rename", Call::Open, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ConferenceDoor t(2, 1);
    const std::string path = t.Spool(1);
    test::WriteFileText(path, "a\r\nb\r\n");
    FailingCall calls(c.call, 1, ENOTCONN, "", "", c.times);
    std::string content;
    for (int poll = 0; poll < c.pollsLeftAlone; ++poll) {
      EXPECT_EQ(TakeOverSpool(path, path + ".own", content, calls), 0);
      EXPECT_EQ(content, "");
      EXPECT_EQ(test::ReadWholeFile(path), "a\r\nb\r\n");
    }
    EXPECT_EQ(TakeOverSpool(path, path + ".own", content, calls), 0);
    EXPECT_EQ(content, "a\r\nb\r\n");
    EXPECT_FALSE(test::FileExists(path));
    EXPECT_FALSE(test::FileExists(path + ".own"));
  }
}

}  // namespace
}  // namespace ziq
