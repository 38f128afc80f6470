// A fuzz target is written once as ZIQ_FUZZ_TARGET(name) { ... } over the
// input's bytes. Built for libFuzzer (ZIQ_FUZZ_MAIN) it is the fuzzer's entry;
// in the test suite it joins a table that the replay test runs over the kept
// inputs in tests/fuzz/corpus/<name>/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace ziq::fuzz {

using TargetFunction = void (*)(std::string_view input);
std::map<std::string, TargetFunction>& Targets();
bool RegisterTarget(const char* name, TargetFunction run);

}  // namespace ziq::fuzz

#ifdef ZIQ_FUZZ_MAIN
#define ZIQ_FUZZ_ENTRY(name)                                                   \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {    \
    ziq::fuzz::Fuzz_##name(                                                    \
        std::string_view(reinterpret_cast<const char*>(data), size));          \
    return 0;                                                                  \
  }
#else
#define ZIQ_FUZZ_ENTRY(name) \
  static const bool kRegistered_##name = ziq::fuzz::RegisterTarget(#name, &ziq::fuzz::Fuzz_##name);
#endif

#define ZIQ_FUZZ_TARGET(name)                                  \
  namespace ziq::fuzz {                                        \
  void Fuzz_##name(std::string_view input);                    \
  }                                                            \
  ZIQ_FUZZ_ENTRY(name)                                         \
  void ziq::fuzz::Fuzz_##name(std::string_view input)
