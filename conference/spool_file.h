// The file operations under the spool files: an append that never meets a
// file its owner is taking over, and the owner's take-over itself.
#pragma once

#include <string>

namespace ziq {

// Appends text to the file at path, creating it when missing and never
// emptying it. Returns 0 or the run-time error number of the failure.
int AppendToSpool(const std::string& path, const std::string& text);

// Takes the whole file at path away from its writers: renames it to
// privatePath, waits until an append that began before the rename has
// finished, reads it and removes it. Returns 0 (content empty when there was
// no file) or the run-time error number of a failed open or read.
int TakeOverSpool(const std::string& path, const std::string& privatePath, std::string& content);

}  // namespace ziq
