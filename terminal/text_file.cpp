/*
 * Reads a text file byte by byte through stdio on one handle, which Open replaces and Close
 * clears. Eof reads a byte and pushes it back, so it can be asked before each ReadLine without
 * losing input.
 */
#include "terminal/text_file.h"

#include "terminal/file_names.h"
#include "terminal/program_exit.h"

namespace ziq {
namespace {

constexpr size_t kLineCapacity = 255;
constexpr int kReadError = 100;

}  // namespace

TextFile::~TextFile() { Close(); }

bool TextFile::Open(const std::string& path) {
  Close();
  std::string found = FindFileNoCase(path);
  file_ = std::fopen(found.c_str(), "rb");
  name_ = AbsolutePath(found);
  return file_ != nullptr;
}

bool TextFile::IsOpen() const { return file_ != nullptr; }

bool TextFile::Eof() {
  if (file_ == nullptr) return true;
  int c = std::fgetc(file_);
  if (c == EOF) {
    if (std::ferror(file_) != 0) RunTimeError(kReadError, name_);
    return true;
  }
  std::ungetc(c, file_);
  return false;
}

std::string TextFile::ReadLine() {
  std::string line;
  if (file_ == nullptr) return line;
  for (int c = std::fgetc(file_); c != EOF && c != '\n'; c = std::fgetc(file_)) {
    // One byte more than the limit is kept, so the CR after a full line of 255 characters is still
    // seen and dropped. The rest of a longer line is read but not stored.
    if (line.size() < kLineCapacity + 1) line += static_cast<char>(c);
  }
  if (std::ferror(file_) != 0) RunTimeError(kReadError, name_);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() > kLineCapacity) line.resize(kLineCapacity);
  return line;
}

void TextFile::Rewind() {
  if (file_ != nullptr) std::rewind(file_);
}

void TextFile::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

const std::string& TextFile::Name() const { return name_; }

}  // namespace ziq
