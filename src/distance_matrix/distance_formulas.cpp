#include "distance_matrix/distance_formulas.hpp"

#include <cmath>

#include "base/infinity.hpp"
#include "base/panic.hpp"

namespace vesk {
namespace {

// The double nearest to -4/3.
constexpr double kMinusFourThirds = -1.3333333333333333;
static_assert(kMinusFourThirds == -4.0 / 3.0);

double as_double(std::uint64_t count) { return static_cast<double>(count); }

// A fraction corrected for invariant sites: divided by L first, then by s.
double corrected(std::uint64_t count, double sites, double s) { return (as_double(count) / sites) / s; }

// The largest gamma shape whose term is (w^e - 1.0) * (k * alpha) as
// written, the grouping of every distance computed so far. The subtraction
// cancels: w^e is near 1.0 - ln(w) / alpha and rounded to within 2^-53, so
// the term is off by up to about k * alpha * 2^-53, while all that the shape
// adds to the term is about k * ln(w)^2 / (2 * alpha). For a Jukes-Cantor
// distance of 0.107 the error is 3e-11 at 1e6; at 1e8 it is larger than what
// the shape adds, and the distance falls below its value without gamma; at
// 1e17 w^e rounds to 1.0 and the distance is 0. The two forms differ in the
// last bits already at a shape of 0.5, so a cut anywhere moves the distances
// above it: the lowest one that keeps the ordinary shapes' bits is taken.
constexpr double kLargestDirectGammaShape = 1e6;

// (w^e - 1.0) * (k * alpha) for a shape above the cut, computed as
// ln(w) * (-k) * (expm1(y) / y) with y = e * ln(w): the term without gamma
// times a factor that is at least 1.0 and reaches it as alpha grows, so the
// distance never falls below its value without gamma and tends to it.
// expm1(y) * (k * alpha) would be as accurate for most shapes, but loses
// bits where y is subnormal (a shape near the top of the double range and w
// near 1.0), while expm1(y) / y is 1.0 there.
double large_shape_term(double w, double k, double e) {
  const double log_w = std::log(w);
  // w = 1.0 gives +0.0, as 1.0 - 1.0 does in the direct form; ln(w) * (-k)
  // is -0.0 there, and the sign reaches the results.
  if (log_w == 0.0) return 0.0;
  const double log_term = log_w * (-k);
  const double y = e * log_w;
  // Only a shape near the largest double with w next to 1.0 makes y round
  // to zero, where the factor is 1.0.
  if (y == 0.0) return log_term;
  return log_term * (std::expm1(y) / y);
}

// One term of a correcting model for an argument 0 < w <= 1 with coefficient
// k > 0: ln(w) * (-k) without a gamma shape, (w^e - 1.0) * (k * alpha) with
// one, e = (-1.0) / alpha. For k = 1 the first form is -ln(w) exactly.
double rate_term(double w, double k, const RateVariation& rates) {
  if (!rates.gamma_shape) return std::log(w) * (-k);
  const double alpha = *rates.gamma_shape;
  const double e = (-1.0) / alpha;
  if (alpha <= kLargestDirectGammaShape) return (std::pow(w, e) - 1.0) * (k * alpha);
  return large_shape_term(w, k, e);
}

}  // namespace

double pdiff_distance(const SiteCounts& counts) {
  if (counts.compared == 0) return 0.0;
  return as_double(counts.differing) / as_double(counts.compared);
}

namespace {

// The three models that see only L and D: the share of differing sites,
// corrected for invariant sites, goes through the model's w(p), and b is the
// model's constant in the rate term.
template <class W>
double mismatch_model_distance(const SiteCounts& counts, const RateVariation& rates, double b, W w_of) {
  if (counts.compared == 0) return 0.0;
  const double s = 1.0 - rates.p_invar;
  const double p = corrected(counts.differing, as_double(counts.compared), s);
  const double w = w_of(p);
  if (w <= 0.0) return kInfinity;
  return s * rate_term(w, b, rates);
}

}  // namespace

double jukes_cantor_distance(const SiteCounts& counts, const RateVariation& rates) {
  return mismatch_model_distance(counts, rates, 0.75, [](double p) { return (p * kMinusFourThirds) + 1.0; });
}

double poisson_distance(const SiteCounts& counts, const RateVariation& rates) {
  return mismatch_model_distance(counts, rates, 1.0, [](double p) { return 1.0 - p; });
}

double kimura_protein_distance(const SiteCounts& counts, const RateVariation& rates) {
  return mismatch_model_distance(counts, rates, 1.0, [](double p) { return ((-0.2 * p) * p) + (1.0 - p); });
}

double kimura2p_distance(const SiteCounts& counts, const RateVariation& rates) {
  if (counts.compared == 0) return 0.0;
  const double sites = as_double(counts.compared);
  const double s = 1.0 - rates.p_invar;
  const double q = corrected(counts.other_differences, sites, s);
  const double w1 = 1.0 - (q + q);
  if (w1 <= 0.0) return kInfinity;
  const double p = corrected(counts.transitions, sites, s);
  const double w2 = (1.0 - (p + p)) - q;
  if (w2 <= 0.0) return kInfinity;
  const double t2 = rate_term(w2, 0.5, rates);
  const double t1 = rate_term(w1, 0.25, rates);
  return s * (t1 + t2);
}

double tamura_distance(const SiteCounts& counts, const RateVariation& rates) {
  if (counts.compared == 0) return 0.0;
  if (counts.transitions + counts.other_differences == 0) return 0.0;
  const double sites = as_double(counts.compared);
  const double s = 1.0 - rates.p_invar;
  // The G+C fraction over both rows is a property of the rows, not of the
  // changes: it is never corrected for invariant sites.
  const double theta = as_double(counts.gc) / (sites + sites);
  const double c = (theta + theta) * (1.0 - theta);
  const double q = corrected(counts.other_differences, sites, s);
  const double w1 = 1.0 - (q + q);
  if (w1 <= 0.0) return kInfinity;
  if (c <= 0.0) return kInfinity;
  const double p = corrected(counts.transitions, sites, s) / c;
  const double w2 = (1.0 - p) - q;
  if (w2 <= 0.0) return kInfinity;
  const double t2 = rate_term(w2, c, rates);
  const double t1 = rate_term(w1, (1.0 - c) * 0.5, rates);
  return s * (t1 + t2);
}

double tajima_nei_distance(const SiteCounts& counts, const RateVariation& rates) {
  if (counts.compared == 0) return 0.0;
  const double sites = as_double(counts.compared);
  // Invariant sites enter only at the end, through s in w and in the
  // factor; the base frequencies and pair shares are the rows' own.
  const double p = as_double(counts.differing) / sites;
  if (p == 0.0) return 0.0;
  double g[5];
  for (int k = 0; k < 5; ++k) g[k] = as_double(counts.state_counts[k]) / (sites * 2.0);
  double h = 0.0;
  for (int pair = 0; pair < 10; ++pair) {
    const double x = as_double(counts.pair_counts[pair]) / sites;
    const double ga = g[kStatePairs[pair][0]];
    const double gb = g[kStatePairs[pair][1]];
    if (x > 0.0 && ga > 0.0 && gb > 0.0) h = h + ((x * x) / ((ga + ga) * gb));
  }
  if (h <= 0.0) return kInfinity;
  double squares = g[0] * g[0];
  for (int k = 1; k < 5; ++k) squares = squares + (g[k] * g[k]);
  const double b = (((p * p) / h) + (1.0 - squares)) * 0.5;
  if (b <= 0.0) return kInfinity;
  const double s = 1.0 - rates.p_invar;
  const double w = 1.0 - ((p / s) / b);
  if (w <= 0.0) return kInfinity;
  return s * rate_term(w, b, rates);
}

double distance_from_counts(DistanceInstance instance, const SiteCounts& counts, const RateVariation& rates) {
  switch (instance) {
    case DistanceInstance::PDiffDna:
    case DistanceInstance::PDiffProtein:
      return pdiff_distance(counts);
    case DistanceInstance::JukesCantor:
      return jukes_cantor_distance(counts, rates);
    case DistanceInstance::Kimura2P:
      return kimura2p_distance(counts, rates);
    case DistanceInstance::TajimaNei:
      return tajima_nei_distance(counts, rates);
    case DistanceInstance::Tamura:
      return tamura_distance(counts, rates);
    case DistanceInstance::Poisson:
      return poisson_distance(counts, rates);
    case DistanceInstance::KimuraProtein:
      return kimura_protein_distance(counts, rates);
  }
  panic("distance instance out of range");
}

}  // namespace vesk
