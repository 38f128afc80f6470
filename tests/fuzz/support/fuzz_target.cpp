/*
 * The table is a function-local static, so targets registering during static initialisation find
 * it already built.
 */
#include "tests/fuzz/support/fuzz_target.h"

namespace ziq::fuzz {

std::map<std::string, TargetFunction>& Targets() {
  static std::map<std::string, TargetFunction> targets;
  return targets;
}

bool RegisterTarget(const char* name, TargetFunction run) {
  Targets()[name] = run;
  return true;
}

}  // namespace ziq::fuzz
