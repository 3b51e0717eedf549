// Ridge path under the Huber loss.
#include "../loss/huber_loss.h"
#include "../routines.h"
#include "ridge.h"

// Unpacks the pointers of a .C call and runs the ridge path with the Huber loss.
extern "C" void C_huber_l2(double *beta, int *iter, double *lambda, double *x,
                 double *y, double *pf, double *gamma, double *eps,
                 double *lambda_min, int *nlam, int *n, int *p, int *ppflag,
                 int *intercept, int *max_iter, int *user, int *message) {
  // The braces fill RidgeArgs by position, so their order must follow its fields.
  corvane::ridge_path<corvane::HuberLoss>(
      {beta, iter, lambda, x, y, pf, *eps, *lambda_min, *nlam, *n, *p,
       *ppflag, *intercept, *max_iter, *user, *message},
      *gamma);
}
