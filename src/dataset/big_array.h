// Storage for the large per-residue arrays of a data set. An allocation of
// 2 MiB or more is mapped on its own and marked for transparent huge pages,
// so that the first touch of a few hundred megabytes costs a few hundred
// page faults instead of a hundred thousand. Smaller allocations, other
// systems and sanitizer builds use the ordinary heap.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

// Bytes at or above which an allocation is mapped on its own.
inline constexpr std::size_t big_block = std::size_t(2) << 20;

// Raw storage of `bytes` bytes, aligned for any standard type (and to 2 MiB
// when mapped); std::bad_alloc when none can be had.
void* big_allocate(std::size_t bytes);
// Release what big_allocate(bytes) gave.
void big_release(void* p, std::size_t bytes) noexcept;

template <class T>
struct big_allocator {
  using value_type = T;

  big_allocator() = default;
  template <class U>
  big_allocator(const big_allocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(big_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { big_release(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const big_allocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using big_vector = std::vector<T, big_allocator<T>>;
