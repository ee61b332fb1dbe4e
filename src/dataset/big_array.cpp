#include "dataset/big_array.h"

#include <cstdint>
#include <cstdlib>

// Under AddressSanitizer every array comes from the heap, where reads past
// its end are caught.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RUVO_HEAP_ONLY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RUVO_HEAP_ONLY 1
#endif
#if defined(__linux__) && !defined(RUVO_HEAP_ONLY)
#define RUVO_MAP_BIG 1
#include <sys/mman.h>
#endif

namespace {

#ifdef RUVO_MAP_BIG
std::size_t mapped_length(std::size_t bytes) {
  return (bytes + big_block - 1) / big_block * big_block;
}
#endif

}  // namespace

void* big_allocate(std::size_t bytes) {
#ifdef RUVO_MAP_BIG
  if (bytes >= big_block) {
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * big_block) throw std::bad_alloc();
    // Map one block more than needed and cut the ends, so that the array
    // starts on a 2 MiB boundary and every block of it can be a huge page.
    const std::size_t length = mapped_length(bytes);
    void* m = ::mmap(nullptr, length + big_block, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t aligned = (start + big_block - 1) / big_block * big_block;
    const std::size_t head = aligned - start, tail = big_block - head;
    if (head > 0) ::munmap(m, head);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    void* p = reinterpret_cast<void*>(aligned);
    ::madvise(p, length, MADV_HUGEPAGE);  // a hint: without it, ordinary pages
    return p;
  }
#endif
  void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void big_release(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
#ifdef RUVO_MAP_BIG
  if (bytes >= big_block) {
    ::munmap(p, mapped_length(bytes));
    return;
  }
#else
  (void)bytes;
#endif
  std::free(p);
}
