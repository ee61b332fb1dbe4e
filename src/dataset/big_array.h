// Storage for the large per-residue arrays of a data set. An allocation of
// 2 MiB or more is mapped on its own and marked for transparent huge pages,
// so that the first touch of a few hundred megabytes costs a few hundred
// page faults instead of a hundred thousand. Smaller allocations, other
// systems and sanitizer builds use the ordinary heap.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Bytes at or above which an allocation is mapped on its own.
inline constexpr std::size_t big_block = std::size_t(2) << 20;

// Raw storage of `bytes` bytes, all zero, aligned for any standard type (and
// to 2 MiB when mapped); std::bad_alloc when none can be had. The zeros come
// with the storage (a fresh mapping, or calloc), so that a big_vector
// resized to its length is zero without a pass of its own over the memory:
// the first touch of each page is then the one that fills it.
void* big_allocate(std::size_t bytes);
// Release what big_allocate(bytes) gave.
void big_release(void* p, std::size_t bytes) noexcept;

// Element types whose zero bits are their zero value and that need no
// construction (numbers and plain records of them).
template <class T>
struct big_allocator {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_copyable_v<T>,
                "big_vector holds plain values only");
  using value_type = T;

  big_allocator() = default;
  template <class U>
  big_allocator(const big_allocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(big_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { big_release(p, n * sizeof(T)); }
  // An element made without a value is left as the storage holds it: zero
  // bits in fresh storage, so resize writes nothing (after a shrink, a resize
  // within the capacity would show the values left there: give a value, or
  // start from a fresh vector). With a value it is constructed as usual.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const big_allocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using big_vector = std::vector<T, big_allocator<T>>;
