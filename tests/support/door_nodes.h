// Node records put into a door's node table by unit tests.
#pragma once

#include <cstdint>
#include <string>

#include "conference/door.h"
#include "conference/node_table.h"

namespace ziq::test {

// Puts a node's record into the table as the host and other doors would.
inline void SetNode(Door& d, int16_t n, const std::string& name, uint8_t status, const std::string& channel) {
  NodeRecord r;
  ReadNode(d, n, r);
  r.SetUserName(name);
  r.SetStatus(status);
  r.SetChannel(channel);
  WriteNode(d, n, r);
}

}  // namespace ziq::test
