// The three programs answer --help and --version on standard output with exit
// code 0, and refuse an unknown option or a missing value with one line
// naming it, the usage and exit code 2, as real processes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/install/install_fixture.h"

namespace ziq::test {
namespace {

// Starts the built programs as child processes and compares exit code, standard output and
// standard error with fixed texts. The first two tests expect the answer on standard output, code
// 0 and an empty standard error; the table test expects the reverse, with code 2 and the complaint
// as the first line of standard error. The last test covers near misses of the options, which have
// to reach the door's own start instead. Each test makes its own ShortTempDir as working folder,
// so none relies on files left by another.
const std::vector<std::string> kPrograms = {"qx_ziq", "ziqsetup", "ziqhost"};

TEST(ProgramOptions, HelpAndVersionGoToStandardOutputWithCode0) {
  ShortTempDir cwd;  // holds no door files: a program that ran the door would fail
  for (const std::string& program : kPrograms) {
    SCOPED_TRACE(program);
    Ran help = RunProgram({kBuildDir + "/" + program, "--help"}, cwd.Path());
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    // With position 0, rfind can match only at the very start, so a result of 0 means the output
    // begins with this text. The blank after the name keeps a longer program name from passing.
    EXPECT_EQ(help.out.rfind("usage: " + program + " ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find(program + " --help | --version"), std::string::npos) << help.out;

    Ran version = RunProgram({kBuildDir + "/" + program, "--version"}, cwd.Path());
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.err, "");
    // Compared as a prefix, so more may follow the version on the same line; the line count below
    // holds the answer to a single line.
    const std::string expected = program + " (Ziqtalk) " + ZIQ_PROJECT_VERSION;
    EXPECT_EQ(version.out.rfind(expected, 0), 0u) << version.out;
    EXPECT_EQ(Lines(version.out).size(), 1u) << version.out;
  }
}

// Asked after a command of ziqhost (ziqhost serve --help), the help is the same.
TEST(ProgramOptions, EachCommandOfZiqhostAnswersHelpWithTheUsage) {
  ShortTempDir cwd;
  // No command gets its folder or other arguments here, so help has to be answered before missing
  // arguments are complained about.
  for (const char* command : {"init", "node", "serve", "door32", "account"}) {
    SCOPED_TRACE(command);
    Ran help = RunProgram({kBuildDir + "/ziqhost", command, "--help"}, cwd.Path());
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("usage: ziqhost ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("ziqhost(1)"), std::string::npos) << help.out;
  }
}

TEST(ProgramOptions, BadArgumentsGiveOneLineNamingThemTheUsageAndCode2) {
  ShortTempDir dir;
  struct Case {
    // args[0] is the bare program name; the expected usage line is built from it as well.
    std::vector<std::string> args;
    std::string firstLine;
  };
  // Errors of serve and door32 name the command, while those of init and node name only ziqhost.
  // The --minutes cases lie one step outside each end of the range: -1 below 0 and 32768 above
  // 32767.
  const std::vector<Case> cases = {
      {{"ziqhost"}, "ziqhost: no command given"},
      {{"ziqhost", "--frobnicate"}, "ziqhost: unknown option --frobnicate"},
      {{"ziqhost", "frobnicate"}, "ziqhost: unknown command frobnicate"},
      {{"ziqhost", "serve", dir.Path(), "--frobnicate"}, "ziqhost serve: unknown option --frobnicate"},
      {{"ziqhost", "serve", dir.Path(), "--port"}, "ziqhost serve: --port needs a value"},
      {{"ziqhost", "serve", dir.Path(), "--web-root"}, "ziqhost serve: --web-root needs a value"},
      {{"ziqhost", "serve", dir.Path(), "--web", "0", "--trusted-proxy", "proxy.example.org"},
       "ziqhost serve: --trusted-proxy needs the proxy's IP address (127.0.0.1, ::1)"},
      {{"ziqhost", "serve", dir.Path(), "--trusted-proxy", "127.0.0.1"},
       "ziqhost serve: --tls-cert, --tls-key, --web-host and --trusted-proxy are for the web page: "
       "give --web too"},
      {{"ziqhost", "serve", dir.Path(), "--minutes", "-1"},
       "ziqhost serve: --minutes needs a number from 0 (no limit) to 32767"},
      {{"ziqhost", "serve", dir.Path(), "--minutes", "32768"},
       "ziqhost serve: --minutes needs a number from 0 (no limit) to 32767"},
      {{"ziqhost", "init", dir / "new", "--frobnicate", "1"}, "ziqhost: unknown option --frobnicate"},
      {{"ziqhost", "init", dir / "new", "--nodes"}, "ziqhost: --nodes needs a value"},
      {{"ziqhost", "node", dir.Path(), "1", "--status"}, "ziqhost: --status needs a value"},
      {{"ziqhost", "door32", "DOOR32.SYS", "--bbs"}, "ziqhost door32: --bbs needs a value"},
      {{"ziqhost", "door32", "DOOR32.SYS", "--frobnicate"},
       "ziqhost door32: unknown option --frobnicate"},
      {{"ziqsetup", "--frobnicate"}, "ziqsetup: unknown option --frobnicate"},
      {{"ziqsetup", "prefix", "more"}, "ziqsetup: unexpected argument more"},
      {{"ziqsetup", "--help", "more"}, "ziqsetup: unexpected argument more"},
  };
  for (const Case& c : cases) {
    // The build path goes into a copy, because c.args[0] must stay bare for the usage check below.
    std::vector<std::string> argv = c.args;
    argv[0] = kBuildDir + "/" + argv[0];
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    Ran ran = RunProgram(argv, dir.Path());
    EXPECT_EQ(ran.code, 2);
    EXPECT_EQ(ran.out, "");
    std::vector<std::string> lines = Lines(ran.err);
    // Fatal, since lines[0] and lines[1] are read next; a failure here also ends the loop, leaving
    // later cases unrun.
    ASSERT_GE(lines.size(), 2u) << ran.err;
    EXPECT_EQ(lines[0], c.firstLine);
    EXPECT_EQ(lines[1].rfind("usage: " + c.args[0] + " ", 0), 0u) << ran.err;
  }
  // Two init cases name this folder; a refused command line must not have begun to create it.
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

// The door's parameters keep their meaning: only a first parameter that is
// exactly --help or --version answers so. Here the door starts in an empty
// folder and ends on its missing files.
TEST(ProgramOptions, TheDoorTakesOnlyAnExactFirstParameterAsAnOption) {
  ShortTempDir cwd;
  // Each case misses in one way: the option comes second or third, is in capitals, or has text
  // attached.
  const std::vector<std::vector<std::string>> cases = {
      {"spool/", "--help"}, {"--HELP"}, {"--version=1"}, {"spool/", "MAIN", "--version"}};
  for (const auto& args : cases) {
    std::vector<std::string> argv = {kBuildDir + "/qx_ziq"};
    argv.insert(argv.end(), args.begin(), args.end());
    SCOPED_TRACE(args.back());
    Ran ran = RunProgram(argv, cwd.Path(), {"SLBBS="}, 60);
    EXPECT_NE(ran.code, 0);
    EXPECT_EQ(ran.out.find("usage:"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("(Ziqtalk)"), std::string::npos) << ran.out;
    // Shows that the door really started. The two checks for absent text would also pass for a
    // program that printed nothing.
    EXPECT_NE(ran.err.find("Unable to open system files"), std::string::npos) << ran.err;
  }
}

}  // namespace
}  // namespace ziq::test
