// The squared loss's unpenalized fit, and its exported form.
#include "squared_loss.h"

#include "../core/steps.h"

extern "C" {

// Coordinate descent on the usable columns with pf = 0, every penalized
// coefficient held at 0; the result lands in beta (column 0 of the path).
// Part of the library's C interface; the paths call unpenalized_squared.
void init_squared(double *beta, double *beta_old, int *iter, double *x,
                  double *x2mean, double *y, double *r, double *pf,
                  int *nonconst, double thresh, int n, int p, int ppflag,
                  int max_iter) {
  corvane::unpenalized_squared(beta, beta_old, iter, x, x2mean, y, r, pf,
                               nonconst, thresh, n, p, ppflag, max_iter,
                               nullptr);
}

}  // extern "C"

namespace corvane {

void unpenalized_squared(double *beta, double *beta_old, int *iter, double *x,
                         double *x2mean, double *y, double *r, double *pf,
                         int *nonconst, double thresh, int n, int p, int ppflag,
                         int max_iter, InterruptPoll *poll) {
  (void)y;
  // Exact steps: nothing to watch.
  Unwatched guard;
  // Standardized columns are centred, so the intercept is not fitted.
  unpenalized_sweeps(
      beta, beta_old, iter, pf, nonconst, thresh, n, p, ppflag == 1 ? 1 : 0,
      max_iter, poll, guard,
      [&](int j, double &g, double &c) {
        g = crossprod(x, r, n, j) / n;
        c = x2mean[j];
      },
      [&](int j, double diff) {
        const double *xj = x + (long)j * n;
        for (int i = 0; i < n; i++) r[i] = r[i] - xj[i] * diff;
      });
}

}  // namespace corvane
