// `cmake --install` into a fresh prefix, the prefix then moved elsewhere:
// the installed programs find their own files from where they are, so the
// moved install makes a system and serves telnet and web callers from its
// own copies. A prefix that cannot be written gets nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/hosting_serve_process.h"
#include "tests/install/install_fixture.h"
#include "web_files.h"

namespace ziq::test {
namespace {

namespace fs = std::filesystem;

Ran Install(const std::string& prefix) {
  return RunProgram({"cmake", "--install", kBuildDir, "--prefix", prefix});
}

// The relative path of every file under dir.
std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (!it->is_directory()) files.push_back(fs::relative(it->path(), dir).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(InstalledTree, AMovedInstallServesTelnetAndWebCallersFromItsOwnFiles) {
  ShortTempDir t;
  Ran installed = Install(t / "prefix");
  ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  const std::vector<std::string> expected = {
      "bin/qx_ziq",
      "bin/ziqhost",
      "bin/ziqsetup",
      "lib/systemd/system/ziqtalk.service",
      "share/doc/ziqtalk/QX_ZIQ.DOC",
      "share/doc/ziqtalk/changelog.gz",
      "share/doc/ziqtalk/copyright",
      "share/doc/ziqtalk/examples/door/qx_ziq.cfg",
      "share/man/man1/qx_ziq.1.gz",
      "share/man/man1/ziqhost.1.gz",
      "share/man/man1/ziqsetup.1.gz",
      "share/ziqtalk/QX_ZIQ.DOC",
      "share/ziqtalk/web/index.html",
  };
  std::vector<std::string> files = FilesUnder(t / "prefix");
  for (const std::string& f : expected) {
    EXPECT_TRUE(std::binary_search(files.begin(), files.end(), f)) << f << " is not installed";
  }
  // Every file of the page, by the page's list of them.
  std::vector<std::string> pageFiles(std::begin(kWebFileNames), std::end(kWebFileNames));
  std::sort(pageFiles.begin(), pageFiles.end());
  EXPECT_EQ(FilesUnder(t / "prefix/share/ziqtalk/web"), pageFiles);
  // The unit names the program where the install put it.
  EXPECT_NE(ReadWhole(t / "prefix/lib/systemd/system/ziqtalk.service")
                .find("ExecStart=" + t.Path() + "/prefix/bin/ziqhost serve "),
            std::string::npos);

  fs::rename(t / "prefix", t / "moved");
  const std::string moved = t / "moved";
  // A page that only the installed copy holds.
  { std::ofstream(moved + "/share/ziqtalk/web/index.html", std::ios::app) << "<!-- the moved copy -->\n"; }

  Ran init = RunProgram({moved + "/bin/ziqhost", "init", t / "bbs", "--nodes", "2"});
  ASSERT_EQ(init.code, 0) << init.err;
  EXPECT_EQ(init.err, "");
  EXPECT_NE(init.out.find(moved + "/bin/qx_ziq " + t.Path() + "/bbs/spool/ MAIN"), std::string::npos)
      << init.out;
  EXPECT_EQ(ReadWhole(t / "bbs/door/QX_ZIQ.DOC"), ReadWhole(moved + "/share/doc/ziqtalk/QX_ZIQ.DOC"));

  ServeProcess host({moved + "/bin/ziqhost", "serve", t / "bbs", "--port", "0", "--web", "0"}, true);
  ASSERT_NE(host.Port(), 0);
  ASSERT_NE(host.WebPort(), 0);
  std::string page = HttpGet(host.WebPort(), "/");
  EXPECT_NE(page.find("200 OK"), std::string::npos) << page;
  EXPECT_NE(page.find("<!-- the moved copy -->"), std::string::npos) << page;
  EXPECT_NE(HttpGet(host.WebPort(), "/xterm.js").find("200 OK"), std::string::npos);

  auto zoe = Call(host, "zoe\r\n");
  auto bob = Call(host, "bob\r\n");
  bob->Type("hello from the moved install\r\n");
  EXPECT_TRUE(zoe->WaitFor("BOB: hello from the moved install"));
  // The doors are the installed door.
  bool found = false;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text) || text.rfind(')') == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + text.rfind(')') + 1, " %c %d", &state, &parent) == 2 &&
        parent == host.Pid()) {
      std::string exe = ExecutableOf(std::atoi(entry.path().filename().c_str()));
      EXPECT_EQ(exe, moved + "/bin/qx_ziq");
      found = true;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(host.Stop(), 0);
}

// Nothing is written when any folder of the install cannot be: not the
// programs either, so no half-installed prefix is left.
TEST(InstalledTree, APrefixThatCannotBeWrittenGetsNothingAndOneLineSaysWhy) {
  ShortTempDir t;
  { std::ofstream(t / "file") << "a file, not a folder\n"; }
  fs::create_directories(t / "half");
  { std::ofstream(t / "half/share") << "stands where share/ would go\n"; }
  struct Case {
    std::string prefix;
    std::string blocked;  // the folder the line names
  };
  const std::vector<Case> cases = {
      {t / "file/prefix", t / "file"},
      {t / "half", t / "half/share"},
      {"/proc/ziqtalk", "/proc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    Ran ran = Install(c.prefix);
    EXPECT_NE(ran.code, 0);
    const std::string line = "Ziqtalk cannot be installed into " + c.prefix + ": " + c.blocked +
                             " is not a writable folder";
    EXPECT_NE(ran.err.find(line + "\n"), std::string::npos) << ran.err;
  }
  EXPECT_EQ(FilesUnder(t / "half"), std::vector<std::string>{"share"});
  EXPECT_FALSE(fs::exists(t / "half/bin"));
}

}  // namespace
}  // namespace ziq::test
