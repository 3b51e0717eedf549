// The run of up to kStepsPerColumn coordinate steps on one column, shared by
// the elastic-net and ridge sweeps. An applied step's residual update is
// fused with the pass that computes the next gradient: of the same column,
// and in the same pass the sums of the next column of the sweep, which a
// step that then moves nothing hands on; or, after the column's last step,
// the next column's alone. The last column of a sweep hands its gradient on
// to the first one of the next sweep. A step that moved nothing leaves the
// gradient as it was. Every sum runs in index order over the same residuals
// as separate passes would, so the results are the same to the bit.
#ifndef CORVANE_STEPS_H
#define CORVANE_STEPS_H

#include <cmath>
#include <type_traits>

#include "guard.h"
#include "problem.h"

namespace corvane {

// A proposal that moves its coefficient by no more than this is written to
// beta but not applied: its O(n) update would change the fit by nothing
// that counts.
constexpr double kApplyTolerance = 1e-6;

// Coordinate computations per column and sweep: a slowly settling column
// cannot hold up the rest of the sweep.
constexpr int kStepsPerColumn = 5;

// What a sweep over `columns` columns reports to the interrupt poll: an
// upper bound of the rows its passes touch, kStepsPerColumn steps a column
// of passes_per_step passes over the n rows each. A bound is enough: it only
// spaces the poll's calls to the host.
inline double sweep_work(int columns, int n, int passes_per_step) {
  return (double)kStepsPerColumn * passes_per_step * columns * n;
}

// What a column hands on to the next one: its gradient, finished (ready)
// or as the loss's sums still to be finished (pending), both at the
// residuals as they are.
template <class Loss>
struct Carried {
  bool ready = false, pending = false;
  double g = 0, c = 0;
  typename Loss::Sums sums{};
};

struct StepOutcome {
  bool applied;  // the proposal moved the coefficient by more than
                 // kApplyTolerance
  double diff;   // the applied change
  bool done;     // the column may be left
};

// Runs column j; next is the column that comes after it, j itself when it
// is the only one. carried holds j's gradient when valid and takes next's
// on the way out. step(g, c) makes one proposal and returns its outcome.
template <class Loss, class Step>
inline void run_column(Loss &loss, int j, int next, Carried<Loss> &carried,
                       Step &&step) {
  // Alone, j's gradient is next's; otherwise ahead tells whether
  // carried.sums hold next's sums at the current residuals.
  const bool alone = next == j;
  bool ahead = false;
  for (int k = 0; k < kStepsPerColumn; k++) {
    double g, c;
    if (carried.ready) {
      g = carried.g;
      c = carried.c;
    } else if (carried.pending) {
      loss.gradient_from(j, carried.sums, g, c);
    } else if (alone) {
      loss.gradient(j, g, c);
    } else {
      loss.gradients(j, g, c, next, carried.sums);
      ahead = true;
    }
    carried.ready = carried.pending = false;
    const StepOutcome o = step(g, c);
    const bool last = o.done || k == kStepsPerColumn - 1;
    if (o.applied) {
      if (last || alone) {
        loss.apply_gradient(j, o.diff, last ? next : j, carried.g, carried.c);
        ahead = false;
      } else {
        loss.apply_gradients(j, o.diff, carried.g, carried.c, next,
                             carried.sums);
        ahead = true;
      }
      carried.ready = true;
    } else if (!last || alone) {
      // The residuals have not moved: g and c still hold.
      carried.g = g;
      carried.c = c;
      carried.ready = true;
    } else {
      carried.pending = ahead;
    }
    if (last) return;
  }
}

// Sweeps until a sweep's largest change falls below thresh, iter reaches
// max_iter or the user interrupts. next(j) is the column after j in a sweep
// (-1 after the last); column(j, next, carried, max_change) runs column j,
// next being the column that comes after it: after the last, the first one
// of the next sweep. guard (SweepGuard) may undo sweeps that overshoot;
// the sweeps then go on from what it put back. Sweeps stopped by max_iter
// end at the lowest point the guard saw, where that is lower.
template <class Loss, class Guard, class Next, class Column>
inline void sweep(int &iter, int max_iter, int first, double thresh, int n,
                  InterruptPoll &poll, Guard &guard, Next &&next,
                  Column &&column) {
  guard.begin();
  Carried<Loss> carried;
  while (iter < max_iter) {
    iter++;
    double max_change = 0;
    int visited = 0;
    for (int j = first; j >= 0;) {
      const int k = next(j);
      column(j, k >= 0 ? k : first, carried, max_change);
      visited++;
      j = k;
    }
    // A step's update shares its pass with the next gradient.
    if (poll(sweep_work(visited, n, 1))) return;
    if (guard.fell_back(thresh)) {
      carried = {};  // the residuals were rebuilt
      continue;
    }
    if (thresh > max_change) return;
  }
  guard.capped(thresh);
}

// A guard that watches nothing: the sweeps of a loss whose steps are exact,
// and the exported init_* fits, which have no memory of their own for the
// best coefficients.
struct Unwatched {
  Unwatched() = default;
  template <class Loss>
  Unwatched(Problem &, Loss &) {}
  void buffer(double *) {}
  void start_lambda(double, double, double *) {}
  bool damped() const { return false; }
  void begin() {}
  bool fell_back(double) { return false; }
  void capped(double) {}
};

// The guard of a loss's sweeps: SweepGuard where its Newton steps can
// overshoot, none where they are exact.
template <class Loss>
using GuardFor =
    std::conditional_t<Loss::overshoots, SweepGuard<Loss>, Unwatched>;

// The unpenalized fit of every loss: Newton steps on the usable columns with
// pf = 0 from column first on, every penalized coefficient held at 0, up to
// kStepsPerColumn per column and sweep, each applied when it moves the
// coefficient by more than kApplyTolerance, until no step changes the loss by
// thresh. The result lands in beta (column 0 of the path); gradient(j, g, c)
// and apply(j, diff) are the loss's. guard watches the sweeps as sweep()'s
// does.
template <class Guard, class Gradient, class Apply>
void unpenalized_sweeps(double *beta, double *beta_old, int *iter,
                        const double *pf, const int *nonconst, double thresh,
                        int n, int p, int first, int max_iter,
                        InterruptPoll *poll, Guard &guard, Gradient &&gradient,
                        Apply &&apply) {
  guard.begin();
  while (*iter < max_iter) {
    (*iter)++;
    double max_change = 0;
    for (int j = first; j < p; j++) {
      if (pf[j] != 0 || !nonconst[j]) continue;
      for (int k = 0; k < kStepsPerColumn; k++) {
        double g, c;
        gradient(j, g, c);
        const double b = beta_old[j];
        const double proposal = b + g / c;
        beta[j] = proposal;
        const double diff = proposal - b;
        double change = 0;
        if (std::fabs(diff) > kApplyTolerance) {
          apply(j, diff);
          beta_old[j] = proposal;
          change = diff * (c * n * diff);
          if (change > max_change) max_change = change;
        }
        if (thresh > change) break;
      }
    }
    // Every column may be visited; a step's gradient and update are a pass
    // each.
    if (poll && (*poll)(sweep_work(p, n, 2))) return;
    if (guard.fell_back(thresh)) continue;
    if (thresh > max_change) return;
  }
  guard.capped(thresh);
}

// Runs one path call of Path (the elastic-net or the ridge engine). Calls
// outside the domain n, p, nlam >= 1 fit nothing and leave every output as
// passed; an interrupt goes back to R only once all work memory is freed.
template <class Path, class Args, class Param>
void run_path(const Args &a, Param param) {
  if (a.n < 1 || a.p < 1 || a.nlam < 1) return;
  bool interrupted;
  {
    Path path(a, param);
    interrupted = path.run();
  }
  resume_interrupt(interrupted);
}

}  // namespace corvane

#endif
