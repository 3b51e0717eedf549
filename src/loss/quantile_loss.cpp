// The smoothed quantile loss's exported derivative rule and unpenalized fit.
#include "quantile_loss.h"

extern "C" {

void derivative_quantapprox(double *d1, double *d2, double *r, double gamma,
                            double c_tau, int n) {
  corvane::zone_derivatives(d1, d2, r, n,
                            corvane::QuantileRule::at(gamma, c_tau));
}

// Part of the library's C interface; the paths run the same fit through
// QuantileLoss, watched by their guard.
void init_quantile(double *beta, double *beta_old, int *iter, double *x,
                   double *x2, double *y, double *r, double *pf, double *d1,
                   double *d2, int *nonconst, double gamma, double c_tau,
                   double thresh, int n, int p, int max_iter) {
  (void)y;
  if (!corvane::any_unpenalized(pf, nonconst, p)) return;
  corvane::Unwatched guard;
  corvane::unpenalized_newton(beta, beta_old, iter, x, x2, r, pf, d1, d2,
                              nonconst, gamma, thresh, n, p, max_iter,
                              corvane::quantile_fit_rule(n),
                              corvane::QuantileRule::at(gamma, c_tau),
                              nullptr, guard);
}

}  // extern "C"
