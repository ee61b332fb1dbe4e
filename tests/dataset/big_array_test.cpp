// Storage of the data set's large arrays: values survive growth across the
// size where allocations are mapped on their own, large blocks start on a
// 2 MiB boundary, and requests that cannot be met fail as allocation
// failures the program reports.
#include "dataset/big_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

namespace {

struct window_bounds_like {
  int a, b;
};

TEST(BigArray, ValuesSurviveGrowthAcrossTheMappedSize) {
  big_vector<double> v;
  const std::size_t n = 3 * big_block / sizeof(double);  // ends mapped
  for (std::size_t k = 0; k < n; ++k) v.push_back(double(k) * 0.5);
  for (std::size_t k = 0; k < n; k += 4099) ASSERT_EQ(v[k], double(k) * 0.5) << k;
  EXPECT_EQ(v.back(), double(n - 1) * 0.5);
  v.assign(n + 7, 0.0);
  for (std::size_t k = 0; k < v.size(); k += 4099) ASSERT_EQ(v[k], 0.0) << k;
  big_vector<double>().swap(v);  // released
  EXPECT_EQ(v.capacity(), 0u);
}

TEST(BigArray, FreshStorageIsZeroWithoutBeingWritten) {
  // Small (heap) and mapped sizes, and a mapping that reuses the memory of a
  // released one whose values were not zero.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t n : {std::size_t(1), std::size_t(1000), big_block / sizeof(double),
                          5 * big_block / sizeof(double) + 3}) {
      big_vector<double> v;
      v.resize(n);
      for (std::size_t k = 0; k < n; k += 511) ASSERT_EQ(v[k], 0.0) << n << " at " << k;
      EXPECT_EQ(v.back(), 0.0);
      std::fill(v.begin(), v.end(), -1.5);
    }
  }
  big_vector<window_bounds_like> w;
  w.resize(big_block);
  EXPECT_EQ(w[big_block - 1].b, 0);
}

TEST(BigArray, BlocksAreAlignedAndDistinct) {
  void* small = big_allocate(24);
  void* a = big_allocate(big_block);
  void* b = big_allocate(big_block + 1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small) % alignof(std::max_align_t), 0u);
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % big_block, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % big_block, 0u);
#endif
  // Both blocks are whole: the last byte of each can be written apart.
  static_cast<char*>(a)[big_block - 1] = 1;
  static_cast<char*>(b)[big_block] = 2;
  EXPECT_EQ(static_cast<char*>(a)[big_block - 1], 1);
  EXPECT_EQ(static_cast<char*>(b)[big_block], 2);
  big_release(b, big_block + 1);
  big_release(a, big_block);
  big_release(small, 24);
  big_release(nullptr, big_block);  // nothing
}

TEST(BigArray, ImpossibleRequestsFailAsAllocationFailures) {
  big_allocator<double> alloc;
  EXPECT_THROW(alloc.allocate(std::numeric_limits<std::size_t>::max() / 4), std::bad_alloc);
#if !defined(__SANITIZE_ADDRESS__)  // AddressSanitizer stops the program instead
  EXPECT_THROW(big_allocate(std::numeric_limits<std::size_t>::max() - 16), std::bad_alloc);
#endif
}

}  // namespace
