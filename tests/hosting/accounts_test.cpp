// Owned names on disk: the accounts file's form, the files it refuses, and
// changes from two processes at once under the lock while a third reads.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "hosting/accounts.h"
#include "hosting/private_file.h"

namespace ziq {
namespace {

// Owns one folder under /tmp for the length of a test and removes it with all it holds.
class TempDir {
 public:
  TempDir() {
    // A writable array and not a pointer to a literal, because mkdtemp puts the chosen name over
    // the six X characters.
    char name[] = "/tmp/zqaXXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The stream is a temporary that closes at the end of its statement, so the text is on disk before
// the mode is set. chmod gives the exact mode, which the umask would otherwise narrow when the
// file is created.
void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

// One real hash for the tests that need a well-formed line (hashing is slow).
const std::string& SomeHash() {
  // Hashed once, on the first call, and shared by the tests after that. If hashing fails the
  // string is empty, which the prefix check in the first test catches.
  static const std::string hash = HashPassword("correct horse").value_or("");
  return hash;
}

TEST(Accounts, TheFileKeepsNameTabHashLinesAndRefusesAnythingElse) {
  const std::string h = SomeHash();
  ASSERT_EQ(h.rfind("$argon2id$", 0), 0u);
  // Each refused text differs from a good file in one respect, such as a space for the tab,
  // another Argon2 kind, a blank line or a lost final line end. The expected error is only the
  // start of the message, so some rows give a shorter form of the same one.
  struct Case {
    std::string text;
    const char* error;  // nullptr: the file is read
  } cases[] = {
      {"", nullptr},
      {"ALICE\t" + h + "\nJ\x94RG\t" + h + "\n", nullptr},
      {"ALICE\t" + h, "line 1 has no line end"},
      {"ALICE " + h + "\n", "line 1 is not a name, a tab and an Argon2id password hash"},
      {"ALICE\t$argon2i$v=19$m=4096,t=3,p=1$c2FsdHNhbHQ$aGFzaGhhc2g\n", "line 1 is not a name"},
      {"ALICE\t$argon2id$garbage\n", "line 1 is not a name"},
      {"ALICE\t" + h + "\n\n", "line 2 is not a name"},
      {"ALICE\t" + h + "\nA\\CRB\t" + h + "\n", "line 2: the name holds a backslash"},
      {"alice\t" + h + "\n", "line 1: the name is not kept as the host keeps names"},
      {"\t" + h + "\n", "line 1: the name is empty"},
      {"J\x94RG\t" + h + "\nJ\x99RG\t" + h + "\n", "line 2 repeats a name"},  // jörg, JÖRG
      {std::string("\x00\xff\x13", 3) + "\n", "line 1 is not a name"},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<Accounts> accounts = ParseAccounts(c.text, "F", error);
    if (c.error == nullptr) {
      ASSERT_TRUE(accounts.has_value()) << c.text << ": " << error;
      // What was read must be written back byte for byte, so reading and saving an unchanged list
      // does not alter the file. The empty text stands for a list without accounts.
      EXPECT_EQ(AccountsText(*accounts), c.text);
    } else {
      EXPECT_FALSE(accounts.has_value()) << c.text;
      // rfind with position 0 is a test for a prefix. The message starts with the name given to
      // ParseAccounts, here "F", so that the reader learns which file is meant.
      EXPECT_EQ(error.rfind(std::string("F ") + c.error, 0), 0u) << c.text << ": " << error;
    }
  }
  std::string error;
  auto accounts = ParseAccounts("J\x94RG\t" + h + "\n", "F", error);
  ASSERT_TRUE(accounts);
  EXPECT_NE(accounts->Find("J\x99RG"), nullptr);  // the capital Ö finds the small one
  // Only case is folded. An O without its dots is a different letter and so a different name.
  EXPECT_EQ(accounts->Find("JORG"), nullptr);
}

TEST(Accounts, AFileThatIsNotThisUsersPrivatePlainFileIsRefused) {
  struct Case {
    const char* what;
    std::function<bool(const std::string& path)> make;  // false: cannot be made here
    const char* error;
  } cases[] = {
      {"a link to a good file",
       [](const std::string& p) {
         // The target is itself acceptable, empty and with mode 0600, so the link is the only
         // reason left for refusing.
         WriteFile(p + ".real", "");
         return symlink((p + ".real").c_str(), p.c_str()) == 0;
       },
       "is a symbolic link, not a plain file"},
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; },
       "is a FIFO, not a plain file"},
      {"a directory", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; },
       "is a directory, not a plain file"},
      {"open to others",
       [](const std::string& p) {
         WriteFile(p, "", 0644);
         return true;
       },
       "is open to other users (mode 0644); it must be mode 0600"},
      {"another user's",
       [](const std::string& p) {
         WriteFile(p, "");
         return chown(p.c_str(), 65534, 65534) == 0;  // only root can give a file away
       },
       "belongs to user 65534"},
      {"too big",
       [](const std::string& p) {
         WriteFile(p, std::string(9 * 1024 * 1024, 'x'));
         return true;
       },
       "is larger than"},
  };
  for (const Case& c : cases) {
    // A new folder for each case, since all of them put their file at the same path.
    TempDir dir;
    const std::string path = AccountsPath(dir.Path());
    // A case that this system or user cannot set up is reported and skipped, not counted as a
    // failure.
    if (!c.make(path)) {
      std::cerr << "cannot make " << c.what << " here; not tried\n";
      continue;
    }
    std::string error;
    // For the FIFO this call must also come back: a plain blocking open for reading would wait for
    // a writer that never comes.
    EXPECT_FALSE(ReadAccounts(dir.Path(), error).has_value()) << c.what;
    EXPECT_EQ(error.rfind(path + " " + c.error, 0), 0u) << c.what << ": " << error;
    // Cleared so that the second check cannot pass on the message left by the first call.
    error.clear();
    // Adding must refuse for the same reason as reading, and not put a new file in place of the
    // one it finds.
    EXPECT_EQ(AddAccount(dir.Path(), "BOB", SomeHash(), error), AccountChange::Failed) << c.what;
    EXPECT_EQ(error.rfind(path + " " + c.error, 0), 0u) << c.what << ": " << error;
  }
}

TEST(Accounts, ChangesReplaceTheFileWholeWithMode0600) {
  TempDir dir;
  std::string error;
  ASSERT_EQ(ReadAccounts(dir.Path(), error).value().list.size(), 0u);  // no file yet: no accounts
  ASSERT_EQ(AddAccount(dir.Path(), "J\x94RG", SomeHash(), error), AccountChange::Done) << error;
  struct stat first {};
  ASSERT_EQ(stat(AccountsPath(dir.Path()).c_str(), &first), 0);
  // The mask keeps the set-id and sticky bits along with the permissions, so none of those may be
  // set either.
  EXPECT_EQ(first.st_mode & 07777, 0600u);
  // The capital Ö is the same name as the one stored, so nothing is added and the answer is
  // Unchanged, not a failure.
  EXPECT_EQ(AddAccount(dir.Path(), "J\x99RG", SomeHash(), error), AccountChange::Unchanged);
  ASSERT_EQ(AddAccount(dir.Path(), "ALICE", SomeHash(), error), AccountChange::Done) << error;
  struct stat second {};
  ASSERT_EQ(stat(AccountsPath(dir.Path()).c_str(), &second), 0);
  EXPECT_NE(first.st_ino, second.st_ino);  // a new file, not the old one rewritten
  // Removal folds case too: the small letters find the stored capitals. The second try finds
  // nothing left to remove.
  EXPECT_EQ(RemoveAccount(dir.Path(), "j\x94rg", error), AccountChange::Done);
  EXPECT_EQ(RemoveAccount(dir.Path(), "J\x94RG", error), AccountChange::Unchanged);
  std::optional<Accounts> left = ReadAccounts(dir.Path(), error);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->list.size(), 1u);
  EXPECT_EQ(left->list[0].name, "ALICE");
  // Nothing is left beside the file but its lock.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    ++entries;
    EXPECT_TRUE(e.path().filename() == "ziqhost.accounts" ||
                e.path().filename() == "ziqhost.accounts.lock")
        << e.path();
  }
  // The loop allows just two names, and the count shows that both are there, so no temporary file
  // has stayed behind.
  EXPECT_EQ(entries, 2);
}

// Two processes add names at once while a third reads the file over and
// over: every name arrives (the lock keeps one change from undoing the
// other) and the reader never meets a file it cannot read.
TEST(Accounts, TwoWritersLoseNothingAndAReaderNeverMeetsHalfAFile) {
  TempDir dir;
  // Hashed before the forks, so the children inherit the result and spend their time changing the
  // file, not hashing.
  const std::string hash = SomeHash();
  constexpr int kEach = 40;
  auto writer = [&](char letter) {
    pid_t pid = fork();
    // The parent gets the child's pid and returns. The child stays in the loop below and leaves by
    // _exit, which runs no destructors; a normal return would carry on with the test in the child
    // and remove the shared folder.
    if (pid != 0) return pid;
    for (int i = 0; i < kEach; ++i) {
      std::string error;
      // The letter keeps the two sets of names apart, A0 to A39 and B0 to B39, so each call must
      // answer Done. Unchanged would count as a failure.
      if (AddAccount(dir.Path(), std::string(1, letter) + std::to_string(i), hash, error) !=
          AccountChange::Done) {
        _exit(1);
      }
    }
    _exit(0);
  };
  // Started before the writers, so it may read while there is no file yet. That counts as no
  // accounts and not as an error.
  pid_t reader = fork();
  if (reader == 0) {
    for (;;) {  // until the writers are done
      std::string error;
      if (!ReadAccounts(dir.Path(), error)) _exit(1);
    }
  }
  pid_t a = writer('A'), b = writer('B');
  for (pid_t pid : {a, b}) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }
  // The reader leaves by itself only when a read has failed. Ending by this signal therefore shows
  // that it was still reading without error after both writers had finished.
  kill(reader, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the reader met a file it could not read";
  std::string error;
  auto accounts = ReadAccounts(dir.Path(), error);
  ASSERT_TRUE(accounts) << error;
  EXPECT_EQ(accounts->list.size(), 2u * kEach);
}

TEST(Accounts, PasswordsAreHashedAsTheyAreAndChosenWithinTheirBounds) {
  const std::string hash = SomeHash();
  EXPECT_TRUE(PasswordMatches(hash, "correct horse"));
  EXPECT_FALSE(PasswordMatches(hash, "correct hors"));
  EXPECT_FALSE(PasswordMatches(hash, "Correct horse"));
  EXPECT_FALSE(PasswordMatches("not a hash", "correct horse"));
  // The length is given because the text starts with a zero byte, where a plain literal would end.
  // Below, the first byte alone must not match, as it would if the password were cut at that zero.
  const std::string odd("\x00\xff\r\n\x1b[A", 7);
  std::optional<std::string> oddHash = HashPassword(odd);
  ASSERT_TRUE(oddHash);
  EXPECT_TRUE(PasswordMatches(*oddHash, odd));
  EXPECT_FALSE(PasswordMatches(*oddHash, odd.substr(0, 1)));

  // No value means the password is accepted, and both bounds are inclusive: 8 and 128 pass. The
  // length is counted in characters, and an é takes two bytes in UTF-8, so a password can have
  // more than 8 bytes and still be too short.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"1234567", "is shorter than 8 characters"},
      {"12345678", std::nullopt},
      {"caf\xc3\xa9\xc3\xa9\xc3\xa9", "is shorter than 8 characters"},  // 7 characters, 10 bytes
      {std::string(128, 'x'), std::nullopt},
      {std::string(129, 'x'), "is longer than 128 characters"},
  };
  for (const auto& [password, fault] : cases) EXPECT_EQ(PasswordFault(password), fault) << password;
}

}  // namespace
}  // namespace ziq
