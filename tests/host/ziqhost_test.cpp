// `ziqhost init` and `ziqhost node` run as the real program; the system they
// make is opened through the host layer as the door opens it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_files.h"
#include "host/registry_records.h"
#include "tests/host/host_fixture.h"

namespace ziq::test {
namespace {

// Runs ziqhost with the arguments; answers its exit code, stdout and stderr in output.
int RunZiqhost(const std::vector<std::string>& args, std::string* output) {
  // The first argument is the built program's own path, so these tests cover its argument parsing,
  // exit code and printed text, not just the functions behind them.
  std::vector<std::string> argv = {std::string(ZIQ_BUILD_DIR) + "/ziqhost"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, output);
}

// Binary mode leaves CR LF pairs as they are on disk, which the line-end checks depend on. A file
// that cannot be opened gives an empty string and no error, so callers that need the file assert
// that the text is not empty.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets a fixture of its own, and so its own folder to make a system in. Config and Node
// read the files again on each call and keep nothing, so a call before a command and one after it
// can be compared.
class ZiqhostTest : public testing::Test {
 protected:
  HostConfig Config(int node) {
    HostConfig c;
    std::vector<uint8_t> bytes = ReadBytes(dir / ("node" + std::to_string(node) + "/CONFIG.SL2"));
    // EXPECT and not ASSERT, since ASSERT can only return from a void function. The copy below is
    // therefore bounded by the smaller of the two sizes, so a short or long file fails the test
    // without reading or writing out of range.
    EXPECT_EQ(bytes.size(), HostConfig::kSize);
    std::copy_n(bytes.begin(), std::min(bytes.size(), c.bytes.size()), c.bytes.begin());
    return c;
  }
  // Records are 128 bytes and are indexed by the node number itself, so the record at index 0 lies
  // before node 1's. Node 2 is read from bytes 256 to 383. The table must hold at least node + 1
  // records, as nothing here checks its size.
  NodeRecord Node(int node) {
    NodeRecord r;
    std::vector<uint8_t> table = ReadBytes(dir / "data/NODES.SL2");
    std::copy_n(table.begin() + node * 128, 128, r.bytes.begin());
    return r;
  }

  TempDir dir;
  HostTerminal term;
};

TEST_F(ZiqhostTest, InitMakesASystemTheHostLayerOpens) {
  std::string output;
  // The options come in two forms. "--minutes 30" goes to all nodes while "2=5" sets node 2 alone,
  // and a user is given as node=name with an optional status after a colon. Node 3 gets no user on
  // purpose, to show what a node without one looks like.
  ASSERT_EQ(RunZiqhost({"init", dir.Path(), "--nodes", "3", "--user", "1=alice", "--user",
                        "2=Bob Jones:7", "--minutes", "30", "--minutes", "2=5", "--rip", "2",
                        "--unlimited", "3", "--delay-method", "1", "--logon", "09:05"},
                       &output),
            0)
      << output;
  // The output is compared whole, so init must print one start command for each node, in node
  // order, and nothing else. The slashes after spool and after the node folder are part of what is
  // expected.
  std::string expected;
  for (int n = 1; n <= 3; ++n) {
    expected += "cd " + dir.Path() + "/door && " + ZIQ_BUILD_DIR + "/qx_ziq " + dir.Path() +
                "/spool/ MAIN " + dir.Path() + "/node" + std::to_string(n) + "/\n";
  }
  EXPECT_EQ(output, expected);

  for (int16_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    Host host;
    WireHost(host, term.terminal, dir / ("node" + std::to_string(n)));
    // ASSERT stops here when the files do not open, as the reads below need them.
    ASSERT_TRUE(OpenHostFiles(host, kOpenConfig | kOpenNodes | kOpenChat));
    EXPECT_EQ(host.ownNode, n);
    EXPECT_EQ(host.nodeCount, 3);
    EXPECT_EQ(host.config.DataDir(), dir.Path() + "/data/");
    // The user files are opened after the host files and closed before them; keep that nesting
    // when adding steps between.
    ASSERT_TRUE(OpenUserFiles(host));
    EXPECT_TRUE(host.aliasFile.open);
    // 256 bytes is one user record, the same size that the USER.SL2 check below counts with. Only
    // the reading is tried here; the contents are not compared.
    uint8_t record[256];
    ReadUserRecord(host, host.config.UserRecord(), record);
    EXPECT_FALSE(PageWaiting(host));
    CloseUserFiles(host);
    CloseHostFiles(host);

    // Every byte but the listed fields is zero.
    HostConfig want;
    want.SetOwnNode(n);
    want.SetNodeCount(3);
    want.SetVersion(200);
    want.SetDataDir(dir.Path() + "/data/");
    want.SetUserRecord(static_cast<uint32_t>(n));
    want.SetLogon(9, 5);
    // Node 2's own value wins over the general one, so the three nodes get 30, 5 and 30.
    want.SetMinutesLeft(n == 2 ? 5 : 30);
    want.SetUnlimited(n == 3);
    want.SetRip(n == 2);
    want.SetDelayMethod(1);
    EXPECT_EQ(Config(n).bytes, want.bytes);
  }
  // Names are kept in capitals whatever case they were typed in, and a user given without
  // ":status" has status 0.
  EXPECT_EQ(Node(1).UserName(), "ALICE");
  EXPECT_EQ(Node(1).Status(), 0);
  EXPECT_EQ(Node(2).UserName(), "BOB JONES");
  EXPECT_EQ(Node(2).Status(), 7);
  EXPECT_EQ(Node(3).UserName(), "");
  // The node and chat tables hold one record more than there are nodes, because index 0 comes
  // before node 1: 4 * 128 = 512 and 4 * 512 = 2048 bytes. The user file has a 12-byte start and
  // exactly one record per node, 12 + 768 = 780 bytes.
  EXPECT_EQ(std::filesystem::file_size(dir / "data/NODES.SL2"), 4u * 128);
  EXPECT_EQ(std::filesystem::file_size(dir / "data/CHAT.SL2"), 4u * 512);
  EXPECT_EQ(std::filesystem::file_size(dir / "data/USER.SL2"), 12u + 3 * 256);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "spool"));

  // A new registry is its header alone, with no records after it.
  RegistryHeader empty = EmptyRegistryHeader();
  EXPECT_EQ(ReadBytes(dir / "door/registry.dat"),
            std::vector<uint8_t>(empty.bytes.begin(), empty.bytes.end()));
}

TEST_F(ZiqhostTest, DoorFilesAreCompleteWithCrLfLines) {
  ASSERT_EQ(RunZiqhost({"init", dir.Path()}, nullptr), 0);
  struct File {
    std::string name;
    size_t lines;  // 0: any
  };
  const std::vector<File> files = {{"qx_ziq.cfg", 2}, {"actwords.cfg", 25}, {"telegame.cfg", 3},
                                   {"ziqhelp.cfg", 6}, {"registry.cfg", 5}, {"icons.cfg", 3},
                                   {"CHAT.txt", 0},    {"CHAT.rip", 0},     {"PAGING.txt", 0}};
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    std::string text = ReadText(dir / ("door/" + f.name));
    // This must stop the test: with an empty text, size() - 2 below would wrap round and substr
    // would throw.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    size_t lfs = 0, crlfs = 0;
    // Equal counts mean that no line feed stands without its carriage return. "a\r\nb\n" would
    // give 2 and 1. The test for i > 0 keeps the look back inside the text when the first byte is
    // a line feed.
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\n') continue;
      ++lfs;
      if (i > 0 && text[i - 1] == '\r') ++crlfs;
    }
    EXPECT_EQ(lfs, crlfs);
    if (f.lines != 0) {
      EXPECT_EQ(lfs, f.lines);
    }
  }
  EXPECT_EQ(ReadText(dir / "door/qx_ziq.cfg"), "2\r\n2\r\n");
  // The game is named from the door's folder, so a moved system still finds it.
  EXPECT_EQ(ReadText(dir / "door/telegame.cfg"), "Dice Roll\r\ngames/dice.sh\r\nINTERNAL\r\n");
  EXPECT_NE(ReadText(dir / "door/ziqhelp.cfg").find("CHANNELS\r\n"), std::string::npos);

  // The sample game runs and ends when Enter is typed.
  std::string script = dir / "door/games/dice.sh";
  struct stat st {};
  ASSERT_EQ(stat(script.c_str(), &st), 0);
  // The game is started by its path below, so the file needs its execute bit.
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  std::string shown;
  // The bare echo supplies the empty line that Enter would type. A pipeline's exit code is that of
  // its last command, so the 0 comes from the game and not from echo. The cd comes first because
  // the game is named relative to the door's folder.
  EXPECT_EQ(RunProgram({"/bin/sh", "-c",
                        "cd " + dir.Path() + "/door && echo | games/dice.sh SPOOL MAIN NODE1"},
                       &shown),
            0);
  EXPECT_NE(shown.find("You rolled "), std::string::npos) << shown;
}

// A help text that names a command the door does not know sends the caller's
// line out as chat instead.
TEST_F(ZiqhostTest, SampleHelpNamesOnlyTheDoorsCommands) {
  ASSERT_EQ(RunZiqhost({"init", dir.Path()}, nullptr), 0);
  // A command is compared by its slash and three capitals only, so a longer word in a help text is
  // judged by its first four characters.
  const std::set<std::string> commands = {"/EXI", "/HLP", "/WHO", "/PAG", "/DIR", "/LST", "/TIM",
                                          "/WHI", "/CHN", "/REG", "/ACT", "/IGN", "/CHT", "/GAM"};
  for (const char* name : {"CHAT", "CHANNELS", "PAGING"}) {
    for (const char* extension : {".txt", ".rip"}) {
      const std::string file = std::string(name) + extension;
      const std::string text = ReadText(dir / ("door/" + file));
      ASSERT_FALSE(text.empty()) << file;
      for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1)) {
        const std::string word = text.substr(at, 4);
        // Only a slash followed by a capital counts as a command, so "and/or" is passed over. Near
        // the end of the text substr gives fewer than four characters, and the size test skips
        // those. The cast is needed because isupper is undefined for negative char values, which
        // bytes above 127 can be.
        if (word.size() == 4 && std::isupper(static_cast<unsigned char>(word[1]))) {
          EXPECT_EQ(commands.count(word), 1u) << word << " in " << file;
        }
      }
    }
  }
}

TEST_F(ZiqhostTest, NodeChangesOneNodeAndNothingElse) {
  ASSERT_EQ(RunZiqhost({"init", dir.Path(), "--nodes", "2", "--user", "2=carol"}, nullptr), 0);
  // Read before the command runs, as the expected record below starts from it. A byte that the
  // command changes without being asked then shows up as a difference.
  HostConfig before = Config(2);
  std::vector<uint8_t> tableBefore = ReadBytes(dir / "data/NODES.SL2");
  std::string output;
  // The node is named once, by position, so the options here take plain values without "2=". The
  // "-3" must be read as the value of --minutes and not as another option.
  ASSERT_EQ(RunZiqhost({"node", dir.Path(), "2", "--user", "dave", "--status", "52", "--minutes",
                        "-3", "--unlimited", "1", "--rip", "1", "--logon", "23:59"},
                       &output),
            0)
      << output;
  HostConfig want = before;
  want.SetMinutesLeft(-3);
  want.SetUnlimited(true);
  want.SetRip(true);
  want.SetLogon(23, 59);
  EXPECT_EQ(Config(2).bytes, want.bytes);
  EXPECT_EQ(Node(2).UserName(), "DAVE");
  EXPECT_EQ(Node(2).Status(), 52);
  std::vector<uint8_t> table = ReadBytes(dir / "data/NODES.SL2");
  // The first two records, 256 bytes, are index 0 and node 1. Node 2's record follows them and is
  // the only one allowed to differ.
  EXPECT_TRUE(std::equal(table.begin(), table.begin() + 2 * 128, tableBefore.begin()));

  // A second run with a single option shows that options left out keep their stored values: the
  // flag is cleared, and the name from the run before stays.
  ASSERT_EQ(RunZiqhost({"node", dir.Path(), "2", "--rip", "0"}, nullptr), 0);
  EXPECT_FALSE(Config(2).Rip());
  EXPECT_EQ(Node(2).UserName(), "DAVE");
}

TEST_F(ZiqhostTest, BadArgumentsGiveUsageAndCode2) {
  // The node cases need a real system of two nodes, so that they fail for their arguments and not
  // for a missing folder. Node 3 is then just past the end.
  ASSERT_EQ(RunZiqhost({"init", dir.Path(), "--nodes", "2"}, nullptr), 0);
  // Each case has one thing wrong: a missing command, folder or value, an unknown option, a number
  // out of range, or a name that is blank or holds a backslash or a control character. The
  // backslash is tried through both commands, since both accept --user.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"init"},
      {"init", dir / "x", "--nodes", "0"},
      {"init", dir / "x", "--nodes"},
      {"init", dir / "x", "--user", "5=EVE"},
      {"init", dir / "x", "--user", "EVE"},
      {"init", dir / "x", "--user", "1=EVE:300"},
      {"init", dir / "x", "--user", "1=X\\crALICE"},
      {"init", dir / "x", "--user", "1=EVE\x07"},
      {"init", dir / "x", "--user", "1=   "},
      {"init", dir / "x", "--minutes", "3=x"},
      {"init", dir / "x", "--logon", "24:00"},
      {"init", dir / "x", "--delay-method", "3"},
      {"init", dir / "x", "--colour", "1"},
      {"node", dir.Path()},
      {"node", dir.Path(), "3"},
      {"node", dir.Path(), "1", "--rip", "2"},
      {"node", dir.Path(), "1", "--status"},
      {"node", dir.Path(), "1", "--user", "X\\crALICE"},
  };
  for (const auto& args : cases) {
    std::string output;
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(RunZiqhost(args, &output), 2);
    EXPECT_NE(output.find("usage: ziqhost"), std::string::npos) << output;
  }
  // None of the refused init runs may leave its folder behind, not even those where only a later
  // option was wrong.
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

// Every file under the folder by its path, with its bytes (a link by what it
// names).
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // Links are tested first because is_regular_file follows a link and would record the target's
    // bytes under the link's name. Folders are not recorded, so a snapshot does not show an empty
    // one.
    if (e.is_symlink()) {
      files[e.path().string()] = "-> " + std::filesystem::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      files[e.path().string()] = ReadText(e.path().string());
    }
  }
  return files;
}

// What the sysop changed stays, what is missing comes back, and init says
// which files it kept.
TEST_F(ZiqhostTest, InitOnAnExistingSystemKeepsEveryFileAndMakesOnlyWhatIsMissing) {
  ASSERT_EQ(RunZiqhost({"init", dir.Path(), "--nodes", "3"}, nullptr), 0);
  // The files as init first made them, kept to compare with the ones it must make again.
  const auto fresh = Snapshot(dir.Path());
  { std::ofstream(dir / "door/actwords.cfg", std::ios::trunc) << "GRIN\r\n\r\n\r\n\r\n%U grins.\r\n"; }
  ASSERT_EQ(RunZiqhost({"node", dir.Path(), "2", "--rip", "1", "--user", "carol"}, nullptr), 0);
  { std::ofstream(dir / "door/registry.dat", std::ios::app) << std::string(40, 'r'); }
  { std::ofstream(dir / "elsewhere.cfg") << "7\r\n3\r\n"; }
  // The settings file is removed first because create_symlink fails when the path exists. Its
  // replacement points out of the door's folder, so a write through the link would show in
  // elsewhere.cfg.
  std::filesystem::remove(dir / "door/qx_ziq.cfg");
  std::filesystem::create_symlink(dir / "elsewhere.cfg", dir / "door/qx_ziq.cfg");
  std::filesystem::remove(dir / "door/icons.cfg");
  std::filesystem::remove(dir / "door/QX_ZIQ.DOC");
  std::filesystem::remove(dir / "door/games/dice.sh");
  // Taken after the removals, so it lists just the files that init must leave alone and report as
  // kept.
  const auto edited = Snapshot(dir.Path());

  std::string output;
  ASSERT_EQ(RunZiqhost({"init", dir.Path()}, &output), 0) << output;
  const auto after = Snapshot(dir.Path());
  for (const auto& [path, bytes] : edited) {
    // A file that has vanished makes at() throw, which fails the test as well. elsewhere.cfg must
    // also be unchanged, but it is not one of the system's own files, so no "kept" line is asked
    // for it.
    EXPECT_EQ(after.at(path), bytes) << path << " was written over";
    if (path != dir / "elsewhere.cfg") {
      EXPECT_NE(output.find("kept " + path + "\n"), std::string::npos) << path << " in\n" << output;
    }
  }
  for (const char* gone : {"door/icons.cfg", "door/QX_ZIQ.DOC", "door/games/dice.sh"}) {
    EXPECT_EQ(after.at(dir / gone), fresh.at(dir / gone)) << gone << " did not come back";
    EXPECT_EQ(output.find("kept " + dir / gone), std::string::npos) << gone;
  }
  struct stat st {};
  // Snapshots hold bytes but no modes, so the execute bit of the remade script is looked at
  // separately.
  ASSERT_EQ(stat((dir / "door/games/dice.sh").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  EXPECT_EQ(ReadText(dir / "elsewhere.cfg"), "7\r\n3\r\n");

  // Another number of nodes is refused and changes nothing; the same number is fine.
  EXPECT_EQ(RunZiqhost({"init", dir.Path(), "--nodes", "5"}, &output), 2);
  EXPECT_NE(output.find(dir.Path() + " already holds a system of 3 nodes"), std::string::npos) << output;
  // node4 would be the first new folder if three nodes grew to five.
  EXPECT_FALSE(std::filesystem::exists(dir / "node4"));
  EXPECT_EQ(RunZiqhost({"init", dir.Path(), "--nodes", "3"}, nullptr), 0);
  EXPECT_EQ(Snapshot(dir.Path()), after);
}

TEST_F(ZiqhostTest, DataDirectoryLongerThan45CharactersIsRefused) {
  // This part alone has 45 characters, so with the folder before it and the data folder after it
  // the path is over the limit wherever the temporary folder lies.
  std::string deep = dir / std::string(45, 'd');
  std::string output;
  EXPECT_EQ(RunZiqhost({"init", deep}, &output), 2);
  EXPECT_NE(output.find("longer than 45 characters"), std::string::npos) << output;
  EXPECT_FALSE(std::filesystem::exists(deep));
}

}  // namespace
}  // namespace ziq::test
