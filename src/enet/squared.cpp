// The squared-loss elastic-net path.
#include "../loss/squared_loss.h"
#include "../routines.h"
#include "engine.h"

// Runs the squared-loss path for a caller that passes every argument by pointer; scalars are read
// once here, and results return through the caller's arrays.
extern "C" void C_squared(double *beta, int *iter, double *lambda,
                          int *saturated, int *n_violations, double *x,
                          double *y, double *pf, double *alpha, double *eps,
                          double *lambda_min, int *nlam, int *n, int *p,
                          int *ppflag, int *scrflag, int *intercept, int *dfmax,
                          int *max_iter, int *user, int *message) {
  // Values fill EnetArgs by position; the final {} is an empty loss parameter, as no tuning value
  // is passed.
  corvane::enet_path<corvane::SquaredLoss>(
      {beta,      iter,  lambda,  saturated, n_violations, x,
       y,         pf,    *alpha,  *eps,      *lambda_min,  *nlam,
       *n,        *p,    *ppflag, *scrflag,  *intercept,   *dfmax,
       *max_iter, *user, *message},
      {});
}
