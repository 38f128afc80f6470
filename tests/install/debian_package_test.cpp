// The Debian package as cpack makes it from the build: its name, its
// dependencies from the shared libraries, where its files go, lintian's
// verdict; then its files unpacked into an empty root make a system and serve
// a telnet caller and a browser from there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/hosting_serve_process.h"
#include "tests/e2e/web_browser.h"
#include "tests/install/install_fixture.h"

namespace ziq::test {
namespace {

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST(DebianPackage, PassesLintianAndItsUnpackedFilesServeTelnetAndBrowserCallers) {
  ShortTempDir t;
  // cpack first brings the build up to date (it is, when the tests run).
  Ran cpack = RunProgram({"cpack", "--config", kBuildDir + "/CPackConfig.cmake", "-G", "DEB", "-B",
                          t / "out"},
                         kBuildDir);
  ASSERT_EQ(cpack.code, 0) << cpack.out << cpack.err;
  const std::string arch = Trimmed(RunProgram({"dpkg", "--print-architecture"}).out);
  const std::string deb = t / ("out/ziqtalk_" + std::string(ZIQ_PROJECT_VERSION) + "_" + arch + ".deb");
  ASSERT_TRUE(std::filesystem::exists(deb)) << cpack.out;

  Ran fields = RunProgram({"dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends"});
  EXPECT_NE(fields.out.find("Package: ziqtalk\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Architecture: " + arch + "\n"), std::string::npos) << fields.out;
  // From dpkg-shlibdeps the libraries the programs are linked with; by hand
  // the plugin libwebsockets loads, and adduser.
  for (const char* library : {"libc6", "libstdc++6", "libwebsockets", "libtelnet", "libglib2.0-0",
                              "libsystemd0", "adduser", "libwebsockets-evlib-glib"}) {
    EXPECT_NE(fields.out.find(library), std::string::npos) << library << " in " << fields.out;
  }
  Ran contents = RunProgram({"dpkg-deb", "-c", deb});
  for (const char* path : {"./usr/bin/ziqhost", "./usr/bin/qx_ziq", "./usr/bin/ziqsetup",
                           "./usr/lib/systemd/system/ziqtalk.service",
                           "./usr/share/man/man1/ziqhost.1.gz", "./usr/share/man/man1/qx_ziq.1.gz",
                           "./usr/share/man/man1/ziqsetup.1.gz", "./usr/share/doc/ziqtalk/copyright",
                           "./usr/share/doc/ziqtalk/QX_ZIQ.DOC", "./usr/share/ziqtalk/web/xterm.js"}) {
    EXPECT_NE(contents.out.find(std::string(path) + "\n"), std::string::npos) << path;
  }

  Ran lintian = RunProgram({"lintian", "--fail-on", "error", "--tag-display-limit", "0", deb}, "",
                           {}, 600);
  for (const std::string& line : Lines(lintian.out)) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
  }
  EXPECT_EQ(lintian.code, 0) << lintian.out << lintian.err;

  const std::string root = t / "root";
  ASSERT_EQ(RunProgram({"dpkg-deb", "-x", deb, root}).code, 0);
  EXPECT_NE(ReadWhole(root + "/usr/lib/systemd/system/ziqtalk.service")
                .find("\nExecStart=/usr/bin/ziqhost serve /var/lib/ziqtalk/bbs "),
            std::string::npos);
  Ran init = RunProgram({root + "/usr/bin/ziqhost", "init", t / "bbs", "--nodes", "2"});
  ASSERT_EQ(init.code, 0) << init.err;
  EXPECT_EQ(init.err, "");
  EXPECT_EQ(ReadWhole(t / "bbs/door/QX_ZIQ.DOC"), ReadWhole(root + "/usr/share/doc/ziqtalk/QX_ZIQ.DOC"));

  ServeProcess host({root + "/usr/bin/ziqhost", "serve", t / "bbs", "--port", "0", "--web", "0"},
                    true);
  ASSERT_NE(host.WebPort(), 0);
  Browser page;
  ASSERT_TRUE(page.Ready());
  page.Open("http://127.0.0.1:" + std::to_string(host.WebPort()) + "/");
  ASSERT_TRUE(page.WaitFor("Your name:"));
  page.Type("Zoe" + kKeyEnter);
  ASSERT_TRUE(page.WaitFor("You're in the MAIN channel."));
  auto bob = Call(host, "bob\r\n");
  EXPECT_TRUE(bob->WaitFor("ZOE, is here with you."));
  page.Type("Hello from the package" + kKeyEnter);
  EXPECT_TRUE(bob->WaitFor("ZOE: Hello from the package"));
  page.Open("about:blank");
  EXPECT_TRUE(bob->WaitFor("ZOE just left teleconference!"));
  EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
}  // namespace ziq::test
