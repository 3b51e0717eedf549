#include "prep.h"

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A column whose spread (its standard deviation when standardizing, else
// its range) is at most this counts as constant and is dropped: it says
// nothing the intercept does not, and scaled to unit spread it would blow
// rounding noise up into a column of its own.
constexpr double kMinSpread = 1e-6;

// Range test shared by rescale and simple_process: min/max in index order,
// each(i, v) seeing every entry on the way.
template <class Each>
inline void column_range(const double *col, int n, double &lo, double &hi,
                         Each &&each) {
  lo = hi = col[0];
  for (int i = 0; i < n; i++) {
    double v = col[i];
    each(i, v);
    if (v < lo)
      lo = v;
    else if (v > hi)
      hi = v;
  }
}

// xj = (xj - mean) / sd and x2j = (xj - mean)^2 / variance. The divisions
// bound the preparation, so where SSE2 is there they go two rows at a time;
// each lane is the scalar operation, so the bits are the same.
inline void centre_and_scale(double *__restrict__ xj, double *__restrict__ x2j,
                             int n, double mean, double sd, double variance) {
  int i = 0;
#if defined(__SSE2__)
  const __m128d m = _mm_set1_pd(mean), s = _mm_set1_pd(sd),
                v = _mm_set1_pd(variance);
  for (; i + 2 <= n; i += 2) {
    const __m128d c = _mm_sub_pd(_mm_loadu_pd(xj + i), m);
    _mm_storeu_pd(xj + i, _mm_div_pd(c, s));
    _mm_storeu_pd(x2j + i, _mm_div_pd(_mm_mul_pd(c, c), v));
  }
#endif
  for (; i < n; i++) {
    double c = xj[i] - mean;
    xj[i] = c / sd;
    x2j[i] = (c * c) / variance;
  }
}

inline void fill_ones(double *col, int n) {
  for (int i = 0; i < n; i++) col[i] = 1.0;
}

// standardize on columns j0 .. j0 + K - 1: the mean, then the variance
// about it, each sum in index order; several columns side by side, since
// each sum is one chain of dependent adds.
template <int K>
void standardize_k(double *x, double *x2, double *shift, double *scale,
                   int *nonconst, int n, int j0) {
  double *xc[K], sum[K], mean[K], ss[K];
  for (int k = 0; k < K; k++) {
    xc[k] = x + (long)(j0 + k) * n;
    sum[k] = ss[k] = 0;
  }
  for (int i = 0; i < n; i++) {
#pragma GCC unroll 4
    for (int k = 0; k < K; k++) sum[k] += xc[k][i];
  }
  for (int k = 0; k < K; k++) mean[k] = sum[k] / n;
  for (int i = 0; i < n; i++) {
#pragma GCC unroll 4
    for (int k = 0; k < K; k++) {
      double c = xc[k][i] - mean[k];
      ss[k] += c * c;
    }
  }
  for (int k = 0; k < K; k++) {
    const int j = j0 + k;
    double *xj = xc[k], *x2j = x2 + (long)j * n;
    double variance = ss[k] / n;
    double sd = std::sqrt(variance);
    // The centred values are formed again where they are stored, with the
    // same bits: a column is read three times, x and x2 written once.
    if (sd > kMinSpread) {
      nonconst[j] = 1;
      centre_and_scale(xj, x2j, n, mean[k], sd, variance);
      shift[j] = mean[k];
      scale[j] = sd;
    } else {
      for (int i = 0; i < n; i++) {
        double c = xj[i] - mean[k];
        xj[i] = c;
        x2j[i] = c * c;
      }
    }
  }
}

}  // namespace

extern "C" {

void standardize(double *x, double *x2, double *shift, double *scale,
                 int *nonconst, int n, int p) {
  fill_ones(x2, n);
  int j = 1;
  for (; j + 4 <= p; j += 4)
    standardize_k<4>(x, x2, shift, scale, nonconst, n, j);
  for (; j < p; j++) standardize_k<1>(x, x2, shift, scale, nonconst, n, j);
  nonconst[0] = 1;
}

void rescale(double *x, double *x2, double *shift, double *scale,
             int *nonconst, int n, int p) {
  fill_ones(x2, n);
  for (int j = 1; j < p; j++) {
    double *xj = x + (long)j * n, *x2j = x2 + (long)j * n;
    double lo, hi;
    column_range(xj, n, lo, hi, [](int, double) {});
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
    double lo, hi;
    column_range(xj, n, lo, hi, [x2j](int i, double v) { x2j[i] = v * v; });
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

// The products go through crossprods eight columns at a time (the same
// bits as crossprod's), and the largest is taken in column order.
double maxprod(double *x, double *v, int n, int p, double *pf, int *nonconst) {
  constexpr int kBatch = 8;
  int cols[kBatch];
  double prods[kBatch];
  int k = 0;
  double m = 0;
  const auto fold = [&] {
    corvane::crossprods(x, v, n, cols, k, prods);
    for (int t = 0; t < k; t++) {
      double q = std::fabs(prods[t]) / pf[cols[t]];
      if (q > m) m = q;
    }
    k = 0;
  };
  for (int j = 1; j < p; j++) {
    if (pf[j] == 0 || nonconst[j] == 0) continue;
    cols[k++] = j;
    if (k == kBatch) fold();
  }
  fold();
  return m;
}

}  // extern "C"

namespace corvane {

namespace {
// Columns this short end before the processor's stream prefetch has
// learnt them, so where a pass streams more than the shared cache holds,
// each batch fetches the next one's lines as it goes (from the cache the
// prefetches only cost).
constexpr int kPrefetchRows = 256;
constexpr long kPrefetchMinValues = 1L << 21;

template <int K, bool Ahead>
void crossprods_k(const double *x, const double *__restrict__ v, int n,
                  const int *cols, const int *next, double *out) {
  const double *xc[K];
  const double *xn[K];
  double acc[K];
  for (int k = 0; k < K; k++) {
    xc[k] = x + (long)cols[k] * n;
    if (Ahead) xn[k] = x + (long)next[k] * n;
    acc[k] = 0;
  }
  int i = 0;
  if (Ahead) {
    // one cache line of each column per eight rows
    for (; i + 8 <= n; i += 8) {
      for (int k = 0; k < K; k++) __builtin_prefetch(xn[k] + i, 0, 3);
      for (int r = i; r < i + 8; r++) {
        const double vi = v[r];
#pragma GCC unroll 8
        for (int k = 0; k < K; k++) acc[k] = acc[k] + xc[k][r] * vi;
      }
    }
  }
  for (; i < n; i++) {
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
  if (n <= kPrefetchRows && (long)n * m >= kPrefetchMinValues)
    for (; t + 16 <= m; t += 8)
      crossprods_k<8, true>(x, v, n, cols + t, cols + t + 8, out + t);
  for (; t + 8 <= m; t += 8)
    crossprods_k<8, false>(x, v, n, cols + t, nullptr, out + t);
  for (; t + 4 <= m; t += 4)
    crossprods_k<4, false>(x, v, n, cols + t, nullptr, out + t);
  for (; t < m; t++)
    crossprods_k<1, false>(x, v, n, cols + t, nullptr, out + t);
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
