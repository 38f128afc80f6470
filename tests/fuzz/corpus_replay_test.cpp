// Every fuzz target run over the inputs kept in tests/fuzz/corpus/<target>/
// (inputs that once crashed or hung a reader, and a few well-formed ones),
// plus empty, one-byte and all-0xFF inputs.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fuzz/support/fuzz_target.h"

namespace ziq::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> KeptInputs(const std::string& target) {
  std::vector<std::string> inputs = {"", std::string(1, '\0'), std::string(1, '\x81'),
                                     std::string(7000, '\xFF')};
  fs::path dir = fs::path(ZIQ_SOURCE_DIR) / "tests/fuzz/corpus" / target;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored)) {
    std::ifstream in(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return inputs;
}

class CorpusReplay : public testing::TestWithParam<std::string> {};

TEST_P(CorpusReplay, EveryKeptInputIsReadWithoutHarm) {
  TargetFunction run = Targets().at(GetParam());
  for (const std::string& input : KeptInputs(GetParam())) run(input);
}

std::vector<std::string> TargetNames() {
  std::vector<std::string> names;
  for (const auto& [name, run] : Targets()) names.push_back(name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay, testing::ValuesIn(TargetNames()),
                         [](const testing::TestParamInfo<std::string>& param) { return param.param; });

}  // namespace
}  // namespace ziq::fuzz
