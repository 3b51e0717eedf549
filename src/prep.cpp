#include "prep.h"

#include <cmath>

namespace {

// A column whose spread (its standard deviation when standardizing, else
// its range) is at most this counts as constant and is dropped: it says
// nothing the intercept does not, and scaled to unit spread it would blow
// rounding noise up into a column of its own.
constexpr double kMinSpread = 1e-6;

// Range test shared by rescale and simple_process: min/max in index order.
inline void column_range(const double *col, int n, double &lo, double &hi) {
  lo = hi = col[0];
  for (int i = 0; i < n; i++) {
    double v = col[i];
    if (v < lo)
      lo = v;
    else if (v > hi)
      hi = v;
  }
}

inline void fill_ones(double *col, int n) {
  for (int i = 0; i < n; i++) col[i] = 1.0;
}

}  // namespace

extern "C" {

void standardize(double *x, double *x2, double *shift, double *scale,
                 int *nonconst, int n, int p) {
  fill_ones(x2, n);
  for (int j = 1; j < p; j++) {
    double *xj = x + (long)j * n, *x2j = x2 + (long)j * n;
    double sum = 0;
    for (int i = 0; i < n; i++) sum += xj[i];
    double mean = sum / n;
    double ss = 0;
    for (int i = 0; i < n; i++) {
      double c = xj[i] - mean;
      xj[i] = c;
      x2j[i] = c * c;
      ss += c * c;
    }
    double variance = ss / n;
    double sd = std::sqrt(variance);
    if (sd > kMinSpread) {
      nonconst[j] = 1;
      for (int i = 0; i < n; i++) {
        xj[i] = xj[i] / sd;
        x2j[i] = x2j[i] / variance;
      }
      shift[j] = mean;
      scale[j] = sd;
    }
  }
  nonconst[0] = 1;
}

void rescale(double *x, double *x2, double *shift, double *scale,
             int *nonconst, int n, int p) {
  fill_ones(x2, n);
  for (int j = 1; j < p; j++) {
    double *xj = x + (long)j * n, *x2j = x2 + (long)j * n;
    double lo, hi;
    column_range(xj, n, lo, hi);
    double range = hi - lo;
    if (range > kMinSpread) {
      nonconst[j] = 1;
      for (int i = 0; i < n; i++) {
        xj[i] = (xj[i] - lo) / range;
        x2j[i] = xj[i] * xj[i];
      }
      shift[j] = lo;
      scale[j] = range;
    }
  }
  nonconst[0] = 1;
}

void simple_process(double *x, double *x2, int *nonconst, int n, int p,
                    int intercept) {
  int start = 0;
  if (intercept) {
    fill_ones(x2, n);
    nonconst[0] = 1;
    start = 1;
  }
  for (int j = start; j < p; j++) {
    const double *xj = x + (long)j * n;
    double *x2j = x2 + (long)j * n;
    for (int i = 0; i < n; i++) x2j[i] = xj[i] * xj[i];
    double lo, hi;
    column_range(xj, n, lo, hi);
    if (hi - lo > kMinSpread) nonconst[j] = 1;
  }
}

void postprocess(double *beta, double *shift, double *scale, int *nonconst,
                 int nlam, int p) {
  for (int l = 0; l < nlam; l++) {
    double *b = beta + (long)l * p;
    double s = 0;
    for (int j = 1; j < p; j++) {
      if (nonconst[j]) {
        b[j] = b[j] / scale[j];
        s = s + b[j] * shift[j];
      }
    }
    b[0] = b[0] - s;
  }
}

// Part of the library's C interface; the solvers use the inlined sgn.
double sign(double v) { return corvane::sgn(v); }

double crossprod(double *x, double *v, int n, int j) {
  const double *xj = x + (long)j * n;
  double sum = 0;
  for (int i = 0; i < n; i++) sum = sum + xj[i] * v[i];
  return sum;
}

double maxprod(double *x, double *v, int n, int p, double *pf, int *nonconst) {
  double m = 0;
  for (int j = 1; j < p; j++) {
    if (pf[j] == 0 || nonconst[j] == 0) continue;
    double q = std::fabs(crossprod(x, v, n, j)) / pf[j];
    if (q > m) m = q;
  }
  return m;
}

}  // extern "C"

namespace corvane {

namespace {
template <int K>
void crossprods_k(const double *x, const double *__restrict__ v, int n,
                  const int *cols, double *out) {
  const double *xc[K];
  double acc[K];
  for (int k = 0; k < K; k++) {
    xc[k] = x + (long)cols[k] * n;
    acc[k] = 0;
  }
  for (int i = 0; i < n; i++) {
    const double vi = v[i];
#pragma GCC unroll 8
    for (int k = 0; k < K; k++) acc[k] = acc[k] + xc[k][i] * vi;
  }
  for (int k = 0; k < K; k++) out[k] = acc[k];
}
}  // namespace

void crossprods(const double *x, const double *v, int n, const int *cols,
                int m, double *out) {
  int t = 0;
  for (; t + 8 <= m; t += 8) crossprods_k<8>(x, v, n, cols + t, out + t);
  for (; t + 4 <= m; t += 4) crossprods_k<4>(x, v, n, cols + t, out + t);
  for (; t < m; t++) crossprods_k<1>(x, v, n, cols + t, out + t);
}

// The ratio a lambda_min of exactly 0 stands for: a geometric sequence
// cannot reach 0, and log(0) would make every later lambda 0.
constexpr double kZeroLambdaMinRatio = 0.001;

void geometric_sequence(double *lambda, int nlam, double lambda_min) {
  if (lambda_min == 0) lambda_min = kZeroLambdaMinRatio;
  if (nlam < 2) return;
  double factor = std::exp(std::log(lambda_min) / (nlam - 1));
  for (int l = 1; l < nlam; l++) lambda[l] = lambda[l - 1] * factor;
}

}  // namespace corvane
