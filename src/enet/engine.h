// The elastic-net path engine: one skeleton for every loss.
//
// A loss supplies the hooks below; the engine owns the phases (set-up,
// preparation, initial set, null model, lambda sequence, initial scores,
// then per lambda screening, saturation check, coordinate sweeps and KKT
// check) and every formula that does not depend on the loss: the semismooth
// Newton update, the consistency and application tests, the strong rules,
// the KKT test and the saturation stop.
//
// The loss pieces (src/loss/) are shared with the ridge engine; the hooks
// this engine uses are listed, and checked, in core/loss_contract.h.
#ifndef CORVANE_ENGINE_H
#define CORVANE_ENGINE_H

#include <algorithm>
#include <cmath>

#include "../core/guard.h"
#include "../core/loss_contract.h"
#include "../core/problem.h"
#include "../core/steps.h"

namespace corvane {

// The arguments shared by the three elastic-net routines, scalars read once.
struct EnetArgs {
  double *beta;
  int *iter;
  double *lambda;
  int *saturated;
  int *n_violations;
  double *x;
  double *y;
  double *pf;
  double alpha, eps, lambda_min;
  int nlam, n, p, ppflag, scrflag, intercept, dfmax, max_iter, user, message;
};

template <class Loss>
class EnetPath {
  static_assert(enet_loss<Loss>());

 public:
  EnetPath(const EnetArgs &a, typename Loss::Param param)
      : a_(a),
        s_(make_problem(a.x, a.y, a.pf, a.n, a.p, a.ppflag, a.max_iter,
                        a.message)),
        loss_(s_, param),
        guard_(s_, loss_) {
    const int p = a.p;
    block_.lay_out([&](WorkBlock &b) {
      carve(b, s_);
      loss_.carve(b);
      b.take(z_, p);
      b.take(score_, p);
      b.take(include_, p);
      b.take(batch_cols_, p);
      b.take(batch_vals_, p);
      if (Loss::overshoots) b.take(best_, p);
    });
    guard_.buffer(best_);
  }

  EnetPath(const EnetPath &) = delete;
  EnetPath &operator=(const EnetPath &) = delete;

  // Runs the whole path; returns true when the user interrupted it.
  bool run() {
    const int p = a_.p, nlam = a_.nlam;
    Loss &loss = loss_;
    prepare(s_, a_.intercept);

    for (int j = 0; j < p; j++)
      if (s_.nonconst[j] && (a_.scrflag == 0 || a_.pf[j] == 0)) include_[j] = 1;

    s_.thresh = a_.eps * loss.null_loss();
    if (a_.message) loss.announce_threshold();
    loss.start_derivatives();
    // Watched as a lambda without penalty: the penalized columns stay at 0.
    guard_.start_lambda(0, 0, a_.beta);
    loss.unpenalized_fit(a_.beta, a_.iter, &poll_, guard_);

    int start = 0;
    if (!a_.user) {
      a_.lambda[0] = loss.bound() / (loss.denom() * a_.alpha);
      geometric_sequence(a_.lambda, nlam, a_.lambda_min);
      if (a_.message) loss.announce_sequence(a_.iter[0]);
      start = 1;
      // No penalized column can move: the unpenalized fit is optimal at
      // every (zero) lambda, and the updates would divide by zero.
      if (!(a_.lambda[0] > 0)) {
        for (int l = 1; l < nlam; l++)
          std::copy(a_.beta, a_.beta + p, a_.beta + (long)l * p);
        start = nlam;
      }
    }

    // The initial scores, for the screening of the first lambda fitted; a
    // call that fits none (only lambda_max asked for) needs no pass for them.
    if (start < nlam) {
      int m = 0;
      for (int j = 0; j < p; j++)
        if (a_.pf[j] != 0 && s_.nonconst[j]) batch_cols_[m++] = j;
      score_batch(m);
      for (int t = 0; t < m; t++) score_[batch_cols_[t]] = batch_vals_[t];
    }

    for (int l = start; l < nlam && !poll_.hit(); l++) fit_lambda(l);

    if (a_.scrflag && a_.message) Rprintf(Loss::violations_message, violations_);
    *a_.n_violations = violations_;
    finish(s_, a_.beta, nlam);
    return poll_.hit();
  }

 private:
  void fit_lambda(int l) {
    Loss &loss = loss_;
    int *iter = a_.iter;
    loss.follow_gamma();
    if (a_.message) loss.announce_lambda(l);
    lam_l1_ = a_.alpha * a_.lambda[l];
    lam_l2_ = (1 - a_.alpha) * a_.lambda[l];
    guard_.start_lambda(lam_l1_, lam_l2_, a_.beta + (long)l * a_.p);
    if (a_.scrflag) screen(l);
    if (iter[l] >= a_.max_iter) return;
    if (nnz_ > a_.dfmax) {
      saturate(l);
      return;
    }
    for (;;) {
      sweeps(l);
      if (poll_.hit()) return;
      if (!a_.scrflag) {
        nnz_ = count_nonzero();
        if (a_.message) Rprintf("# iterations = %d\n", iter[l]);
        return;
      }
      int found = kkt_pass(l);
      if (found == 0 || iter[l] >= a_.max_iter) return;
      if (nnz_ > a_.dfmax) {
        saturate(l);
        return;
      }
    }
  }

  // Strong rule (scrflag 2) or its adaptive form (scrflag 1), from the
  // scores of the last KKT pass.
  void screen(int l) {
    const double *lambda = a_.lambda;
    strong_mult_ = std::min(Loss::strong_cap, strong_mult_);
    double cutoff;
    if (l == 0) {
      cutoff = a_.alpha * lambda[0];
    } else {
      lambda_gap_ = lambda[l - 1] - lambda[l];
      cutoff = a_.alpha *
               ((1 + strong_mult_) * lambda[l] - strong_mult_ * lambda[l - 1]);
    }
    for (int j = 0; j < a_.p; j++)
      if (!include_[j] && s_.nonconst[j] &&
          std::fabs(score_[j]) > a_.pf[j] * cutoff)
        include_[j] = 1;
    if (a_.scrflag == 1) strong_mult_ = 0;
  }

  void sweeps(int l) {
    double *beta_l = a_.beta + (long)l * a_.p;
    sweep<Loss>(
        a_.iter[l], a_.max_iter,
        next_included(loss_.skip_column0(s_.mode) ? 0 : -1), s_.thresh, a_.n,
        poll_, guard_, [this](int j) { return next_included(j); },
        [&](int j, int next, Carried<Loss> &carried, double &max_change) {
          update_column(j, next, carried, beta_l, max_change);
        });
  }

  // The first included column after j, or -1.
  int next_included(int j) const {
    for (int k = j + 1; k < a_.p; k++)
      if (include_[k]) return k;
    return -1;
  }

  // Up to kStepsPerColumn semismooth Newton updates of the pair
  // (beta_j, z_j). Damped steps take the branch from the data, as soft
  // thresholding does, not from z: no step crosses zero to come back.
  void update_column(int j, int next, Carried<Loss> &carried, double *beta_l,
                     double &max_change) {
    double *beta_old = s_.beta_old;
    const double w = a_.pf[j];
    const double lam1 = lam_l1_ * w, lam2 = lam_l2_ * w;
    double &z = z_[j];
    const bool damped = guard_.damped();
    run_column(loss_, j, next, carried, [&](double g, double c) {
      const double b = beta_old[j];
      double proposal;
      if (w == 0) {
        proposal = b + g / c;
      } else if (damped ? std::fabs(g + c * b) > lam1 : std::fabs(z + b) > 1) {
        z = sgn(damped ? g + c * b : z + b);
        proposal = b + (g - lam2 * b - lam1 * z) / (c + lam2);
      } else {
        z = (g + c * b) / lam1;
        proposal = 0;
      }
      beta_l[j] = proposal;
      const bool consistent =
          !(w > 0 && (std::fabs(z) > 1 || (proposal != 0 && z != sgn(proposal))));
      const double diff = proposal - b;
      double change = 0;
      const bool applied = std::fabs(diff) > kApplyTolerance;
      if (applied) {
        change = diff * ((c + lam2) * diff) * a_.n * Loss::change_factor;
        max_change = std::max(change, max_change);
        beta_old[j] = proposal;
      }
      return StepOutcome{applied, diff, consistent && s_.thresh > change};
    });
  }

  // Scores the columns left out; a violation joins the include set with
  // |z_j| > 1, so that its first update takes the active branch.
  int kkt_pass(int l) {
    const int p = a_.p;
    int m = 0;
    for (int j = 0; j < p; j++)
      if (!include_[j] && s_.nonconst[j]) batch_cols_[m++] = j;
    score_batch(m);
    int found = 0;
    for (int t = 0; t < m; t++) {
      const int j = batch_cols_[t];
      const double s = batch_vals_[t];
      if (std::fabs(s) > lam_l1_ * a_.pf[j]) {
        include_[j] = 1;
        z_[j] = s / (lam_l1_ * a_.pf[j]);
        found++;
        if (a_.message) Rprintf("+V%d", j);
      } else if (a_.scrflag == 1) {
        strong_mult_ = std::max(std::fabs(s - score_[j]), strong_mult_);
      }
      score_[j] = s;
    }
    nnz_ = count_nonzero();
    strong_mult_ = strong_mult_ / (a_.alpha * lambda_gap_);
    if (a_.message) {
      if (found > 0) Rprintf("\n");
      Rprintf("# iterations = %d\n", a_.iter[l]);
    }
    violations_ += found;
    return found;
  }

  // batch_vals_[t] = score of column batch_cols_[t], for t < m: the
  // columns' dot products with the score source in one pass.
  void score_batch(int m) {
    crossprods(s_.x, loss_.score_source(), a_.n, batch_cols_, m, batch_vals_);
    const double denom = loss_.denom();
    for (int t = 0; t < m; t++) batch_vals_[t] = batch_vals_[t] / denom;
  }

  // Nonzero working coefficients, unpenalized ones and column 0 included.
  int count_nonzero() const {
    int k = 0;
    for (int j = 0; j < a_.p; j++) k += s_.beta_old[j] != 0;
    return k;
  }

  // Gives up lambda l and every later one; the loop still visits them.
  void saturate(int l) {
    for (int k = l; k < a_.nlam; k++) a_.iter[k] = R_NaInt;
    *a_.saturated = 1;
  }

  const EnetArgs a_;
  WorkBlock block_;  // every array of the call
  Problem s_;
  Loss loss_;
  double *z_, *score_;
  int *include_;
  int *batch_cols_;     // columns whose scores one pass computes together
  double *batch_vals_;
  double *best_ = nullptr;  // the guard's copy of the best coefficients
  GuardFor<Loss> guard_;
  double lam_l1_ = 0, lam_l2_ = 0;
  double strong_mult_ = 1.0, lambda_gap_ = 1.0;
  int nnz_ = 0, violations_ = 0;
  InterruptPoll poll_;
};

// Entry used by C_squared, C_huber and C_quantile.
template <class Loss>
void enet_path(const EnetArgs &a, typename Loss::Param param) {
  run_path<EnetPath<Loss>>(a, param);
}

}  // namespace corvane

#endif
