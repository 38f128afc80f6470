// Eight processes saving registries at once, fifty each: every record stored
// whole at its own number and the header counting all of them.
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "host/bytes.h"
#include "host/host_files.h"
#include "screens/registry.h"
#include "tests/commands/fake_caller.h"
#include "tests/stress/stress_support.h"

namespace ziq::test {
namespace {

constexpr int kProcesses = 8;
constexpr int kSaves = 50;

// The padding grows with k and its letter changes with the node, so bytes mixed from two writers
// show up in a comparison. Answer 3 of node 2 ends in 100 + 21 = 121 letters 'c'.
std::string Answer(int node, int save, size_t k) {
  return "answer " + std::to_string(k) + " of save " + std::to_string(save) + " by node " +
         std::to_string(node) + std::string(100 + k * 7, static_cast<char>('a' + node));
}

// The child saves this record and the parent builds it again to compare, so it must depend on
// nothing but node and save.
RegistryRecord Expected(int node, int save) {
  RegistryRecord r;
  r.SetName("N" + std::to_string(node) + "S" + std::to_string(save));
  r.SetIcon(static_cast<uint16_t>(node));
  r.SetAnswerCount(kRegistryAnswers);
  for (size_t k = 1; k <= kRegistryAnswers; ++k) r.SetAnswer(k, Answer(node, save, k));
  return r;
}

// The child: a door of its node that only saves registries, as /REG does.
[[noreturn]] void SaveRegistries(const TestBbs& bbs, int node) {
  FakeTerminal fake;
  Host host;
  StartHostFiles(host, fake.term);
  host.hostDir = bbs.NodeDir(node);
  // The parent reads registry.dat in the door folder, and OpenRegistryData is given no directory.
  // The exit codes 90 to 93 tell the parent which step failed.
  if (chdir(bbs.DoorDir().c_str()) != 0) _exit(90);
  if (!OpenHostFiles(host, kOpenConfig | kOpenNodes)) _exit(91);
  Door door{fake.term, host};
  door.params.spoolDir = bbs.SpoolDir();
  for (int save = 0; save < kSaves; ++save) {
    // Opened and closed anew for each save, so that the processes meet in opening and closing as
    // well as in appending.
    RegistryFile f;
    if (!OpenRegistryData(f)) _exit(92);
    if (AppendRegistryRecord(door, f, Expected(node, save)) <= 0) _exit(93);
    f.Close();
  }
  CloseHostFiles(host);
  // Leaves without unwinding: the child holds a copy of the parent's TestBbs, whose destructor
  // would delete the directory the others still save in.
  _exit(0);
}

TEST(RegistryStress, EightProcessesFiftySavesEach) {
  TestBbs bbs(UserArgs(kProcesses));
  const std::string path = bbs.DoorDir() + "/registry.dat";
  std::string before = ReadWhole(path);
  ASSERT_GE(before.size(), kRegistryRecordSize);
  RegistryHeader header;
  std::copy_n(before.begin(), kRegistryRecordSize, header.bytes.begin());
  const int existing = header.RecordCount();

  std::vector<pid_t> children;
  for (int node = 1; node <= kProcesses; ++node) {
    pid_t pid = fork();
    if (pid == 0) SaveRegistries(bbs, node);
    children.push_back(pid);
  }
  // All children are reaped before the file is read again, so no save is still under way.
  for (pid_t pid : children) EXPECT_EQ(WaitChild(pid), 0);

  std::string after = ReadWhole(path);
  std::copy_n(after.begin(), kRegistryRecordSize, header.bytes.begin());
  EXPECT_EQ(header.Signature(), kRegistrySignature);
  EXPECT_EQ(header.RecordCount(), existing + kProcesses * kSaves);
  // The header fills slot 0: with 2 records before, the file must hold 1 + 2 + 400 slots. The loop
  // below relies on this size for its offsets.
  ASSERT_EQ(after.size(), kRegistryRecordSize * (1 + existing + kProcesses * kSaves));
  // The header is cut off both sides because its count has changed; the older records must be byte
  // for byte the same.
  EXPECT_EQ(after.substr(0, before.size()).substr(kRegistryRecordSize),
            before.substr(kRegistryRecordSize));

  std::set<std::string> names;
  for (int k = existing + 1; k <= existing + kProcesses * kSaves; ++k) {
    RegistryRecord r;
    std::copy_n(after.begin() + static_cast<long>(k * kRegistryRecordSize), kRegistryRecordSize,
                r.bytes.begin());
    // The order in which the processes append is not fixed, so each record's own name says what it
    // should hold: "N3S17" is save 17 of node 3.
    int node = 0, save = 0;
    ASSERT_EQ(std::sscanf(r.Name().c_str(), "N%dS%d", &node, &save), 2) << "record " << k;
    EXPECT_EQ(r.bytes, Expected(node, save).bytes) << "record " << k << " " << r.Name();
    EXPECT_TRUE(names.insert(r.Name()).second) << "stored twice: " << r.Name();
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kProcesses * kSaves));
}

}  // namespace
}  // namespace ziq::test
