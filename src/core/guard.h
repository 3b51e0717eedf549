// Guard of the coordinate sweeps against Newton steps that overshoot.
//
// A robust loss's Newton step takes its curvature from the residuals inside
// the smooth zone at the current point. With few of them, or with extreme
// leverage, that curvature is far below the one the step runs into; the
// step overshoots, the next one overshoots back, and the sweeps oscillate
// or run away instead of settling. Settling sweeps may raise the penalized
// objective now and then, so one rise proves nothing. The guard watches each
// lambda, and the elastic-net engine's unpenalized fit before the path as a
// lambda of its own with no penalty. It acts when, within one of them,
//   - a sweep ends with the objective not finite, or above kRunaway times
//     the lowest seen at this lambda (plus thresh): a coefficient ran away;
//   - or the kRises-th sweep ends with it higher than the sweep found it,
//     by more than thresh: the sweeps oscillate;
//   - or the kStall-th sweep (or any multiple) ends with it still above
//     where the lambda started, by more than thresh: the sweeps are stuck;
// then it puts back the coefficients of the lowest objective seen at this
// lambda (its start included), rebuilds the residuals and derivatives from
// them, and the sweeps of the rest of the lambda take damped steps (the
// losses' damp()), which cannot raise the objective. A lambda whose sweeps
// reach max_iter before any of this, with the objective above the lowest
// seen there (plus thresh), ends at that lowest point too (residuals and
// derivatives rebuilt), so the next lambda starts from it and not from
// wherever the last sweep left off. A lambda that converges without
// meeting these conditions is untouched to the bit; the squared loss's
// steps are exact and never watched.
#ifndef CORVANE_GUARD_H
#define CORVANE_GUARD_H

#include <algorithm>
#include <cmath>

#include "problem.h"

namespace corvane {

// r = y - x beta_old, from scratch.
inline void refit_residuals(Problem &s) {
  std::copy(s.y, s.y + s.n, s.r);
  for (int j = 0; j < s.p; j++) {
    const double b = s.beta_old[j];
    if (b == 0 || !s.nonconst[j]) continue;
    const double *xj = s.x + (long)j * s.n;
    for (int i = 0; i < s.n; i++) s.r[i] = s.r[i] - xj[i] * b;
  }
}

template <class Loss>
class SweepGuard {
 public:
  // Rising sweeps tolerated at one lambda. Sweeps that settle raise the
  // objective a few times, rarely a few dozen (55 at most in the pinned
  // cases that converge); oscillating ones raise it every other sweep.
  static constexpr int kRises = 64;
  // Settling sweeps may overshoot to several hundred times the lowest
  // objective (791 in the pinned cases); the R layer refuses a training
  // loss 1e4 times that of the constant fit.
  static constexpr double kRunaway = 1e4;
  // Sweeps after which the objective must be below the lambda's start;
  // settling sweeps may stay above it for several hundred (649 in the
  // pinned cases).
  static constexpr int kStall = 1000;

  // best (p doubles) keeps the coefficients of the lowest objective.
  SweepGuard(Problem &s, Loss &loss) : s_(s), loss_(loss) {}
  void buffer(double *best) { best_ = best; }

  // Newton steps again, for the lambda whose column of the path is beta_l
  // and whose penalty is sum pf_j (lam1 |b_j| + lam2 b_j^2 / 2).
  void start_lambda(double lam1, double lam2, double *beta_l) {
    lam1_ = lam1;
    lam2_ = lam2;
    beta_l_ = beta_l;
    if (damped_) loss_.damp(false);
    damped_ = false;
    fresh_ = true;
    rises_ = 0;
  }

  bool damped() const { return damped_; }

  // Before the sweeps of a lambda (again after a KKT pass).
  void begin() {
    if (!Loss::overshoots || damped_ || !fresh_) return;
    fresh_ = false;
    last_ = lowest_ = start_ = objective();
    sweeps_ = 0;
    keep_best();
  }

  // After a sweep; true when the guard has put back the best coefficients
  // and damped the steps.
  bool fell_back(double thresh) {
    if (!Loss::overshoots || damped_) return false;
    const double now = objective();
    const bool runaway =
        !std::isfinite(now) || now > kRunaway * lowest_ + thresh;
    if (!runaway && now > last_ + thresh) rises_++;
    const bool stuck = ++sweeps_ % kStall == 0 && now > start_ + thresh;
    if (runaway || rises_ >= kRises || stuck) {
      restore_best();
      return true;
    }
    if (now < lowest_) {
      lowest_ = now;
      keep_best();
    }
    last_ = now;
    return false;
  }

  // After sweeps that stopped at max_iter.
  void capped(double thresh) {
    if (!Loss::overshoots || damped_ || !(last_ > lowest_ + thresh)) return;
    put_back_best();
  }

 private:
  // n times the penalized objective.
  double objective() const {
    double pen = 0;
    for (int j = 0; j < s_.p; j++) {
      const double b = s_.beta_old[j];
      pen += s_.pf[j] * (lam1_ * std::fabs(b) + 0.5 * lam2_ * b * b);
    }
    return loss_.value() + s_.n * pen;
  }

  void keep_best() { std::copy(s_.beta_old, s_.beta_old + s_.p, best_); }

  void put_back_best() {
    for (int j = 0; j < s_.p; j++)
      if (s_.beta_old[j] != best_[j]) beta_l_[j] = best_[j];
    std::copy(best_, best_ + s_.p, s_.beta_old);
    refit_residuals(s_);
    loss_.refresh();
  }

  void restore_best() {
    put_back_best();
    loss_.damp(true);
    damped_ = true;
  }

  Problem &s_;
  Loss &loss_;
  double *best_ = nullptr;
  double *beta_l_ = nullptr;
  double lam1_ = 0, lam2_ = 0;
  double start_ = 0, last_ = 0, lowest_ = 0;
  int rises_ = 0, sweeps_ = 0;
  bool damped_ = false, fresh_ = true;
};

}  // namespace corvane

#endif
