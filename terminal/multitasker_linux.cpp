/*
 * Answers no to each detection, so DetectMultitasker settles on Multitasker::None, and hands out
 * one shared object for the whole program.
 */
#include "terminal/multitasker_linux.h"

namespace ziq {
namespace {

class LinuxMultitasker : public MultitaskerApi {
 public:
  bool DesqViewPresent() override { return false; }
  bool WindowsEnhancedPresent() override { return false; }
  bool Os2Present() override { return false; }
  bool WindowsStandardPresent() override { return false; }
  bool DoubleDosPresent() override { return false; }
  void DesqViewRelease() override {}
  void DoubleDosRelease() override {}
  // True ends ReleaseSlice here, without clearing vmReleaseWorks or calling DosIdle.
  bool MultiplexRelease() override { return true; }
  void DosIdle() override {}
};

}  // namespace

MultitaskerApi& LinuxMultitaskerApi() {
  static LinuxMultitasker api;
  return api;
}

}  // namespace ziq
