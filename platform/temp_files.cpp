/*
 * Removes unfinished output files in two situations: when a signal stops the program, and when an
 * earlier process left them behind. Writers register a path and get a slot, which they release
 * once the file must no longer be deleted. The signal handler walks the same fixed table, whose
 * atomic states tell it which paths are complete. The sweep for leftovers works from file names
 * alone and does not use the table.
 */
#include "platform/temp_files.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace zyl::host {

namespace {

constexpr int kSlots = 64;
constexpr size_t kPathBytes = 4096;
// 0 free, 1 being filled or emptied, 2 holds a path the handler may remove.
std::atomic<int> g_state[kSlots];
char g_paths[kSlots][kPathBytes];
std::atomic<bool> g_durable{true};

// The signal stays blocked while its handler runs, so the one raised at the end is delivered on
// return, by then with the default action.
void on_signal(int signo) {
  for (int i = 0; i < kSlots; ++i) {
    if (g_state[i].load() == 2) ::unlink(g_paths[i]);
  }
  char line[160];
  const int n = std::snprintf(line, sizeof line,
                              "\nERROR: stathost was stopped by signal %d (%s); output files being written were "
                              "removed and earlier ones are unchanged.\n",
                              signo, signo == SIGINT ? "SIGINT" : signo == SIGHUP ? "SIGHUP" : "SIGTERM");
  if (n > 0) {
    ssize_t ignored = ::write(2, line, static_cast<size_t>(n));
    (void)ignored;
  }
  // Ends with the signal itself, so that the caller sees what stopped the program.
  ::signal(signo, SIG_DFL);
  ::raise(signo);
}

}  // namespace

int register_temp_file(const std::string& path) {
  // Leaves room for the terminating NUL. A return of -1, here or when all slots are taken, means
  // the handler will not remove the file.
  if (path.size() >= kPathBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    // Claims the slot in one atomic step, so two threads cannot fill the same one. State 2 is
    // stored only after the copy, which keeps the handler from reading half a path.
    if (!g_state[i].compare_exchange_strong(expected, 1)) continue;
    std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
    g_state[i].store(2);
    return i;
  }
  return -1;
}

void release_temp_file(int slot) {
  // Accepts the -1 of a failed registration, so callers need not check for it.
  if (slot < 0 || slot >= kSlots) return;
  g_state[slot].store(0);
}

// Looks for names made of prefix, process id and separator. With prefix "out." and separator '.',
// "out.4711.tmp" yields 4711. At most ten digits are read, so an eleventh fails the separator
// test. A folder that cannot be opened gives 0.
int remove_stale_temp_files(const std::string& folder, const std::string& prefix, char separator) {
  namespace fs = std::filesystem;
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    size_t p = prefix.size();
    long long pid = 0;
    while (p < name.size() && p - prefix.size() < 10 && name[p] >= '0' && name[p] <= '9') pid = pid * 10 + (name[p++] - '0');
    if (p == prefix.size() || p >= name.size() || name[p] != separator || pid <= 0) continue;
    if (pid == ::getpid()) continue;  // ours: a file being written now
    // Signal 0 only probes. Just ESRCH proves the process is gone; a refusal for lack of
    // permission means it still exists.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code st;
    // Looks at the entry itself without following links, so a symbolic link is left alone.
    if (!fs::is_regular_file(it->symlink_status(st)) || st) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

bool durable_writes() { return g_durable.load(std::memory_order_relaxed); }

void set_durable_writes(bool durable) { g_durable = durable; }

void install_signal_cleanup() {
  struct sigaction sa {};
  sa.sa_handler = &on_signal;
  sigemptyset(&sa.sa_mask);
  // Blocks all three signals while the handler runs, so a second one cannot interrupt the cleanup.
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&sa.sa_mask, s);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal the caller ignores (nohup) stays ignored.
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &sa, nullptr);
  }
}

}  // namespace zyl::host
