// Normalisation of the global inputs across the ids of a run: z-scores
// (stdnorm, mstdv) or min/max onto -1..1 (maxminnorm), one input at a time.
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "text/text.h"

double mstdv(std::span<const double> values, double mean) {
  // population deviation: sqrt(sum (x - mean)^2 / n), summed in index order
  double sum = 0.0;
  for (double x : values) {
    const double dev = x - mean;
    sum += dev * dev;
  }
  return std::sqrt(sum / static_cast<double>(values.size()));
}

void stdnorm(std::span<double> values, std::ostream& out) {
  if (values.empty()) return;
  double sum = 0.0;
  for (double x : values) sum += x;
  const double mean = sum / static_cast<double>(values.size());
  const double sd = mstdv(values, mean);
  out << free_record({"globnorm(avr/std): ", mean, sd});
  // z = (x - mean) / sd; a zero (or not-a-number) deviation only centres
  if (sd > 0.0) {
    for (double& x : values) x = (x - mean) / sd;
  } else {
    for (double& x : values) x = x - mean;
  }
}

void maxminnorm(std::span<double> values, std::ostream& out) {
  if (values.empty()) return;
  double vmax = values[0];
  double vmin = values[0];
  for (std::size_t k = 1; k < values.size(); ++k) {
    if (values[k] > vmax) vmax = values[k];
    if (values[k] < vmin) vmin = values[k];
  }
  // x = ((x - min) / (max - min) - 0.5) * 2; all values equal: 0
  if (vmax == vmin) {
    for (double& x : values) x = 0.0;
  } else {
    const double range = vmax - vmin;
    for (double& x : values) x = ((x - vmin) / range - 0.5) * 2.0;
  }
  out << free_record({"globnorm(min/max): ", vmin, vmax});
}

void normalise_globals(const all_sizes& sz, nn_input& in, std::ostream& out) {
  if (sz.ngi <= 0 || (sz.gmmn != 1 && sz.gmmn != 2)) return;
  const std::size_t nid = static_cast<std::size_t>(sz.ntotp);
  const std::size_t ld = static_cast<std::size_t>(in.ldgi);
  std::vector<double> atmp(nid);  // one global input over all ids
  for (std::size_t m = 0; m < static_cast<std::size_t>(sz.ngi); ++m) {
    for (std::size_t k = 0; k < nid; ++k) atmp[k] = in.globin[k * ld + m];
    if (sz.gmmn == 1) maxminnorm(atmp, out);
    if (sz.gmmn == 2) stdnorm(atmp, out);
    // Values near the largest double overflow the range or the mean; the
    // network must never see the not-a-number that follows.
    for (double x : atmp)
      if (!std::isfinite(x))
        fail_input("ruvo.gin", 0,
                   "global input " + std::to_string(m + 1) +
                       " cannot be normalised: its values are too large (the " +
                       (sz.gmmn == 1 ? "range" : "mean or deviation") + " is not a finite number)");
    for (std::size_t k = 0; k < nid; ++k) in.globin[k * ld + m] = atmp[k];
  }
}
