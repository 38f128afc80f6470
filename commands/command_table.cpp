#include "commands/command_table.h"

namespace ziq {

const DoorServices& DoorServicesTable() {
  static const DoorServices services{};
  return services;
}

}  // namespace ziq
