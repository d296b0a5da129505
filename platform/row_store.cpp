/*
 * Keeps rows in private anonymous mappings, either one block of a size known beforehand or a store
 * that grows as rows arrive. Appending copies each row to the used offset and first enlarges the
 * mapping when the row does not fit. Growth may move the block, so a pointer taken from data()
 * holds only until the next append.
 */
#include "platform/row_store.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace zyl::host {

namespace {

size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t round_to_pages(size_t bytes) {
  const size_t p = page_size();
  return (bytes + p - 1) / p * p;
}

constexpr size_t kFirstReserve = size_t{1} << 16;
constexpr size_t kHugeFrom = size_t{1} << 22;
constexpr size_t kHugePage = size_t{1} << 21;

}  // namespace

void* map_row_block(size_t bytes) {
  const size_t size = round_to_pages(bytes > 0 ? bytes : 1);
  if (size < kHugePage) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  // Huge pages need aligned addresses: map a huge page more and give back what lies outside.
  void* p = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(p);
  // Rounds up to the next 2 MiB boundary. With start at 5 MiB and a size of 4 MiB, 6 MiB are
  // mapped, aligned is 6 MiB, the first 1 MiB goes back here and the 1 MiB from 10 MiB on goes
  // back as the tail.
  const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > start) munmap(p, aligned - start);
  const size_t tail = start + size + kHugePage - (aligned + size);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
  (void)madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

// Needs the same byte count as map_row_block got, since the length to unmap is worked out again
// from it.
void release_row_block(void* block, size_t bytes) {
  if (block) munmap(block, round_to_pages(bytes > 0 ? bytes : 1));
}

RowStore::~RowStore() {
  if (base_) munmap(base_, reserved_);
}

bool RowStore::grow(size_t need) {
  size_t size = reserved_ ? reserved_ : kFirstReserve;
  while (size < need) {
    // Stops before doubling could overflow size_t. Otherwise a need of 200000 takes the first
    // 65536 to 131072 and then 262144.
    if (size > (~size_t{0} >> 2)) return false;
    size *= 2;
  }
  size = round_to_pages(size);
  void* p;
  if (!base_) {
    p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else {
    p = mremap(base_, reserved_, size, MREMAP_MAYMOVE);
  }
  // A failed remap leaves the old mapping in place, and base_ and reserved_ are still unchanged,
  // so the rows already stored stay readable.
  if (p == MAP_FAILED) return false;
  // Large stores fault in huge pages: far fewer faults while the rows are first written. The last,
  // partly used huge page is the most it costs.
  if (size >= kHugeFrom) (void)madvise(p, size, MADV_HUGEPAGE);
  base_ = p;
  reserved_ = size;
  return true;
}

bool RowStore::append(const void* src, size_t bytes, size_t stride) {
  if (used_ + stride > reserved_ && !grow(used_ + stride)) return false;
  // Taken after grow, which may have moved base_. The caller keeps bytes at or below stride, or
  // the copy would run past the room checked above.
  char* dst = static_cast<char*>(base_) + used_;
  std::memcpy(dst, src, bytes);
  if (stride > bytes) std::memset(dst + bytes, 0, stride - bytes);
  used_ += stride;
  return true;
}

void RowStore::shrink_to_fit() {
  if (!base_) return;
  if (used_ == 0) {
    munmap(base_, reserved_);
    base_ = nullptr;
    reserved_ = 0;
    return;
  }
  const size_t size = round_to_pages(used_);
  if (size >= reserved_) return;
  // Without MREMAP_MAYMOVE the block shrinks where it is, so base_ stays valid. On failure the
  // larger reservation is simply kept.
  void* p = mremap(base_, reserved_, size, 0);
  if (p == MAP_FAILED) return;
  reserved_ = size;
}

}  // namespace zyl::host
