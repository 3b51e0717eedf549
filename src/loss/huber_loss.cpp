// The Huber loss's exported derivative rule and unpenalized fit.
#include "huber_loss.h"

extern "C" {

void derivative_huber(double *d1, double *d2, double *r, double gamma, int n) {
  corvane::zone_derivatives(d1, d2, r, n, corvane::HuberRule::at(gamma));
}

// Part of the library's C interface; the paths run the same fit through
// HuberLoss, watched by their guard.
void init_huber(double *beta, double *beta_old, int *iter, double *x,
                double *x2, double *y, double *r, double *pf, double *d1,
                double *d2, int *nonconst, double gamma, double thresh, int n,
                int p, int max_iter) {
  (void)y;
  corvane::Unwatched guard;
  corvane::unpenalized_newton(beta, beta_old, iter, x, x2, r, pf, d1, d2,
                              nonconst, gamma, thresh, n, p, max_iter,
                              corvane::huber_fit_rule(n),
                              corvane::HuberRule::at(gamma), nullptr,
                              guard);
}

}  // extern "C"
