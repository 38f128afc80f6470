// The RIP picker of /ACT and /GAM: the records of a configuration file as
// numbered buttons, eight a page, with "next" below a full page and "quit".
#pragma once

#include <string>

#include "conference/door.h"
#include "terminal/text_file.h"

namespace ziq {

struct Picker {
  const char* fileName;
  const char* noneText;  // shown when the file cannot be opened
  // Reads one record; its label, or "" to leave the record out.
  std::string (*readLabel)(const Door& d, TextFile& file);
  // The caller's answer: "Q", "N" or a button number.
  std::string (*readAnswer)(Door& d);
  void (*turnPage)(Door& d);
  // Runs the command for the chosen label; the panel and the file are closed.
  void (*pick)(Door& d, const std::string& label);
};

void RunPicker(Door& d, const Picker& picker);
// Gives up time slices until a key is waiting; a caller who is gone leaves
// the teleconference from here. The wait of the pickers.
void WaitKeyOrLeave(Door& d);

}  // namespace ziq
