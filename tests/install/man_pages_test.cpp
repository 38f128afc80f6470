// The manual pages: free of warnings for groff and mandoc, and every option
// that a program's usage names is an entry of its page.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/install/install_fixture.h"

namespace ziq::test {
namespace {

const std::vector<std::string> kPrograms = {"qx_ziq", "ziqsetup", "ziqhost"};

std::string PageOf(const std::string& program) {
  return kSourceDir + "/install/man/" + program + ".1";
}

// The text of the page's roff source as a reader sees it: font changes gone,
// escaped hyphens plain.
std::string Plain(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'f' && i + 2 < text.size()) {
      i += 2;  // \fB, \fI, \fR, \fP
    } else if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '-' || text[i + 1] == '&')) {
      if (text[++i] == '-') plain += '-';
    } else {
      plain += text[i];
    }
  }
  return plain;
}

bool OptionCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// The options (--word) in the text, in order.
std::vector<std::string> OptionsIn(const std::string& text) {
  std::vector<std::string> options;
  for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
    if (at > 0 && OptionCharacter(text[at - 1])) continue;
    size_t end = at + 2;
    while (end < text.size() && OptionCharacter(text[end])) ++end;
    if (end > at + 2 && text[at + 2] != '-') options.push_back(text.substr(at, end - at));
    at = end - 2;
  }
  return options;
}

// The first words of the tags of the page's entries (the line after each
// .TP, its macro taken off) that are options.
std::set<std::string> EntryWords(const std::string& page) {
  std::set<std::string> words;
  std::vector<std::string> lines = Lines(Plain(page));
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] != ".TP") continue;
    std::string tag = lines[i + 1];
    if (tag.rfind(".", 0) == 0) tag.erase(0, std::min(tag.size(), tag.find(' ') + 1));
    if (!tag.empty() && tag[0] == '"') tag.erase(0, 1);
    std::vector<std::string> options = OptionsIn(tag);
    if (!options.empty() && tag.rfind(options[0], 0) == 0) words.insert(options[0]);
  }
  return words;
}

TEST(ManPages, GroffAndMandocFindNothingToWarnAbout) {
  for (const std::string& program : kPrograms) {
    SCOPED_TRACE(program);
    Ran groff = RunProgram({"groff", "-man", "-ww", "-z", PageOf(program)});
    EXPECT_EQ(groff.code, 0);
    EXPECT_EQ(groff.err, "");
    Ran mandoc = RunProgram({"mandoc", "-Tlint", "-W", "all", PageOf(program)});
    EXPECT_EQ(mandoc.code, 0);
    EXPECT_EQ(mandoc.out + mandoc.err, "");
    // As a sysop reads it: man renders the page, with its name and synopsis.
    Ran man = RunProgram({"man", "-l", PageOf(program)}, "", {"MANPAGER=cat", "MANWIDTH=80"});
    EXPECT_EQ(man.code, 0) << man.err;
    EXPECT_NE(man.out.find(program + " -"), std::string::npos) << man.out;
    EXPECT_NE(man.out.find("SYNOPSIS"), std::string::npos);
  }
}

TEST(ManPages, EveryOptionOfTheUsageIsAnEntryOfThePage) {
  for (const std::string& program : kPrograms) {
    SCOPED_TRACE(program);
    Ran help = RunProgram({kBuildDir + "/" + program, "--help"});
    ASSERT_EQ(help.code, 0);
    std::string usage = help.out.substr(0, help.out.find("\n\n"));
    std::set<std::string> entries = EntryWords(ReadWhole(PageOf(program)));
    std::vector<std::string> options = OptionsIn(usage);
    for (const std::string& option : options) {
      EXPECT_EQ(entries.count(option), 1u) << option << " has no entry in " << PageOf(program);
    }
    EXPECT_GE(options.size(), 2u);  // --help and --version at least
  }
}

}  // namespace
}  // namespace ziq::test
