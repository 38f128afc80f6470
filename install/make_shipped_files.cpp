// Build-time maker of the files an install ships beside the programs:
//   make_shipped_files manual SOURCE OUTPUT
//     QX_ZIQ.DOC from its UTF-8 source: CP437 with CR LF line ends. A
//     character CP437 lacks, a tab or a line over 80 columns stops the build.
//   make_shipped_files door FOLDER
//     the sample door files, as `ziqhost init` writes them, into FOLDER
//     (emptied first).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hosting/test_bbs.h"
#include "terminal/glyphs.h"

namespace {

constexpr size_t kColumns = 80;

bool Fail(const std::string& message) {
  std::fprintf(stderr, "make_shipped_files: %s\n", message.c_str());
  return false;
}

// One line of the source in CP437; false names what it cannot be.
bool Cp437Line(const std::string& utf8, std::string& line, std::string& fault) {
  ziq::Utf8Typing typing;
  for (unsigned char b : utf8) {
    if (b == '\t' || (b < 0x20 && b != '\r') || b == 0x7F) {
      fault = "holds a control character (tabs too: use spaces)";
      return false;
    }
    std::string made;
    if (!typing.Take(b, made)) made = std::string(1, static_cast<char>(b));
    if (made == "?" && b != '?') {
      fault = "holds a character CP437 lacks";
      return false;
    }
    line += made;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kColumns) {
    fault = "is " + std::to_string(line.size()) + " columns wide";
    return false;
  }
  return true;
}

bool MakeManual(const std::string& source, const std::string& output) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return Fail("cannot read " + source);
  std::string text, utf8;
  for (int number = 1; std::getline(in, utf8); ++number) {
    std::string line, fault;
    if (!Cp437Line(utf8, line, fault)) {
      return Fail(source + ":" + std::to_string(number) + ": the line " + fault);
    }
    text += line + "\r\n";
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << text;
  return out.good() || Fail("cannot write " + output);
}

bool MakeDoorFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::vector<std::string> kept;
  std::string error;
  return ziq::WriteMissingFiles(folder, ziq::SampleDoorFiles(), kept, error) || Fail(error);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool ok = false;
  if (args.size() == 3 && args[0] == "manual") {
    ok = MakeManual(args[1], args[2]);
  } else if (args.size() == 2 && args[0] == "door") {
    ok = MakeDoorFolder(args[1]);
  } else {
    Fail("usage: make_shipped_files manual SOURCE OUTPUT | door FOLDER");
  }
  return ok ? 0 : 1;
}
