// The Huber-loss elastic-net path, its derivatives and its unpenalized fit.
#include "../routines.h"
#include "engine.h"
#include "../loss/huber_loss.h"

extern "C" {

// Gives the Huber solver C linkage: one routine evaluates the derivatives, one runs the
// unpenalized fit on the caller's arrays, and one unpacks pointer arguments and runs the whole
// path. In the path, the derivatives are filled from r before that fit starts.
void derivative_huber(double *d1, double *d2, double *r, double gamma, int n) {
  const corvane::HuberRule rule{gamma, 1 / gamma, 0};
  for (int i = 0; i < n; i++) rule(r[i], d1[i], d2[i]);
}

void init_huber(double *beta, double *beta_old, int *iter, double *x,
                double *x2, double *y, double *r, double *pf, double *d1,
                double *d2, int *nonconst, double gamma, double thresh, int n,
                int p, int max_iter) {
  (void)y;
  // With a null poll the fit does not check for an interrupt between sweeps.
  corvane::unpenalized_huber(beta, beta_old, iter, x, x2, r, pf, d1, d2,
                             nonconst, gamma, thresh, n, p, max_iter, nullptr);
}

void C_huber(double *beta, int *iter, double *lambda, int *saturated,
             int *n_violations, double *x, double *y, double *pf,
             double *gamma, double *alpha, double *eps, double *lambda_min,
             int *nlam, int *n, int *p, int *ppflag, int *scrflag,
             int *intercept, int *dfmax, int *max_iter, int *user,
             int *message) {
  // The braces fill EnetArgs by position, so their order must follow the struct; gamma travels
  // separately as the loss parameter.
  corvane::enet_path<corvane::HuberLoss>(
      {beta, iter, lambda, saturated, n_violations, x, y, pf, *alpha, *eps,
       *lambda_min, *nlam, *n, *p, *ppflag, *scrflag, *intercept, *dfmax,
       *max_iter, *user, *message},
      *gamma);
}

}  // extern "C"
