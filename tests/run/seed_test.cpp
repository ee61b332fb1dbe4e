// The time-dependent seed, the seed array rule and the uniform generator.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <random>
#include <vector>

#include "run/run.h"

TEST(Inttget, KnownTimesOfDay) {
  struct time_case {
    int h, m, s, seed;
  };
  for (const time_case& c :
       std::vector<time_case>{{0, 0, 0, 43}, {1, 2, 3, 46}, {12, 0, 0, 747}, {12, 30, 30, 81898}}) {
    SCOPED_TRACE(std::to_string(c.h) + ":" + std::to_string(c.m) + ":" + std::to_string(c.s));
    EXPECT_EQ(inttget_at(c.h, c.m, c.s), c.seed);
  }
}

TEST(Inttget, EverySecondOfTheDayGivesAUsableSeed) {
  for (int h = 0; h < 24; ++h) {
    for (int m = 0; m < 60; ++m) {
      for (int s = 0; s <= 60; ++s) {  // 60: a leap second
        const int seed = inttget_at(h, m, s);
        ASSERT_GE(seed, 22) << h << ":" << m << ":" << s;
        // INT_MAX is the guard value for results beyond 32 bits.
        ASSERT_LT(seed, INT_MAX) << h << ":" << m << ":" << s;
      }
    }
  }
}

TEST(Inttget, TimesOutsideTheDayAreHeldAtItsBounds) {
  EXPECT_EQ(inttget_at(-3, -1, -9), inttget_at(0, 0, 0));
  EXPECT_EQ(inttget_at(99, 500, 1000), inttget_at(23, 59, 60));
}

TEST(Inttget, UsesTheLocalTimeOfDay) {
  // The clock may tick between the two readings: either side is accepted.
  auto local_seed = [] {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return inttget_at(t.tm_hour, t.tm_min, t.tm_sec);
  };
  const int before = local_seed();
  const int seed = inttget();
  const int after = local_seed();
  EXPECT_TRUE(seed == before || seed == after) << seed << " " << before << " " << after;
}

TEST(Generator, SeedArrayIsItsdOverIPlusOne) {
  struct seed_case {
    int itsd;
    std::vector<std::uint32_t> words;  // what the seed sequence receives
  };
  const std::vector<seed_case> cases = {
      {0, {1, 1, 1, 1, 1, 1, 1, 1}},
      {100, {101, 51, 34, 26, 21, 17, 15, 13}},
      {4711, {4712, 2356, 1571, 1178, 943, 786, 674, 589}},
      // The first element no longer fits a 32-bit integer: same 32-bit word.
      {INT_MAX,
       {2147483648u, 1073741824u, 715827883u, 536870912u, 429496730u, 357913942u, 306783379u,
        268435456u}},
  };
  for (const seed_case& c : cases) {
    SCOPED_TRACE(c.itsd);
    uniform_rng g;
    seed_generator(g, c.itsd);
    std::seed_seq seq(c.words.begin(), c.words.end());
    std::mt19937_64 expected(seq);
    EXPECT_TRUE(g.engine == expected);
  }
}

TEST(Generator, DrawsAreTheTop53BitsScaled) {
  uniform_rng g;
  seed_generator(g, 4711);
  std::mt19937_64 copy = g.engine;
  for (int k = 0; k < 1000; ++k) {
    const double u = rng_draw(g);
    EXPECT_EQ(u, static_cast<double>(copy() >> 11) / 9007199254740992.0);
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(Generator, SameSeedSameDrawsOnEveryBuild) {
  // Golden draws: the generator and its seeding are fixed by the language
  // standard, so these values hold with every compiler and machine.
  struct golden {
    int itsd;
    std::vector<double> draws;
  };
  for (const golden& c : std::vector<golden>{
           {0, {0x1.62ee33c2f778bp-1, 0x1.b8cbcd06aad2p-4, 0x1.17b16a25be711p-1}},
           {4711, {0x1.dd668e56c2ap-6, 0x1.fa0ba7182cd3fp-1, 0x1.88f8f0770e48ep-2}}}) {
    SCOPED_TRACE(c.itsd);
    uniform_rng g;
    seed_generator(g, c.itsd);
    for (double expected : c.draws) EXPECT_EQ(rng_draw(g), expected);
  }
}
