// Huber loss, (1/n) sum H(r): H(t) = t^2/(2 gamma) for |t| <= gamma, else
// |t| - gamma/2. The curvature follows the residuals through d2.
#ifndef CORVANE_HUBER_LOSS_H
#define CORVANE_HUBER_LOSS_H

#include <algorithm>
#include <cmath>

#include "../core/problem.h"
#include "robust.h"

extern "C" {
void derivative_huber(double *d1, double *d2, double *r, double gamma, int n);
void init_huber(double *beta, double *beta_old, int *iter, double *x,
                double *x2, double *y, double *r, double *pf, double *d1,
                double *d2, int *nonconst, double gamma, double thresh, int n,
                int p, int max_iter);
}

namespace corvane {

using HuberRule = ZoneRule<false>;  // no shift

// Below this share of residuals in the quadratic zone the curvature adds
// x2 / |r| of the residuals outside it, so that a step stays finite when
// almost no residual has curvature of its own.
constexpr double kHuberShareMin = 0.05;

// The curvature rule of the unpenalized fit (init_huber): Newton steps on
// the usable columns with pf = 0, column 0 included in every preparation
// mode, penalized coefficients held at 0.
inline CurvatureRule huber_fit_rule(int n) {
  return {kHuberShareMin, ShareForm::kProductFirst, (double)n};
}

class HuberLoss : public RobustCoordinates<HuberRule>, public PlainMessages {
 public:
  using Param = double;  // gamma
  // A robust loss's scores can move faster along the path than at the
  // squared loss's unit rate; the strong rule's multiplier may grow to 3.
  static constexpr double strong_cap = 3.0;
  static constexpr double change_factor = 1.0;  // the plain measure
  static constexpr bool overshoots = true;
  static constexpr const char *violations_message =
      "# violations detected and fixed: %d\n";

  HuberLoss(Problem &s, double gamma)
      : RobustCoordinates(s, HuberRule::at(gamma),
                          {kHuberShareMin, ShareForm::kRatioFirst, (double)s.n},
                          huber_fit_rule(s.n)) {}

  double null_loss() {
    std::copy(s_.y, s_.y + s_.n, s_.r);
    return value();
  }
  // Sum of H over the residuals: n times the loss term of the objective.
  // The guard takes it after every sweep; its division goes two rows at a
  // time where SSE2 is there, both sides of the zone formed and blended,
  // then added row by row.
  double value() const {
    const double gamma = rule_.gamma, half = 0.5 * gamma, twice = gamma + gamma;
    const double *r = s_.r;
    double sum = 0;
    int i = 0;
#if defined(__SSE2__)
    const __m128d sign_bit = _mm_set1_pd(-0.0), g = _mm_set1_pd(gamma),
                  h = _mm_set1_pd(half), w = _mm_set1_pd(twice);
    for (; i + 2 <= s_.n; i += 2) {
      const __m128d t = _mm_andnot_pd(sign_bit, _mm_loadu_pd(r + i));
      const __m128d outside = _mm_cmpgt_pd(t, g);
      const __m128d v =
          _mm_or_pd(_mm_and_pd(outside, _mm_sub_pd(t, h)),
                    _mm_andnot_pd(outside, _mm_div_pd(_mm_mul_pd(t, t), w)));
      sum += _mm_cvtsd_f64(v);
      sum += _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
    }
#endif
    for (; i < s_.n; i++) {
      const double t = std::fabs(r[i]);
      sum += t > gamma ? t - half : t * t / twice;
    }
    return sum;
  }
  void announce_threshold() const {
    Rprintf("Threshold = %f\nGamma = %f\n", s_.thresh, rule_.gamma);
  }

  void start_derivatives() {
    derivative_huber(d1_, d2_, s_.r, rule_.gamma, s_.n);
  }

  double bound() {
    return maxprod(s_.x, score_source(), s_.n, s_.p, s_.pf, s_.nonconst);
  }
  double denom() const { return s_.n; }
  void follow_gamma() {}
  bool skip_column0(int) const { return false; }
};

}  // namespace corvane

#endif
