// Ridge path under the smoothed quantile loss.
#include "../loss/quantile_loss.h"
#include "../routines.h"
#include "ridge.h"

// Runs the same ridge engine as C_huber_l2, with tau as the loss parameter.
extern "C" void C_quantile_l2(double *beta, int *iter, double *lambda, double *x,
                 double *y, double *pf, double *tau, double *eps,
                 double *lambda_min, int *nlam, int *n, int *p, int *ppflag,
                 int *intercept, int *max_iter, int *user, int *message) {
  // Scalars are copied here; beta, iter and lambda stay pointers, so results land in the caller's
  // vectors.
  corvane::ridge_path<corvane::QuantileLoss>(
      {beta, iter, lambda, x, y, pf, *eps, *lambda_min, *nlam, *n, *p,
       *ppflag, *intercept, *max_iter, *user, *message},
      *tau);
}
