// A caller's life in the host, one stage at a time, and how long each stage
// may last before the host's deadline acts on it.
#pragma once

#include <chrono>
#include <optional>

namespace ziq {

using Steady = std::chrono::steady_clock;

enum class Stage {
  Opening,    // the way in's own handshake; no node yet
  Name,       // greeted on a node, at the name prompt
  Password,   // an owned name: giving its password, or choosing one for a new name
  Door,       // seated: the door runs, bridged to the caller
  HangingUp,  // the door runs without a caller (or without its pty) and is given time to leave
  Closing,    // the last output goes to the caller, then the connection closes
  Gone,       // over: the host forgets the caller
};

// How long a caller may stay in the stage; none for a running door.
std::optional<Steady::duration> StageLimit(Stage stage);

// A caller's stage and when it runs out.
struct CallerLife {
  Stage stage = Stage::Opening;
  std::optional<Steady::time_point> deadline;

  // Moves to the stage, its time counted from now.
  void Enter(Stage next, Steady::time_point now) {
    stage = next;
    std::optional<Steady::duration> limit = StageLimit(next);
    deadline.reset();
    if (limit) deadline = now + *limit;
  }
  bool Due(Steady::time_point now) const { return deadline && *deadline <= now; }
};

}  // namespace ziq
