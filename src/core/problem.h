// Working state of one path call that the loss pieces read and update;
// shared by the elastic-net and the ridge engines.
#ifndef CORVANE_PROBLEM_H
#define CORVANE_PROBLEM_H

#include "../host.h"
#include "../prep.h"

namespace corvane {

struct Problem {
  double *x, *x2, *y, *pf, *r, *beta_old;
  double *shift, *scale;
  int *nonconst;
  int n, p, mode, max_iter, message;
  double thresh;
};

// The scalars of a path; the arrays come from carve().
inline Problem make_problem(double *x, double *y, double *pf, int n, int p,
                            int ppflag, int max_iter, int message) {
  Problem s{};
  s.x = x;
  s.y = y;
  s.pf = pf;
  s.n = n;
  s.p = p;
  s.mode = prep_mode(ppflag);
  s.max_iter = max_iter;
  s.message = message;
  return s;
}

// The work arrays every path needs, from the call's block.
inline void carve(WorkBlock &block, Problem &s) {
  block.take(s.x2, (long)s.n * s.p);
  block.take(s.shift, s.p);
  block.take(s.scale, s.p);
  block.take(s.beta_old, s.p);
  block.take(s.r, s.n);
  block.take(s.nonconst, s.p);
}

inline void prepare(Problem &s, int intercept) {
  prepare(s.mode, s.x, s.x2, s.shift, s.scale, s.nonconst, s.n, s.p,
          intercept);
}

// Back to the caller's scale, when the preparation changed it.
inline void finish(const Problem &s, double *beta, int nlam) {
  if (s.mode) postprocess(beta, s.shift, s.scale, s.nonconst, nlam, s.p);
}

// Progress lines of the losses without a smoothing parameter to show.
struct PlainMessages {
  static void announce_sequence(int iter0) {
    Rprintf("Lambda 1\n# iterations = %d\n", iter0);
  }
  static void announce_lambda(int l) { Rprintf("Lambda %d\n", l + 1); }
  static void announce_ridge_lambda(int l, int iter) {
    Rprintf("Lambda %d: # iterations = %d\n", l + 1, iter);
  }
};

}  // namespace corvane

#endif
