// The six entry routines of the library, as R's .C interface calls them:
// every argument a pointer to an R vector, scalars as vectors of length one.
#ifndef CORVANE_ROUTINES_H
#define CORVANE_ROUTINES_H

extern "C" {
// Elastic-net paths.
void C_huber(double *beta, int *iter, double *lambda, int *saturated,
             int *n_violations, double *x, double *y, double *pf,
             double *gamma, double *alpha, double *eps, double *lambda_min,
             int *nlam, int *n, int *p, int *ppflag, int *scrflag,
             int *intercept, int *dfmax, int *max_iter, int *user,
             int *message);
// Takes C_huber's list with tau in gamma's place. Once a lambda saturates the path, iter is NA
// from there to the last one and saturated is 1.
void C_quantile(double *beta, int *iter, double *lambda, int *saturated,
                int *n_violations, double *x, double *y, double *pf,
                double *tau, double *alpha, double *eps, double *lambda_min,
                int *nlam, int *n, int *p, int *ppflag, int *scrflag,
                int *intercept, int *dfmax, int *max_iter, int *user,
                int *message);
// This loss takes no parameter, hence 21 arguments against 22. The c_methods table repeats each
// count, so a changed list needs its entry changed too.
void C_squared(double *beta, int *iter, double *lambda, int *saturated,
               int *n_violations, double *x, double *y, double *pf,
               double *alpha, double *eps, double *lambda_min, int *nlam,
               int *n, int *p, int *ppflag, int *scrflag, int *intercept,
               int *dfmax, int *max_iter, int *user, int *message);
// Ridge paths.
void C_huber_l2(double *beta, int *iter, double *lambda, double *x, double *y,
                double *pf, double *gamma, double *eps, double *lambda_min,
                int *nlam, int *n, int *p, int *ppflag, int *intercept,
                int *max_iter, int *user, int *message);
// Without saturated, n_violations, alpha, scrflag and dfmax, 17 arguments remain. beta holds nlam
// runs of p coefficients, so the fit for lambda index l starts at l * p.
void C_quantile_l2(double *beta, int *iter, double *lambda, double *x,
                   double *y, double *pf, double *tau, double *eps,
                   double *lambda_min, int *nlam, int *n, int *p, int *ppflag,
                   int *intercept, int *max_iter, int *user, int *message);
// When user is 0 the ridge path overwrites lambda with its computed sequence; otherwise it reads
// the values as supplied.
void C_squared_l2(double *beta, int *iter, double *lambda, double *x,
                  double *y, double *pf, double *eps, double *lambda_min,
                  int *nlam, int *n, int *p, int *ppflag, int *intercept,
                  int *max_iter, int *user, int *message);
}

#endif
