// The squared-loss elastic-net path and its unpenalized fit.
#include "../routines.h"
#include "engine.h"
#include "squared_loss.h"

extern "C" {

// Coordinate descent on the usable columns with pf = 0, every penalized
// coefficient held at 0; the result lands in beta (column 0 of the path).
void init_squared(double *beta, double *beta_old, int *iter, double *x,
                  double *x2mean, double *y, double *r, double *pf,
                  int *nonconst, double thresh, int n, int p, int ppflag,
                  int max_iter) {
  corvane::unpenalized_squared(beta, beta_old, iter, x, x2mean, y, r, pf,
                               nonconst, thresh, n, p, ppflag, max_iter,
                               nullptr);
}

void C_squared(double *beta, int *iter, double *lambda, int *saturated,
               int *n_violations, double *x, double *y, double *pf,
               double *alpha, double *eps, double *lambda_min, int *nlam,
               int *n, int *p, int *ppflag, int *scrflag, int *intercept,
               int *dfmax, int *max_iter, int *user, int *message) {
  corvane::enet_path<corvane::SquaredLoss>(
      {beta, iter, lambda, saturated, n_violations, x, y, pf, *alpha, *eps,
       *lambda_min, *nlam, *n, *p, *ppflag, *scrflag, *intercept, *dfmax,
       *max_iter, *user, *message},
      {});
}

}  // extern "C"

namespace corvane {

void unpenalized_squared(double *beta, double *beta_old, int *iter, double *x,
                         double *x2mean, double *y, double *r, double *pf,
                         int *nonconst, double thresh, int n, int p,
                         int ppflag, int max_iter, InterruptPoll *poll) {
  (void)y;
  while (*iter < max_iter) {
    (*iter)++;
    double max_change = 0;
    for (int j = ppflag == 1 ? 1 : 0; j < p; j++) {
      if (pf[j] != 0 || !nonconst[j]) continue;
      const double *xj = x + (long)j * n;
      for (int k = 0; k < 5; k++) {
        const double g = crossprod(x, r, n, j) / n;
        const double proposal = beta_old[j] + g / x2mean[j];
        beta[j] = proposal;
        const double diff = proposal - beta_old[j];
        double change = 0;
        if (std::fabs(diff) > 1e-6) {
          for (int i = 0; i < n; i++) r[i] = r[i] - xj[i] * diff;
          beta_old[j] = proposal;
          change = diff * (x2mean[j] * n * diff);
          if (change > max_change) max_change = change;
        }
        if (thresh > change) break;
      }
    }
    if (poll && (*poll)(10.0 * p * n)) return;
    if (thresh > max_change) break;
  }
}

}  // namespace corvane
