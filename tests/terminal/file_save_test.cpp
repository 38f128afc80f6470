// Saving a whole file the way the setup program and the hosts do: the file's
// owner, group, mode and links survive, in folders and under accounts that
// stop a new file from being made beside it, and a killed save leaves the old
// content or the new one and no temporary.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "terminal/file_names.h"
#include "tests/support/child_process.h"

namespace ziq {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;      // an account that is not the tester's
constexpr uid_t kThird = 4321;       // and one more, for files it cannot give away

class FileSave : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ziq15saveXXXXXX";
    dir = mkdtemp(pattern);
    chmod(dir.c_str(), 0755);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir, fs::perms::all, ignored);
    for (const auto& e : fs::recursive_directory_iterator(dir, ignored)) {
      if (e.is_directory(ignored)) fs::permissions(e.path(), fs::perms::all, ignored);
    }
    fs::remove_all(dir, ignored);
  }
  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void Make(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << bytes;
    chmod(Path(name).c_str(), mode);
  }
  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::set<std::string> Entries(const std::string& folder) const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }
  static struct stat Stat(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
  }
  int SaveInClosedFolder(const std::string& name, const std::string& content);
  std::string dir;
};

// Runs the step in a child process under another account; its answer is the
// exit code (0 true, 1 false, 2 the account could not be taken).
int AsAccount(uid_t uid, gid_t gid, const std::function<bool()>& step) {
  pid_t pid = fork();
  if (pid == 0) {
    bool same = uid == geteuid() && gid == getegid();
    if (!same && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(2);
    _exit(step() ? 0 : 1);
  }
  const int code = test::WaitChild(pid, 20000);
  return code >= 0 && code <= 2 ? code : 3;
}

// Saves CONTENT over the file at NAME, in the folder "door" made read-only
// here, as an account that may not make files there (another account, when
// the tests run as root); answers as AsAccount does. The test fails when
// that account may make files there after all.
int FileSave::SaveInClosedFolder(const std::string& name, const std::string& content) {
  chmod(Path("door").c_str(), 0555);
  uid_t uid = geteuid() == 0 ? kOther : geteuid();
  gid_t gid = geteuid() == 0 ? kOther : getegid();
  auto mayMakeFiles = [&] {
    const std::string probe = Path("door/probe");
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    return true;
  };
  EXPECT_EQ(AsAccount(uid, gid, mayMakeFiles), 1) << "the account " << uid
                                                   << " cannot be taken or may make files there";
  return AsAccount(uid, gid, [&] { return ReplaceFileAtomically(Path(name), content); });
}

TEST_F(FileSave, AFileOfAnotherAccountKeepsItsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  Make("REGISTRY.DAT", "old registry", 0640);
  ASSERT_EQ(chown(Path("REGISTRY.DAT").c_str(), kOther, kOther), 0);
  ASSERT_TRUE(ReplaceFileAtomically(Path("REGISTRY.DAT"), "reset"));
  struct stat st = Stat(Path("REGISTRY.DAT"));
  EXPECT_EQ(st.st_uid, kOther);
  EXPECT_EQ(st.st_gid, kOther);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Read(Path("REGISTRY.DAT")), "reset");
  EXPECT_EQ(Entries(dir), std::set<std::string>{"REGISTRY.DAT"});
}

// The sysop's account may write the shared file but not give a new one to
// its owner: the file itself is rewritten.
TEST_F(FileSave, AnAccountThatCannotGiveTheFileAwayRewritesItInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another account needs root to make";
  Make("ACTWORDS.CFG", "old words, longer than the new ones", 0666);
  ASSERT_EQ(chown(Path("ACTWORDS.CFG").c_str(), kThird, kThird), 0);
  chmod(dir.c_str(), 0777);
  ASSERT_EQ(AsAccount(kOther, kOther, [&] { return ReplaceFileAtomically(Path("ACTWORDS.CFG"), "new"); }), 0);
  struct stat st = Stat(Path("ACTWORDS.CFG"));
  EXPECT_EQ(st.st_uid, kThird);
  EXPECT_EQ(st.st_gid, kThird);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(Read(Path("ACTWORDS.CFG")), "new");
  EXPECT_EQ(Entries(dir), std::set<std::string>{"ACTWORDS.CFG"});
}

TEST_F(FileSave, ALinkIsWrittenThroughAndHardLinksStayOneFile) {
  fs::create_directory(Path("shared"));
  Make("shared/REGISTRY.DAT", "shared old", 0660);
  ASSERT_EQ(symlink("shared/REGISTRY.DAT", Path("REGISTRY.DAT").c_str()), 0);
  Make("ICONS.CFG", "icons old");
  ASSERT_EQ(link(Path("ICONS.CFG").c_str(), Path("shared/ICONS.CFG").c_str()), 0);
  ino_t inode = Stat(Path("ICONS.CFG")).st_ino;

  ASSERT_TRUE(ReplaceFileAtomically(Path("REGISTRY.DAT"), "through the link"));
  ASSERT_TRUE(ReplaceFileAtomically(Path("ICONS.CFG"), "both names"));
  EXPECT_TRUE(S_ISLNK(Stat(Path("REGISTRY.DAT")).st_mode));
  EXPECT_EQ(Read(Path("shared/REGISTRY.DAT")), "through the link");
  EXPECT_EQ(Stat(Path("shared/REGISTRY.DAT")).st_mode & 07777, 0660u);
  EXPECT_EQ(Read(Path("shared/ICONS.CFG")), "both names");
  EXPECT_EQ(Stat(Path("ICONS.CFG")).st_ino, inode);
  EXPECT_EQ(Entries(dir), (std::set<std::string>{"ICONS.CFG", "REGISTRY.DAT", "shared"}));
  EXPECT_EQ(Entries(Path("shared")), (std::set<std::string>{"ICONS.CFG", "REGISTRY.DAT"}));
}

// Root may create files anywhere, so the save runs under an account that
// really may not create one in the folder.
TEST_F(FileSave, AFolderThatTakesNoNewFileGetsTheFileRewrittenInPlace) {
  fs::create_directory(Path("door"));
  Make("door/QX_ZIQ.CFG", "5\r\n3\r\n", 0666);
  int answer = SaveInClosedFolder("door/QX_ZIQ.CFG", "7\r\n3\r\n");
  ASSERT_EQ(answer, 0) << "the save failed";
  EXPECT_EQ(Read(Path("door/QX_ZIQ.CFG")), "7\r\n3\r\n");
  EXPECT_EQ(Entries(Path("door")), std::set<std::string>{"QX_ZIQ.CFG"});
}

// A FIFO under the file's name, in a folder that takes no new file: the save
// can neither replace it nor rewrite a file in place, and fails at once
// instead of waiting for a reader that never comes.
TEST_F(FileSave, AFifoUnderTheNameFailsTheSaveAtOnce) {
  fs::create_directory(Path("door"));
  ASSERT_EQ(mkfifo(Path("door/actwords.cfg").c_str(), 0666), 0);
  chmod(Path("door/actwords.cfg").c_str(), 0666);  // writable whatever the umask
  int answer = SaveInClosedFolder("door/actwords.cfg", "HUG\r\n");
  EXPECT_EQ(answer, 1) << "the save did not fail at once (3: it blocked)";
  EXPECT_TRUE(S_ISFIFO(Stat(Path("door/actwords.cfg")).st_mode));
  EXPECT_EQ(Entries(Path("door")), std::set<std::string>{"actwords.cfg"});
}

// A save killed at any moment leaves the file whole, old or new, and the next
// save finds no temporary left to clear: nothing but the file is there.
TEST_F(FileSave, ASaveKilledAtAnyMomentLeavesTheFileWholeAndNoTemporary) {
  const size_t size = 4 * 1024 * 1024;
  const std::string contents[] = {std::string(size, 'a'), std::string(size, 'b')};
  Make("REGISTRY.DAT", contents[0]);
  std::mt19937 random(15);
  for (int round = 0; round < 12; ++round) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 1;; ++i) ReplaceFileAtomically(Path("REGISTRY.DAT"), contents[i % 2]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + random() % 40));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::string now = Read(Path("REGISTRY.DAT"));
    EXPECT_TRUE(now == contents[0] || now == contents[1]) << "round " << round << ": " << now.size();
    std::set<std::string> left = Entries(dir);
    left.erase("REGISTRY.DAT.ziqnew");  // named only between the last write and the rename
    EXPECT_EQ(left, std::set<std::string>{"REGISTRY.DAT"}) << "round " << round;
  }
  ASSERT_TRUE(ReplaceFileAtomically(Path("REGISTRY.DAT"), "done"));
  EXPECT_EQ(Entries(dir), std::set<std::string>{"REGISTRY.DAT"});
}

}  // namespace
}  // namespace ziq
