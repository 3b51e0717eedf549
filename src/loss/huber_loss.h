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
      : RobustCoordinates(
            s, HuberRule::at(gamma),
            {kHuberShareMin, ShareForm::kRatioFirst, (double)s.n},
            huber_fit_rule(s.n)) {}


  double null_loss() {
    std::copy(s_.y, s_.y + s_.n, s_.r);
    return value();
  }
  // Sum of H over the residuals: n times the loss term of the objective.
  double value() const {
    const double gamma = rule_.gamma;
    double sum = 0;
    for (int i = 0; i < s_.n; i++) {
      const double t = std::fabs(s_.r[i]);
      sum += t > gamma ? t - 0.5 * gamma : t * t / (gamma + gamma);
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
