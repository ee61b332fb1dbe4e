// The run's seed: the time-dependent seed from the time of day, and the
// uniform random generator seeded from the seed array.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <random>
#include <vector>

#include "run/run.h"

// The time-dependent seed. The quotients marked single are formed in single
// precision from single-precision constants and widened; everything else is
// double precision, summed in the order written.
int inttget_at(int h, int m, int s) {
  // Only a time of day has a seed: values outside it are held at its bounds
  // (a leap second, 60, is within them).
  h = std::clamp(h, 0, 23);
  m = std::clamp(m, 0, 59);
  s = std::clamp(s, 0, 60);
  const float q = static_cast<float>(s) / 2.8f;                      // single
  const long long t = static_cast<long long>(std::exp(double(q)));   // truncation of e^q
  const double a = double(static_cast<float>(t % 61) / 2.8f);        // single, widened
  const double b = std::exp(double(static_cast<float>(h) / 1.74f));  // e^(h/1.74)
  const double c = std::exp(double(static_cast<float>(m) / 4.35f));  // e^(m/4.35)
  const double d = std::exp(a);
  const double S = ((b + c) + d) + 22.0;
  // p = 10^nint(log10 S), ties away from zero, as an integer.
  const long e = std::lround(std::log10(S));
  long long p = 1;
  for (long k = 0; k < e; ++k) p *= 10;
  const double whole = double(static_cast<long long>(S));  // int(S)
  const double r = std::fabs(double(p) * (S - whole) - S) + a + 22.0;
  // Over every time of day (and every value of t mod 61) r lies in
  // [22, 2^31); the guard keeps the conversion defined regardless.
  if (!(r < 2147483647.0)) return std::numeric_limits<int>::max();
  return static_cast<int>(r);
}

int inttget() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Without a readable clock the seed is that of midnight.
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) {
    return inttget_at(0, 0, 0);
  }
  return inttget_at(local.tm_hour, local.tm_min, local.tm_sec);
}

// The generator is std::mt19937_64: it is fully specified by the C++
// standard, so a given seed gives the same draws with every compiler and on
// every machine. The seed array goes through std::seed_seq, which spreads
// the few small seed values over the whole engine state.
void rng_seed(uniform_rng& g, std::span<const int> seeds) {
  std::vector<std::uint32_t> v;
  v.reserve(seeds.size());
  for (int x : seeds) v.push_back(static_cast<std::uint32_t>(x));
  std::seed_seq seq(v.begin(), v.end());
  g.engine.seed(seq);
}

// The top 53 bits of one 64-bit output, scaled by 2^-53: every double of
// the form k * 2^-53 in [0, 1) is equally likely, and 1.0 is never drawn.
double rng_draw(uniform_rng& g) {
  return static_cast<double>(g.engine() >> 11) * 0x1.0p-53;
}

// Element i (from 1) is itsd / i + 1, truncating toward zero; formed in 64
// bits so that itsd = 2^31 - 1 wraps to the same 32-bit word instead of
// overflowing.
void seed_generator(uniform_rng& g, int itsd) {
  std::array<int, rng_seed_count> seeds{};
  for (int i = 1; i <= rng_seed_count; ++i) {
    seeds[i - 1] =
        static_cast<int>(static_cast<std::uint32_t>(static_cast<long long>(itsd) / i + 1));
  }
  rng_seed(g, seeds);
}
