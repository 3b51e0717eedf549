// The ridge path loop shared by the three losses: every lambda from index
// 0, cyclic coordinate-wise Newton steps on (loss) + (lambda/2) sum pf b^2,
// warm-started from the previous lambda. The loss pieces (src/loss/) are
// shared with the elastic-net engine; core/loss_contract.h lists the hooks.
#ifndef CORVANE_RIDGE_H
#define CORVANE_RIDGE_H

#include <cmath>

#include "../core/guard.h"
#include "../core/loss_contract.h"
#include "../core/problem.h"
#include "../core/steps.h"

namespace corvane {

// A computed ridge path starts at this multiple of the loss's bound at the
// zero fit (the largest score bound() / denom() while r = y): no lambda
// makes ridge coefficients exactly 0, and ten times the level at which the
// lasso would let the first column in leaves every coefficient small.
constexpr double kRidgeStart = 10;

struct RidgeArgs {
  double *beta;
  int *iter;
  double *lambda;
  double *x;
  double *y;
  double *pf;
  double eps, lambda_min;
  int nlam, n, p, ppflag, intercept, max_iter, user, message;
};

template <class Loss>
class RidgePath {
  static_assert(ridge_loss<Loss>());

 public:
  RidgePath(const RidgeArgs &a, typename Loss::Param param)
      : a_(a),
        s_(make_problem(a.x, a.y, a.pf, a.n, a.p, a.ppflag, a.max_iter,
                        a.message)),
        loss_(s_, param),
        guard_(s_, loss_) {
    block_.lay_out([&](WorkBlock &b) {
      carve(b, s_);
      loss_.carve(b);
      if (Loss::overshoots) b.take(best_, a.p);
    });
    guard_.buffer(best_);
  }
  RidgePath(const RidgePath &) = delete;
  RidgePath &operator=(const RidgePath &) = delete;

  // Runs the whole path; returns true when the user interrupted it.
  bool run() {
    prepare(s_, a_.intercept);
    s_.thresh = loss_.null_loss() * a_.eps;
    loss_.start_derivatives();
    if (a_.message) loss_.announce_threshold();
    if (!a_.user) {
      a_.lambda[0] = (loss_.bound() / loss_.denom()) * kRidgeStart;
      geometric_sequence(a_.lambda, a_.nlam, a_.lambda_min);
    }
    for (int l = 0; l < a_.nlam && !poll_.hit(); l++) {
      if (l > 0) loss_.follow_gamma();
      sweeps(l);
      if (a_.message) loss_.announce_ridge_lambda(l, a_.iter[l]);
    }
    finish(s_, a_.beta, a_.nlam);
    return poll_.hit();
  }

 private:
  void sweeps(int l) {
    double *beta_l = a_.beta + (long)l * a_.p;
    const double lambda = a_.lambda[l];
    guard_.start_lambda(0, lambda, beta_l);
    sweep<Loss>(
        a_.iter[l], a_.max_iter,
        next_usable(loss_.skip_column0(s_.mode) ? 0 : -1), s_.thresh, a_.n,
        poll_, guard_, [this](int j) { return next_usable(j); },
        [&](int j, int next, Carried<Loss> &carried, double &max_change) {
          step_column(j, next, carried, lambda, beta_l, max_change);
        });
  }

  // The first column after j that may be updated, or -1.
  int next_usable(int j) const {
    for (int k = j + 1; k < a_.p; k++)
      if (s_.nonconst[k]) return k;
    return -1;
  }

  // Up to kStepsPerColumn exact-in-one-coordinate Newton steps of column j.
  void step_column(int j, int next, Carried<Loss> &carried, double lambda,
                   double *beta_l, double &max_change) {
    const double w = a_.pf[j];
    const double pen = w * lambda;
    run_column(loss_, j, next, carried, [&](double g, double c) {
      const double b = s_.beta_old[j];
      const double proposal =
          w == 0 ? b + g / c : b + (g - pen * b) / (pen + c);
      beta_l[j] = proposal;
      const double d = proposal - b;
      double change = 0;
      const bool applied = std::fabs(d) > kApplyTolerance;
      if (applied) {
        s_.beta_old[j] = proposal;
        change = d * ((c + pen) * d) * a_.n * Loss::change_factor;
        if (change > max_change) max_change = change;
      }
      return StepOutcome{applied, d, s_.thresh > change};
    });
  }

  const RidgeArgs a_;
  WorkBlock block_;  // every array of the call
  Problem s_;
  Loss loss_;
  double *best_ = nullptr;  // the guard's copy of the best coefficients
  GuardFor<Loss> guard_;
  InterruptPoll poll_;
};

// Entry used by the three ridge routines.
template <class Loss>
void ridge_path(const RidgeArgs &a, typename Loss::Param param) {
  run_path<RidgePath<Loss>>(a, param);
}

}  // namespace corvane

#endif
