// A text file read line by line, as the door reads its configuration files:
// lines end in CR LF (a lone LF is accepted too), are returned without the line
// end and cut to 255 characters. A read error after a successful open is a
// run-time error that ends the program.
#pragma once

#include <cstdio>
#include <string>

namespace ziq {

class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  bool Open(const std::string& path);  // the name is found whatever its case
  bool IsOpen() const;
  bool Eof();
  std::string ReadLine();  // "" at the end of the file
  void Rewind();
  void Close();
  const std::string& Name() const;  // absolute

 private:
  std::FILE* file_ = nullptr;
  std::string name_;
};

}  // namespace ziq
