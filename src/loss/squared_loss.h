// Squared loss, (1/(2n)) sum r^2: curvature x2mean fixed for the call.
#ifndef CORVANE_SQUARED_LOSS_H
#define CORVANE_SQUARED_LOSS_H

#include "../core/problem.h"

extern "C" void init_squared(double *beta, double *beta_old, int *iter,
                             double *x, double *x2mean, double *y, double *r,
                             double *pf, int *nonconst, double thresh, int n,
                             int p, int ppflag, int max_iter);

namespace corvane {

// init_squared, polling for an interrupt between sweeps when poll is set.
void unpenalized_squared(double *beta, double *beta_old, int *iter, double *x,
                         double *x2mean, double *y, double *r, double *pf,
                         int *nonconst, double thresh, int n, int p, int ppflag,
                         int max_iter, InterruptPoll *poll);

class SquaredLoss : public PlainMessages {
 public:
  struct Param {};
  // Along a squared-loss path a score moves at most at unit rate in lambda:
  // the strong rule's own bound.
  static constexpr double strong_cap = 1.0;
  static constexpr double change_factor = 1.0;  // the plain measure
  // Each step minimises the objective in its coordinate exactly, so the
  // sweeps are not guarded.
  static constexpr bool overshoots = false;
  static constexpr const char *violations_message =
      "# KKT violations detected and fixed: %d\n";

  SquaredLoss(Problem &s, Param) : s_(s) {}
  void carve(WorkBlock &block) { block.take(x2mean_, s_.p); }

  double null_loss() {
    double sum = 0;
    for (int i = 0; i < s_.n; i++) {
      s_.r[i] = s_.y[i];
      sum += s_.y[i] * s_.y[i];
    }
    return sum;
  }
  void announce_threshold() const { Rprintf("Threshold = %f\n", s_.thresh); }

  void start_derivatives() {
    const int n = s_.n;
    for (int j = 0; j < s_.p; j++) {
      const double *x2j = s_.x2 + (long)j * n;
      double sum = 0;
      for (int i = 0; i < n; i++) sum += x2j[i];
      x2mean_[j] = sum / n;
    }
  }
  // The guard is the engine's; exact steps are never watched.
  template <class Guard>
  void unpenalized_fit(double *beta0, int *iter0, InterruptPoll *poll,
                       Guard &) {
    unpenalized_squared(beta0, s_.beta_old, iter0, s_.x, x2mean_, s_.y, s_.r,
                        s_.pf, s_.nonconst, s_.thresh, s_.n, s_.p, s_.mode,
                        s_.max_iter, poll);
  }

  double bound() { return maxprod(s_.x, s_.r, s_.n, s_.p, s_.pf, s_.nonconst); }
  double denom() const { return s_.n; }
  double *score_source() const { return s_.r; }

  void follow_gamma() {}

  // Standardized columns are centred, so the intercept is not fitted.
  bool skip_column0(int mode) const { return mode == 1; }

  void gradient(int j, double &g, double &c) const {
    g = crossprod(s_.x, s_.r, s_.n, j) / s_.n;
    c = x2mean_[j];
  }
  // The update fused with the next gradient's dot product.
  void apply_gradient(int j, double diff, int k, double &g, double &c) {
    double *__restrict__ r = s_.r;
    const double *__restrict__ xj = s_.x + (long)j * s_.n;
    const double *__restrict__ xk = s_.x + (long)k * s_.n;
    double sum = 0;
    for (int i = 0; i < s_.n; i++) {
      const double ri = r[i] - xj[i] * diff;
      r[i] = ri;
      sum = sum + xk[i] * ri;
    }
    g = sum / s_.n;
    c = x2mean_[k];
  }
  // A column's dot product with r, still to be divided by n.
  struct Sums {
    double dot;
  };
  // apply_gradient(j, diff, j, g, c), with column k's dot product at the
  // new residuals in the same pass: two independent sums.
  void apply_gradients(int j, double diff, double &g, double &c, int k,
                       Sums &ahead) {
    double *__restrict__ r = s_.r;
    const double *__restrict__ xj = s_.x + (long)j * s_.n;
    const double *__restrict__ xk = s_.x + (long)k * s_.n;
    double sum = 0, sum_k = 0;
    for (int i = 0; i < s_.n; i++) {
      const double ri = r[i] - xj[i] * diff;
      r[i] = ri;
      sum = sum + xj[i] * ri;
      sum_k = sum_k + xk[i] * ri;
    }
    g = sum / s_.n;
    c = x2mean_[j];
    ahead.dot = sum_k;
  }
  // gradient(j, g, c), with column k's dot product in the same pass.
  void gradients(int j, double &g, double &c, int k, Sums &ahead) const {
    const double *__restrict__ r = s_.r;
    const double *__restrict__ xj = s_.x + (long)j * s_.n;
    const double *__restrict__ xk = s_.x + (long)k * s_.n;
    double sum = 0, sum_k = 0;
    for (int i = 0; i < s_.n; i++) {
      sum = sum + xj[i] * r[i];
      sum_k = sum_k + xk[i] * r[i];
    }
    g = sum / s_.n;
    c = x2mean_[j];
    ahead.dot = sum_k;
  }
  void gradient_from(int k, const Sums &sums, double &g, double &c) const {
    g = sums.dot / s_.n;
    c = x2mean_[k];
  }

 private:
  Problem &s_;
  double *x2mean_ = nullptr;
};

}  // namespace corvane

#endif
