// The session log: lines go to standard error (or a file); tests can have them kept as well.
#pragma once
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace zyl::host {

class Log {
 public:
  Log();
  ~Log();
  // Sends lines to this file instead of standard error; false when it cannot be opened.
  [[nodiscard]] bool open_file(const std::string& path);
  void set_echo(bool echo) { echo_ = echo; }
  // Whether written lines are also kept for lines() and contains(); stathost keeps none.
  void set_keep(bool keep) { keep_ = keep; }
  // Flushes and closes the log file; false when any write to the log failed.
  [[nodiscard]] bool close();
  [[nodiscard]] bool write_failed() const { return failed_; }
  // Appends text; complete lines are written out.
  void write(const std::string& text);
  void line(const std::string& text);
  // Ends a partly written line.
  void end_line();
  std::vector<std::string> lines() const;
  size_t line_count() const;
  // The ERROR lines written so far, kept or not.
  size_t error_count() const;
  void clear();
  // True when any kept line contains the text.
  [[nodiscard]] bool contains(const std::string& text) const;

 private:
  void flush_line_locked(const std::string& line);
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  std::string partial_;
  FILE* file_ = nullptr;
  bool echo_ = true;
  bool keep_ = true;
  bool failed_ = false;
  size_t errors_ = 0;
};

}  // namespace zyl::host
