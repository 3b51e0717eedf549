// Pieces shared by the Huber and quantile losses, on the paths and the
// ridge paths alike: one-pass gradient and curvature with the curvature
// fallback, and the residual update that refreshes the derivatives.
#ifndef CORVANE_ROBUST_H
#define CORVANE_ROBUST_H

#include <cmath>

#include "../core/problem.h"
#include "../core/steps.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane {

// The derivative rule of the robust losses at residual t, with ig = 1/gamma:
// outside the smooth zone (|t| > gamma) d1 = sign(t) and d2 = 0, inside it
// (|t| == gamma included) d1 = t * ig and d2 = ig; the quantile loss adds
// its shift c_tau to d1 (Shifted). Outside the zone t is nonzero, so its
// sign is copysign(1, t). Which side a residual falls on is unpredictable,
// so the sides are blended bitwise rather than branched on, two residuals
// at a time where SSE2 is there; the values are exactly the plain rule's.
template <bool Shifted>
struct ZoneRule {
  double gamma, ig, shift;

  void operator()(double t, double &d1, double &d2) const {
    const bool outside = std::fabs(t) > gamma;
    d1 = outside ? std::copysign(1.0, t) : t * ig;
    if (Shifted) d1 = d1 + shift;
    d2 = outside ? 0.0 : ig;
  }

#if defined(__SSE2__)
  void pair(__m128d t, __m128d &d1, __m128d &d2) const {
    const __m128d sign_bit = _mm_set1_pd(-0.0);
    const __m128d outside =
        _mm_cmpgt_pd(_mm_andnot_pd(sign_bit, t), _mm_set1_pd(gamma));
    const __m128d unit = _mm_or_pd(_mm_and_pd(sign_bit, t), _mm_set1_pd(1.0));
    const __m128d inner = _mm_mul_pd(t, _mm_set1_pd(ig));
    d1 = _mm_or_pd(_mm_and_pd(outside, unit), _mm_andnot_pd(outside, inner));
    if (Shifted) d1 = _mm_add_pd(d1, _mm_set1_pd(shift));
    d2 = _mm_andnot_pd(outside, _mm_set1_pd(ig));
  }
#endif
};

// How the share q of residuals inside the smooth zone is formed from
// S = sum(d2): the unpenalized fits form (S * gamma) / n, the sweeps
// S * (gamma / n). The two differ in the last bits.
enum class ShareForm { kProductFirst, kRatioFirst };

struct CurvatureRule {
  double q_min;     // fallback below this share
  ShareForm form;
  double denom;     // n (Huber) or 2n (quantile)
};

// Finishes g and c from the sums S = sum d2, G = sum x_j d1, V = sum x2_j d2:
// when few residuals lie in the smooth zone, or V is exactly 0, the
// residuals outside it contribute x2 / |r| to the curvature.
inline void robust_finish(double S, double G, double V,
                          const double *__restrict__ x2j,
                          const double *__restrict__ r, int n, double gamma,
                          const CurvatureRule &rule, double &g, double &c) {
  double q = rule.form == ShareForm::kProductFirst ? (S * gamma) / n
                                                   : S * (gamma / n);
  if (q < rule.q_min || q < 1.0 / n || V == 0) {
    for (int i = 0; i < n; i++) {
      double a = std::fabs(r[i]);
      if (a > gamma) V += x2j[i] / a;
    }
  }
  g = G / rule.denom;
  c = V / rule.denom;
}

// g and c of column j from d1, d2 in one pass (plus the fallback pass).
inline void robust_gradient(const double *__restrict__ xj,
                            const double *__restrict__ x2j,
                            const double *__restrict__ d1,
                            const double *__restrict__ d2,
                            const double *__restrict__ r, int n, double gamma,
                            const CurvatureRule &rule, double &g, double &c) {
  double S = 0, G = 0, V = 0;
  for (int i = 0; i < n; i++) {
    S += d2[i];
    G += xj[i] * d1[i];
    V += x2j[i] * d2[i];
  }
  robust_finish(S, G, V, x2j, r, n, gamma, rule, g, c);
}

// r -= x_j * diff with the derivative refresh, fused with the sums of the
// gradient of column k on the new residuals: one pass instead of two, the
// same sums in the same order.
template <class Rule>
inline void robust_shift_gradient(double *__restrict__ r,
                                  double *__restrict__ d1,
                                  double *__restrict__ d2,
                                  const double *__restrict__ xj, double diff,
                                  const double *__restrict__ xk,
                                  const double *__restrict__ x2k, int n,
                                  const Rule &rule, const CurvatureRule &curv,
                                  double &g, double &c) {
  double S = 0, G = 0, V = 0;
  int i = 0;
#if defined(__SSE2__)
  // The update and the derivatives two rows at a time; the sums stay one
  // row at a time, in order.
  const __m128d vdiff = _mm_set1_pd(diff);
  for (; i + 2 <= n; i += 2) {
    const __m128d t =
        _mm_sub_pd(_mm_loadu_pd(r + i), _mm_mul_pd(_mm_loadu_pd(xj + i), vdiff));
    _mm_storeu_pd(r + i, t);
    __m128d a, b;
    rule.pair(t, a, b);
    _mm_storeu_pd(d1 + i, a);
    _mm_storeu_pd(d2 + i, b);
    S += d2[i];
    G += xk[i] * d1[i];
    V += x2k[i] * d2[i];
    S += d2[i + 1];
    G += xk[i + 1] * d1[i + 1];
    V += x2k[i + 1] * d2[i + 1];
  }
#endif
  for (; i < n; i++) {
    const double t = r[i] - xj[i] * diff;
    r[i] = t;
    double a, b;
    rule(t, a, b);
    d1[i] = a;
    d2[i] = b;
    S += b;
    G += xk[i] * a;
    V += x2k[i] * b;
  }
  robust_finish(S, G, V, x2k, r, n, rule.gamma, curv, g, c);
}

// r -= x_j * diff, refreshing d1 and d2 from each new residual in the same
// pass. The loop is written out as in robust_shift_gradient: sharing it
// through a helper cost a tenth of the speed of the fused pass.
template <class Rule>
inline void shift_residuals(double *__restrict__ r, double *__restrict__ d1,
                            double *__restrict__ d2,
                            const double *__restrict__ xj, double diff, int n,
                            const Rule &rule) {
  int i = 0;
#if defined(__SSE2__)
  const __m128d vdiff = _mm_set1_pd(diff);
  for (; i + 2 <= n; i += 2) {
    const __m128d t =
        _mm_sub_pd(_mm_loadu_pd(r + i), _mm_mul_pd(_mm_loadu_pd(xj + i), vdiff));
    _mm_storeu_pd(r + i, t);
    __m128d a, b;
    rule.pair(t, a, b);
    _mm_storeu_pd(d1 + i, a);
    _mm_storeu_pd(d2 + i, b);
  }
#endif
  for (; i < n; i++) {
    const double t = r[i] - xj[i] * diff;
    r[i] = t;
    rule(t, d1[i], d2[i]);
  }
}

// The unpenalized fit of a robust loss: every usable column with pf = 0,
// column 0 included.
template <class Rule>
void unpenalized_newton(double *beta, double *beta_old, int *iter,
                        const double *x, const double *x2, double *r,
                        const double *pf, double *d1, double *d2,
                        const int *nonconst, double gamma, double thresh, int n,
                        int p, int max_iter, const CurvatureRule &curv,
                        const Rule &rule, InterruptPoll *poll) {
  unpenalized_sweeps(
      beta, beta_old, iter, pf, nonconst, thresh, n, p, 0, max_iter, poll,
      [&](int j, double &g, double &c) {
        const long off = (long)j * n;
        robust_gradient(x + off, x2 + off, d1, d2, r, n, gamma, curv, g, c);
      },
      [&](int j, double diff) {
        shift_residuals(r, d1, d2, x + (long)j * n, diff, n, rule);
      });
}

// The coordinate pieces the Huber and quantile losses share: derivative
// vectors d1 and d2 kept in step with r by every applied update, and the
// gradient and curvature from them with the sweeps' fallback rule.
template <class Rule>
class RobustCoordinates {
 public:
  RobustCoordinates(Problem &s, Rule rule, CurvatureRule sweep_rule)
      : s_(s),
        rule_(rule),
        sweep_rule_(sweep_rule),
        newton_q_min_(sweep_rule.q_min) {}
  void carve(WorkBlock &block) {
    block.take(d1_, s_.n);
    block.take(d2_, s_.n);
  }

  double *score_source() const { return d1_; }

  // d1 and d2 from the residuals as they are.
  void refresh() {
    for (int i = 0; i < s_.n; i++) rule_(s_.r[i], d1_[i], d2_[i]);
  }

  // Damped steps take the curvature fallback always: every residual then
  // weighs x2 / max(gamma, |r|), the curvature of a quadratic that touches
  // the loss at r and lies above it elsewhere (the loss less its linear
  // part c_tau r is concave in r^2). Each step minimises that upper bound
  // of the objective, so it cannot raise the objective.
  void damp(bool on) {
    sweep_rule_.q_min = on ? HUGE_VAL : newton_q_min_;
  }

  void gradient(int j, double &g, double &c) const {
    const long off = (long)j * s_.n;
    robust_gradient(s_.x + off, s_.x2 + off, d1_, d2_, s_.r, s_.n, rule_.gamma,
                    sweep_rule_, g, c);
  }
  void apply(int j, double diff) {
    shift_residuals(s_.r, d1_, d2_, s_.x + (long)j * s_.n, diff, s_.n, rule_);
  }
  void apply_gradient(int j, double diff, int k, double &g, double &c) {
    const long off = (long)k * s_.n;
    robust_shift_gradient(s_.r, d1_, d2_, s_.x + (long)j * s_.n, diff,
                          s_.x + off, s_.x2 + off, s_.n, rule_, sweep_rule_, g,
                          c);
  }

 protected:
  Problem &s_;
  Rule rule_;
  CurvatureRule sweep_rule_;
  const double newton_q_min_;
  double *d1_ = nullptr, *d2_ = nullptr;
};

}  // namespace corvane

#endif
