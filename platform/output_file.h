// Files stathost writes as a whole (the HTML report, the output trace): written under a temporary
// name in the same folder and renamed into place only when every write succeeded, so no reader
// ever sees half a file. Devices and pipes (/dev/stdout, /dev/full) are written directly.
#pragma once
#include <cstdio>
#include <string>

namespace zyl::host {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { abandon(); }

  // Creates the temporary file (or opens the device); false with `error` set when it cannot.
  [[nodiscard]] bool open(const std::string& path, std::string& error);
  [[nodiscard]] bool is_open() const { return file_ != nullptr; }
  // Appends text; a failed write is remembered and makes commit() fail.
  void write(const std::string& text);
  // Flushes, closes and renames into place; false (the temporary file removed) on any failure.
  [[nodiscard]] bool commit();
  // Closes and removes the temporary file.
  void abandon();
  [[nodiscard]] bool failed() const { return failed_; }
  const std::string& path() const { return path_; }

 private:
  FILE* file_ = nullptr;
  std::string path_;
  std::string temp_;  // empty when writing directly
  int temp_slot_ = -1;  // its place among the files a signal removes
  bool failed_ = false;
};

// True when both names refer to the same file (existing or not).
[[nodiscard]] bool same_file(const std::string& a, const std::string& b);

}  // namespace zyl::host
