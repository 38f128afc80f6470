// What a caller types at the name prompt, in reads cut at each "\n" (a CP437
// terminal's when the input's length is even, a UTF-8 one's when odd): every
// name handed over keeps the name rules, every other name is refused, and the
// echo never rings more than once for a run of refused keys.
#include <cstdlib>
#include <string>

#include "hosting/caller_name.h"
#include "hosting/name_prompt.h"
#include "tests/fuzz/support/fuzz_door.h"
#include "tests/fuzz/support/fuzz_target.h"

ZIQ_FUZZ_TARGET(name_prompt) {
  ziq::fuzz::OfferSeed("name_prompt", "Dave\x7f\x1b[Ae \\cr\r\ncarol\r");
  ziq::NamePrompt prompt(input.size() % 2 == 0 ? ziq::Charset::Cp437 : ziq::Charset::Utf8);
  std::string keys;
  size_t start = 0;
  while (start < input.size()) {
    size_t cut = input.find('\n', start);
    size_t end = cut == std::string_view::npos ? input.size() : cut + 1;
    keys.append(input.substr(start, end - start));
    start = end;
    for (;;) {
      std::string echo;
      size_t before = keys.size();
      std::optional<std::string> name = prompt.Take(keys, echo);
      if (keys.size() > before || echo.find("\a\a") != std::string::npos) std::abort();
      if (!name) break;
      if (ziq::CallerNameFault(*name) || ziq::TidyCallerName(*name) != *name) std::abort();
      if (name->size() % 2 == 1) prompt.Refuse(*name + " is already here.", echo);
    }
  }
}
