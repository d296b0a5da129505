// Temporary files a stopping signal must not leave behind (an OUTPOST= data set or the HTML report
// half written): they are registered while they exist, and SIGTERM, SIGINT and SIGHUP remove them,
// say so and end stathost with the signal.
#pragma once
#include <string>

namespace zyl::host {

// Registers a temporary file; returns its slot, or -1 when every slot is taken (the file is then
// not removed on a signal).
[[nodiscard]] int register_temp_file(const std::string& path);
// The file was renamed into place or removed: forgets it.
void release_temp_file(int slot);
// Installs the handlers (stathost's main).
void install_signal_cleanup();

// Temporary names carry the writer's process id right after `prefix` ("<prefix><pid><sep>...").
// Removes, in `folder`, the files of that form whose process is gone: what a stathost killed
// without a chance to clean up (SIGKILL, a power cut) left of the same output file. Files of a
// running process, and any other file, are left alone. Returns how many were removed.
int remove_stale_temp_files(const std::string& folder, const std::string& prefix, char separator);

// Whether a finished output file is flushed to the disk before it is renamed into place (the
// default). The fuzz targets write into a scratch folder they empty after every input, where the
// wait for the disk would be most of a step's time.
[[nodiscard]] bool durable_writes();
void set_durable_writes(bool durable);

}  // namespace zyl::host
