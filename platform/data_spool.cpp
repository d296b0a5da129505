/*
 * Stores rows of doubles in an unnamed temporary file and reads them back a block at a time. Rows
 * are appended first; a lookup then takes the row's block from the calling thread's cache or reads
 * it over the block used longest ago. Each spool has an id of its own, so a cached block of a
 * closed spool is not mistaken for one of a newer spool. Failed reads are counted in process-wide
 * counters, since the lookup itself returns only a pointer.
 */
#include "platform/data_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/abi/types.h"

namespace zyl::host {

namespace {

// A block read is about this many bytes: large enough that a walk costs few calls, small enough
// that each thread's cache stays a few hundred kilobytes.
constexpr size_t kBlockBytes = size_t{128} << 10;
// Blocks each thread keeps: a walk and a look at a neighbouring row (a BY group's end) or another
// data set's rows do not evict each other.
constexpr size_t kCachedBlocks = 4;

std::atomic<size_t> g_threshold{size_t{32} << 20};
std::atomic<uint64_t> g_next_id{1};
std::atomic<uint64_t> g_read_failures{0};
std::atomic<int> g_last_errno{0};
std::atomic<bool> g_reads_fail{false};

struct CachedBlock {
  uint64_t spool = 0;  // 0: empty
  int64_t block = -1;
  uint64_t used = 0;
  std::vector<double> values;
};

struct BlockCache {
  std::array<CachedBlock, kCachedBlocks> blocks;
  uint64_t clock = 0;
};

// Shared by the spools this thread reads; no other thread touches it, so lookups need no lock.
thread_local BlockCache t_cache;

int open_unnamed(const std::string& dir) {
#ifdef O_TMPFILE
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  // File systems without unnamed files: a named one, unlinked at once.
  std::string path = dir + "/zyl-spool-XXXXXX";
  int named = ::mkstemp(path.data());
  if (named < 0) return -1;
  ::unlink(path.c_str());
  ::fcntl(named, F_SETFD, FD_CLOEXEC);
  return named;
}

bool read_fully(int fd, char* to, size_t bytes, off_t at) {
  if (g_reads_fail.load()) {
    g_last_errno.store(EIO);
    return false;
  }
  while (bytes > 0) {
    // pread takes its own offset, so threads reading the same descriptor do not move each other's
    // position. A result of 0 means the file is shorter than the rows promise and is reported as
    // EIO.
    const ssize_t n = ::pread(fd, to, bytes, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      g_last_errno.store(n < 0 ? errno : EIO);
      return false;
    }
    to += n;
    at += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::unique_ptr<DataSpool> DataSpool::create(int width) {
  if (width <= 0) return nullptr;
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  const int fd = open_unnamed(dir.string());
  if (fd < 0) return nullptr;
  return std::unique_ptr<DataSpool>(new DataSpool(fd, width));
}

// A block holds whole rows: at width 10 it has 131072 / 80 = 1638 of them. Rows wider than a block
// would give 0, hence the minimum of 1.
DataSpool::DataSpool(int fd, int width)
    : fd_(fd),
      width_(width),
      block_rows_(std::max<int64_t>(1, static_cast<int64_t>(kBlockBytes / (sizeof(double) * static_cast<size_t>(width))))),
      id_(g_next_id.fetch_add(1)) {}

DataSpool::~DataSpool() { ::close(fd_); }

bool DataSpool::append(const double* values, int64_t rows) {
  const auto* from = reinterpret_cast<const char*>(values);
  size_t bytes = static_cast<size_t>(rows) * static_cast<size_t>(width_) * sizeof(double);
  off_t at = static_cast<off_t>(rows_) * width_ * static_cast<off_t>(sizeof(double));
  while (bytes > 0) {
    const ssize_t n = ::pwrite(fd_, from, bytes, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    from += n;
    at += n;
    bytes -= static_cast<size_t>(n);
  }
  // Counted only once all bytes are written: after a failure the next append starts at the same
  // offset and overwrites the partial rows.
  rows_ += rows;
  return true;
}

const double* DataSpool::row(int64_t row) const {
  BlockCache& cache = t_cache;
  // At width 10, row 4000 is in block 2, which starts at row 3276, so its offset is 724 * 10 =
  // 7240 doubles.
  const int64_t block = row / block_rows_;
  const size_t offset = static_cast<size_t>(row - block * block_rows_) * static_cast<size_t>(width_);
  ++cache.clock;
  CachedBlock* oldest = &cache.blocks[0];
  for (CachedBlock& b : cache.blocks) {
    if (b.spool == id_ && b.block == block) {
      b.used = cache.clock;
      return b.values.data() + offset;
    }
    // Entries not used yet have 0 here and are therefore filled first.
    if (b.used < oldest->used) oldest = &b;
  }
  CachedBlock& b = *oldest;
  const int64_t first = block * block_rows_;
  // The last block may be short. A cached block is not read again, so all rows must be appended
  // before the first lookup.
  const int64_t count = std::min(block_rows_, rows_ - first);
  const size_t doubles = static_cast<size_t>(count) * static_cast<size_t>(width_);
  if (b.values.size() < static_cast<size_t>(block_rows_) * static_cast<size_t>(width_))
    b.values.resize(static_cast<size_t>(block_rows_) * static_cast<size_t>(width_));
  b.used = cache.clock;
  const off_t at = static_cast<off_t>(first) * width_ * static_cast<off_t>(sizeof(double));
  if (count > 0 && read_fully(fd_, reinterpret_cast<char*>(b.values.data()), doubles * sizeof(double), at)) {
    b.spool = id_;
    b.block = block;
  } else {
    // Not kept: the next read tries the file again.
    g_read_failures.fetch_add(1);
    b.spool = 0;
    b.block = -1;
    std::fill(b.values.begin(), b.values.end(), missing_value());
  }
  return b.values.data() + offset;
}

void set_spool_reads_fail(bool fail) { g_reads_fail.store(fail); }
size_t spool_threshold_bytes() { return g_threshold.load(); }
void set_spool_threshold_bytes(size_t bytes) { g_threshold.store(bytes); }
uint64_t spool_read_failures() { return g_read_failures.load(); }
int spool_last_read_errno() { return g_last_errno.load(); }

}  // namespace zyl::host
