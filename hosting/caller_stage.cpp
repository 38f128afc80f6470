#include "hosting/caller_stage.h"

namespace ziq {

using std::chrono::minutes;
using std::chrono::seconds;

std::optional<Steady::duration> StageLimit(Stage stage) {
  switch (stage) {
    case Stage::Opening:
      return seconds(30);
    case Stage::Name:
    case Stage::Password:
      // An idle connection must not hold a node for ever.
      return minutes(2);
    case Stage::HangingUp:
      // Then the door is killed (and again after as long, should it linger).
      return seconds(10);
    case Stage::Closing:
      // Then what has not reached the caller is dropped.
      return seconds(5);
    case Stage::Door:
    case Stage::Gone:
      break;
  }
  return std::nullopt;
}

}  // namespace ziq
