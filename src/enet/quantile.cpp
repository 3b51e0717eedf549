// The smoothed-quantile elastic-net path, its derivatives and its
// unpenalized fit.
#include "engine.h"
#include "quantile_loss.h"

extern "C" {

void derivative_quantapprox(double *d1, double *d2, double *r, double gamma,
                            double c_tau, int n) {
  const corvane::QuantileRule rule{gamma, 1 / gamma, c_tau};
  for (int i = 0; i < n; i++) rule(r[i], d1[i], d2[i]);
}

// Newton steps on every usable column with pf = 0, column 0 included, so
// that a computed path starts from the intercept-only fit. With no such
// column nothing is fitted and no sweep is counted.
void init_quantile(double *beta, double *beta_old, int *iter, double *x,
                   double *x2, double *y, double *r, double *pf, double *d1,
                   double *d2, int *nonconst, double gamma, double c_tau,
                   double thresh, int n, int p, int max_iter) {
  (void)y;
  bool any = false;
  for (int j = 0; j < p; j++) any = any || (pf[j] == 0 && nonconst[j]);
  if (!any) return;
  const corvane::CurvatureRule curv{0.05, corvane::ShareForm::kProductFirst,
                                    2.0 * n};
  corvane::unpenalized_newton(beta, beta_old, iter, x, x2, r, pf, d1, d2,
                              nonconst, gamma, thresh, n, p, max_iter, curv,
                              corvane::QuantileRule{gamma, 1 / gamma, c_tau});
}

void C_quantile(double *beta, int *iter, double *lambda, int *saturated,
                int *n_violations, double *x, double *y, double *pf,
                double *tau, double *alpha, double *eps, double *lambda_min,
                int *nlam, int *n, int *p, int *ppflag, int *scrflag,
                int *intercept, int *dfmax, int *max_iter, int *user,
                int *message) {
  corvane::enet_path<corvane::QuantileLoss>(
      {beta, iter, lambda, saturated, n_violations, x, y, pf, *alpha, *eps,
       *lambda_min, *nlam, *n, *p, *ppflag, *scrflag, *intercept, *dfmax,
       *max_iter, *user, *message},
      *tau);
}

}  // extern "C"
