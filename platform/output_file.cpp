/*
 * Text goes to a mkstemp file beside the target; commit() renames it over the target and abandon()
 * throws it away. An empty temp_ is the sign that open() took a device or pipe directly, and both
 * then skip the rename and the unlink. The order of calls is open, write as often as needed, then
 * commit; the destructor abandons whatever was not committed.
 */
#include "platform/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/temp_files.h"

namespace zyl::host {

bool OutputFile::open(const std::string& path, std::string& error) {
  abandon();
  failed_ = false;
  path_ = path;
  struct stat st {};
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    error = path + " is a folder";
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) error = path + ": " + std::strerror(errno);
    return file_ != nullptr;
  }
  // An existing file that cannot be replaced is refused now, not after the run.
  if (exists && ::access(path.c_str(), W_OK) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  // The name carries our process id, so that a later run can tell a file a killed run left behind.
  const std::filesystem::path target(path);
  const std::string prefix = target.filename().string() + ".tmp-";
  (void)remove_stale_temp_files(target.parent_path().string(), prefix, '-');
  // The template sits in the target's own folder because rename() cannot cross file systems.
  std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  ::fchmod(fd, exists ? (st.st_mode & 07777) : 0644);
  file_ = ::fdopen(fd, "w");
  if (!file_) {
    error = path + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(temp.c_str());
    return false;
  }
  temp_ = temp;
  temp_slot_ = register_temp_file(temp_);
  return true;
}

void OutputFile::write(const std::string& text) {
  if (!file_ || failed_) return;
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = true;
}

bool OutputFile::commit() {
  if (!file_) return false;
  bool ok = !failed_ && std::fflush(file_) == 0 && !std::ferror(file_);
  // With durable writes on, the data must reach the disk before the rename, or a crash could leave
  // the final name on an incomplete file.
  if (ok && !temp_.empty() && durable_writes() && ::fsync(::fileno(file_)) != 0) ok = false;
  if (std::fclose(file_) != 0) ok = false;
  file_ = nullptr;
  if (!temp_.empty()) {
    if (ok && std::rename(temp_.c_str(), path_.c_str()) != 0) ok = false;
    if (!ok) ::unlink(temp_.c_str());
    temp_.clear();
    release_temp_file(temp_slot_);
    temp_slot_ = -1;
  }
  failed_ = !ok;
  return ok;
}

void OutputFile::abandon() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  release_temp_file(temp_slot_);
  temp_slot_ = -1;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // Device and inode together identify a file, so two links to one file compare equal. When either
  // name cannot be looked up, the resolved paths are compared instead.
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code ea, eb;
  auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a), ea);
  auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b), eb);
  if (ea || eb) return a == b;
  return ca == cb;
}

}  // namespace zyl::host
