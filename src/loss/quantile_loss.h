// Smoothed quantile loss: |r| + c_tau r (twice the check loss of level tau),
// smoothed inside a band of half-width gamma that follows the residuals
// down along the path, never below a floor.
#ifndef CORVANE_QUANTILE_LOSS_H
#define CORVANE_QUANTILE_LOSS_H

#include <algorithm>
#include <cmath>

#include "../core/ksav.h"
#include "../core/problem.h"
#include "robust.h"

extern "C" {
void derivative_quantapprox(double *d1, double *d2, double *r, double gamma,
                            double c_tau, int n);
void init_quantile(double *beta, double *beta_old, int *iter, double *x,
                   double *x2, double *y, double *r, double *pf, double *d1,
                   double *d2, int *nonconst, double gamma, double c_tau,
                   double thresh, int n, int p, int max_iter);
}

namespace corvane {

using QuantileRule = ZoneRule<true>;  // shifted by c_tau

// Below these shares of residuals inside the band the curvature adds
// x2 / |r| of the residuals outside it, so that a step stays finite when
// almost no residual has curvature of its own. The sweeps and the
// unpenalized fit draw the line at different shares.
constexpr double kQuantileShareMin = 0.07;
constexpr double kQuantileFitShareMin = 0.05;

// The unpenalized fit (init_quantile) takes Newton steps on every usable
// column with pf = 0, column 0 included, so that a computed path starts
// from the intercept-only fit. With no such column nothing is fitted and no
// sweep is counted.
inline bool any_unpenalized(const double *pf, const int *nonconst, int p) {
  bool any = false;
  for (int j = 0; j < p; j++) any = any || (pf[j] == 0 && nonconst[j]);
  return any;
}
inline CurvatureRule quantile_fit_rule(int n) {
  return {kQuantileFitShareMin, ShareForm::kProductFirst, 2.0 * n};
}

// A residual below this is an observation the unpenalized fit
// interpolates: the check loss has no slope there, and the unsmoothed
// derivative of the lambda bound takes c_tau alone rather than a sign that
// rounding picked.
constexpr double kZeroResidual = 1e-10;

// Rank of the order statistic that sets gamma, and its floor; a tau that
// is not a number takes the outer row.
struct QuantileBand {
  int rank;
  double floor;
};
inline QuantileBand quantile_band(double tau, int n) {
  if (tau >= 0.05 && tau <= 0.95) return {n / 10 + 1, 0.001};
  return {n / 100 + 1, 1e-4};
}

class QuantileLoss : public RobustCoordinates<QuantileRule> {
 public:
  using Param = double;  // tau
  // A robust loss's scores can move faster along the path than at the
  // squared loss's unit rate; the strong rule's multiplier may grow to 3.
  static constexpr double strong_cap = 3.0;
  // The method counts a quantile step's change four times the plain
  // measure, so its sweeps settle further before a lambda converges.
  static constexpr double change_factor = 4.0;
  static constexpr bool overshoots = true;
  static constexpr const char *violations_message =
      "# KKT violations detected and fixed: %d\n";

  QuantileLoss(Problem &s, double tau)
      : RobustCoordinates(
            s, QuantileRule{},
            {kQuantileShareMin, ShareForm::kRatioFirst, 2.0 * s.n},
            quantile_fit_rule(s.n)),
        c_tau_(tau + tau - 1),
        band_(quantile_band(tau, s.n)) {}
  void carve(WorkBlock &block) {
    RobustCoordinates::carve(block);
    block.take(d1_check_, s_.n);
    block.take(heap_, (long)band_.rank + 1);
  }

  double null_loss() {
    double sum = 0;
    for (int i = 0; i < s_.n; i++) {
      s_.r[i] = s_.y[i];
      sum += s_.y[i] * c_tau_ + std::fabs(s_.y[i]);
    }
    return sum;
  }
  // n times the loss term of the objective (the smoothed loss over 2n),
  // at the residuals and the current gamma. The guard takes it after every
  // sweep: two rows at a time where SSE2 is there, both sides of the band
  // formed and blended (which side a residual falls on is unpredictable),
  // then added row by row.
  double value() const {
    const double gamma = rule_.gamma, ig = rule_.ig;
    const double *r = s_.r;
    double sum = 0;
    int i = 0;
#if defined(__SSE2__)
    const __m128d sign_bit = _mm_set1_pd(-0.0), g = _mm_set1_pd(gamma),
                  vig = _mm_set1_pd(ig), c = _mm_set1_pd(c_tau_),
                  half = _mm_set1_pd(0.5);
    for (; i + 2 <= s_.n; i += 2) {
      const __m128d t = _mm_loadu_pd(r + i);
      const __m128d a = _mm_andnot_pd(sign_bit, t);
      const __m128d outside = _mm_cmpgt_pd(a, g);
      const __m128d inside =
          _mm_mul_pd(half, _mm_add_pd(_mm_mul_pd(_mm_mul_pd(t, t), vig), g));
      const __m128d v = _mm_add_pd(
          _mm_or_pd(_mm_and_pd(outside, a), _mm_andnot_pd(outside, inside)),
          _mm_mul_pd(c, t));
      sum += _mm_cvtsd_f64(v);
      sum += _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
    }
#endif
    for (; i < s_.n; i++) {
      const double t = r[i], a = std::fabs(t);
      sum += (a > gamma ? a : 0.5 * (t * t * ig + gamma)) + c_tau_ * t;
    }
    return 0.5 * sum;
  }
  void announce_threshold() const { Rprintf("Threshold = %f\n", s_.thresh); }

  void start_derivatives() {
    set_gamma(std::max(band_.floor, kth_smallest_abs(s_.r, s_.n, band_.rank, heap_)));
    derivative_quantapprox(d1_, d2_, s_.r, rule_.gamma, c_tau_, s_.n);
    held_ = rule_;
  }
  template <class Guard>
  void unpenalized_fit(double *beta0, int *iter0, InterruptPoll *poll,
                       Guard &guard) {
    if (any_unpenalized(s_.pf, s_.nonconst, s_.p))
      RobustCoordinates::unpenalized_fit(beta0, iter0, poll, guard);
  }

  // The larger of the bounds from the smoothed and the unsmoothed
  // derivative (residuals below kZeroResidual count as zero for the latter).
  double bound() {
    double m1 = maxprod(s_.x, score_source(), s_.n, s_.p, s_.pf, s_.nonconst);
    for (int i = 0; i < s_.n; i++)
      d1_check_[i] =
          std::fabs(s_.r[i]) < kZeroResidual ? c_tau_ : sgn(s_.r[i]) + c_tau_;
    double m2 = maxprod(s_.x, d1_check_, s_.n, s_.p, s_.pf, s_.nonconst);
    return std::max(m1, m2);
  }
  double denom() const { return 2.0 * s_.n; }

  // d1 and d2 keep the old gamma until the next applied update.
  void follow_gamma() {
    double gamma = rule_.gamma;
    if (gamma > band_.floor)
      gamma = std::min(gamma, kth_smallest_abs(s_.r, s_.n, band_.rank, heap_));
    set_gamma(std::max(band_.floor, gamma));
  }
  void announce_sequence(int iter0) const {
    Rprintf("Lambda 1: Gamma = %f\n# iterations = %d\n", rule_.gamma, iter0);
  }
  void announce_lambda(int l) const {
    Rprintf("Lambda %d: Gamma = %f\n", l + 1, rule_.gamma);
  }
  void announce_ridge_lambda(int l, int iter) const {
    Rprintf("Lambda %d: Gamma = %f, # iterations = %d\n", l + 1, rule_.gamma,
            iter);
  }

  bool skip_column0(int) const { return false; }

 private:
  void set_gamma(double gamma) { rule_ = QuantileRule::at(gamma, c_tau_); }

  const double c_tau_;
  const QuantileBand band_;
  double *d1_check_ = nullptr;
  double *heap_ = nullptr;  // the order statistic's scratch
};

}  // namespace corvane

#endif
