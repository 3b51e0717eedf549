// Design preparation, back-transformation and the column kernels shared by
// every path routine.
#ifndef CORVANE_PREP_H
#define CORVANE_PREP_H

extern "C" {
void standardize(double *x, double *x2, double *shift, double *scale,
                 int *nonconst, int n, int p);
void rescale(double *x, double *x2, double *shift, double *scale,
             int *nonconst, int n, int p);
void simple_process(double *x, double *x2, int *nonconst, int n, int p,
                    int intercept);
void postprocess(double *beta, double *shift, double *scale, int *nonconst,
                 int nlam, int p);
double sign(double v);
double crossprod(double *x, double *v, int n, int j);
double maxprod(double *x, double *v, int n, int p, double *pf, int *nonconst);
}

namespace corvane {

// sign() for the hot loops, inlined: 1, -1, or 0 (also for -0 and NaN).
inline double sgn(double v) { return (v > 0) - (v < 0); }

// ppflag values other than 1 and 2 mean "plain": they must neither scale nor
// back-transform, since postprocess would divide by the unset scale entries.
inline int prep_mode(int ppflag) {
  return (ppflag == 1 || ppflag == 2) ? ppflag : 0;
}

// Runs the preparation chosen by mode (see prep_mode).
inline void prepare(int mode, double *x, double *x2, double *shift,
                    double *scale, int *nonconst, int n, int p, int intercept) {
  if (mode == 1)
    standardize(x, x2, shift, scale, nonconst, n, p);
  else if (mode == 2)
    rescale(x, x2, shift, scale, nonconst, n, p);
  else
    simple_process(x, x2, nonconst, n, p, intercept);
}

// out[t] = crossprod(x, v, n, cols[t]) for t < m, several columns per pass:
// each sum still runs in index order from 0, so every value is the same to
// the bit as crossprod's, while the independent sums overlap in time.
void crossprods(const double *x, const double *v, int n, const int *cols,
                int m, double *out);

// Geometric sequence from lambda[0] down to lambda_min * lambda[0]; a ratio
// of exactly 0 stands for 0.001.
void geometric_sequence(double *lambda, int nlam, double lambda_min);

}  // namespace corvane

#endif
