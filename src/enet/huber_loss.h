// Huber loss, (1/n) sum H(r): H(t) = t^2/(2 gamma) for |t| <= gamma, else
// |t| - gamma/2. The curvature follows the residuals through d2.
#ifndef CORVANE_HUBER_LOSS_H
#define CORVANE_HUBER_LOSS_H

#include <cmath>

#include "problem.h"
#include "robust.h"

extern "C" {
// Supplies the Huber-specific steps of a path: the starting loss, the derivatives, the score scale
// and the column updates. They share the residuals s_.r and the arrays d1_ and d2_ derived from
// them, so a coefficient change has to be followed by apply or apply_gradient. null_loss sets r
// first, start_derivatives then fills d1_ and d2_, and the unpenalized fit, bound and scores read
// them after that.
void derivative_huber(double *d1, double *d2, double *r, double gamma, int n);
void init_huber(double *beta, double *beta_old, int *iter, double *x,
                double *x2, double *y, double *r, double *pf, double *d1,
                double *d2, int *nonconst, double gamma, double thresh, int n,
                int p, int max_iter);
}

namespace corvane {

using HuberRule = ZoneRule<false>;  // {gamma, 1 / gamma}

// init_huber: Newton steps on the usable columns with pf = 0, column 0
// included in every preparation mode, penalized coefficients held at 0;
// polls for an interrupt between sweeps when poll is set.
inline void unpenalized_huber(double *beta, double *beta_old, int *iter,
                              const double *x, const double *x2, double *r,
                              const double *pf, double *d1, double *d2,
                              const int *nonconst, double gamma, double thresh,
                              int n, int p, int max_iter, InterruptPoll *poll) {
  // 0.05 is the share of residuals within gamma below which the curvature gets extra terms from
  // those outside; with n = 200 that means fewer than 10 residuals.
  const CurvatureRule curv{0.05, ShareForm::kProductFirst, (double)n};
  unpenalized_newton(beta, beta_old, iter, x, x2, r, pf, d1, d2, nonconst,
                     gamma, thresh, n, p, max_iter, curv,
                     HuberRule{gamma, 1 / gamma}, poll);
}

class HuberLoss {
 public:
  using Param = double;  // gamma
  // Caps the strong rule's multiplier m in the cutoff alpha * ((1 + m) * new - m * old). From
  // lambda 1 to 0.9, m = 1 gives 0.8 * alpha and m = 3 gives 0.6 * alpha, so a larger m screens
  // out fewer columns.
  static constexpr double strong_cap = 3.0;
  static constexpr double change_factor = 1.0;
  static constexpr const char *violations_message =
      "# violations detected and fixed: %d\n";

  HuberLoss(Problem &s, double gamma)
      : s_(s),
        rule_{gamma, 1 / gamma},
        d1_(work<double>(s.n)),
        d2_(work<double>(s.n)) {}
  void release() {
    R_chk_free(d1_);
    R_chk_free(d2_);
  }

  double null_loss() {
    const double gamma = rule_.gamma;
    double sum = 0;
    for (int i = 0; i < s_.n; i++) {
      const double y = s_.y[i];
      s_.r[i] = y;
      // Both branches meet at |y| = gamma: for gamma = 2, |y| = 1 adds 0.25, |y| = 2 adds 1 and
      // |y| = 3 adds 2. The sum is not divided by n, which matches the engine's change measure,
      // itself multiplied by n.
      sum += std::fabs(y) > gamma ? std::fabs(y) - 0.5 * gamma
                                  : y * y / (gamma + gamma);
    }
    return sum;
  }
  void announce_threshold() const {
    Rprintf("Threshold = %f\nGamma = %f\n", s_.thresh, rule_.gamma);
  }

  void start_derivatives() {
    derivative_huber(d1_, d2_, s_.r, rule_.gamma, s_.n);
  }
  void unpenalized_fit(double *beta0, int *iter0, InterruptPoll *poll) {
    unpenalized_huber(beta0, s_.beta_old, iter0, s_.x, s_.x2, s_.r, s_.pf, d1_,
                      d2_, s_.nonconst, rule_.gamma, s_.thresh, s_.n, s_.p,
                      s_.max_iter, poll);
  }

  double bound() { return maxprod(s_.x, d1_, s_.n, s_.p, s_.pf, s_.nonconst); }
  double denom() const { return s_.n; }
  double *score_source() const { return d1_; }

  void follow_gamma() {}
  void announce_sequence(int iter0) const {
    Rprintf("Lambda 1\n# iterations = %d\n", iter0);
  }
  void announce_lambda(int l) const { Rprintf("Lambda %d\n", l + 1); }
  void announce_ridge_lambda(int l, int iter) const {
    Rprintf("Lambda %d: # iterations = %d\n", l + 1, iter);
  }

  bool skip_column0(int) const { return false; }

  void gradient(int j, double &g, double &c) const {
    // Widened before multiplying, because j * n can exceed the int range for a large matrix.
    const long off = (long)j * s_.n;
    robust_gradient(s_.x + off, s_.x2 + off, d1_, d2_, s_.r, s_.n, rule_.gamma,
                    sweep_rule_, g, c);
  }
  void apply(int j, double diff) {
    shift_residuals(s_.r, d1_, d2_, s_.x + (long)j * s_.n, diff, s_.n, rule_);
  }
  // Column j has just moved by diff; k is the column whose gradient is wanted next, either j again
  // or its successor in the sweep.
  void apply_gradient(int j, double diff, int k, double &g, double &c) {
    const long off = (long)k * s_.n;
    robust_shift_gradient(s_.r, d1_, d2_, s_.x + (long)j * s_.n, diff,
                          s_.x + off, s_.x2 + off, s_.n, rule_, sweep_rule_, g,
                          c);
  }

 private:
  Problem &s_;
  const HuberRule rule_;
  const CurvatureRule sweep_rule_{0.05, ShareForm::kRatioFirst, (double)s_.n};
  double *d1_, *d2_;
};

}  // namespace corvane

#endif
