// The run of up to five coordinate steps on one column, shared by the
// elastic-net and ridge sweeps. An applied step's residual update is fused
// with the pass that computes the next gradient (of the same column, or of
// the next column of the sweep); a step that moved nothing leaves the
// gradient as it was. Either way every sum runs in index order over the same
// residuals as separate passes would, so the results are the same to the bit.
#ifndef CORVANE_STEPS_H
#define CORVANE_STEPS_H

namespace corvane {

// A gradient computed ahead for the column that comes next.
struct Carried {
  bool valid = false;
  double g = 0, c = 0;
};

struct StepOutcome {
  bool applied;  // the proposal moved the coefficient by more than 1e-6
  double diff;   // the applied change
  bool done;     // the column may be left
};

// Runs column j; next is the next column of the sweep, or -1. step(g, c)
// makes one proposal and returns its outcome.
template <class Loss, class Step>
inline void run_column(Loss &loss, int j, int next, Carried &carried,
                       Step &&step) {
  for (int k = 0; k < 5; k++) {
    double g, c;
    if (carried.valid) {
      g = carried.g;
      c = carried.c;
      carried.valid = false;
    } else {
      loss.gradient(j, g, c);
    }
    const StepOutcome o = step(g, c);
    const bool last = o.done || k == 4;
    if (o.applied) {
      const int target = last ? next : j;
      if (target >= 0) {
        loss.apply_gradient(j, o.diff, target, carried.g, carried.c);
        carried.valid = true;
      } else {
        loss.apply(j, o.diff);
      }
    } else if (!last) {
      carried = {true, g, c};
    }
    if (last) return;
  }
}

}  // namespace corvane

#endif
