/*
 * Turns text into whole lines and sends them to a file or standard error. write() gathers
 * characters until a newline; line(), end_line() and close() first end such a pending line.
 * Finished lines go through flush_line_locked, which counts errors, keeps the line if asked and
 * prints it.
 */
#include "platform/log.h"

namespace zyl::host {

Log::Log() = default;
Log::~Log() {
  if (file_) std::fclose(file_);
}

bool Log::open_file(const std::string& path) {
  // Opening empties an existing file. If it fails, the current destination stays in use.
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::lock_guard<std::mutex> lock(mu_);
  if (file_) std::fclose(file_);
  file_ = f;
  return true;
}

// The caller must hold mu_, which is not recursive. ERROR lines count even with echo and keeping
// off.
void Log::flush_line_locked(const std::string& line) {
  if (line.rfind("ERROR:", 0) == 0) ++errors_;
  if (keep_) lines_.push_back(line);
  if (!echo_) return;
  FILE* out = file_ ? file_ : stderr;
  // failed_ is never reset, so one failed write is still reported by close().
  if (std::fputs(line.c_str(), out) < 0 || std::fputc('\n', out) == EOF || std::fflush(out) != 0) failed_ = true;
}

bool Log::close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!partial_.empty()) {
    flush_line_locked(partial_);
    partial_.clear();
  }
  if (file_) {
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
  } else if (std::fflush(stderr) != 0) {
    failed_ = true;
  }
  return !failed_;
}

void Log::write(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  for (char c : text) {
    if (c == '\n') {
      flush_line_locked(partial_);
      partial_.clear();
    } else {
      partial_ += c;
    }
  }
}

void Log::line(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!partial_.empty()) {
    flush_line_locked(partial_);
    partial_.clear();
  }
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      flush_line_locked(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Runs even when cur is empty: an empty text writes an empty line, and a trailing newline adds
  // one.
  flush_line_locked(cur);
}

void Log::end_line() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!partial_.empty()) {
    flush_line_locked(partial_);
    partial_.clear();
  }
}

std::vector<std::string> Log::lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

size_t Log::error_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return errors_;
}

size_t Log::line_count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_.size();
}

void Log::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  // The error count and the failure flag survive a clear.
  lines_.clear();
  partial_.clear();
}

bool Log::contains(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& l : lines_) if (l.find(text) != std::string::npos) return true;
  return partial_.find(text) != std::string::npos;
}

}  // namespace zyl::host
