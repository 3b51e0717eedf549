// Pieces shared by the Huber and quantile losses, on the paths and the
// ridge paths alike: one-pass gradient and curvature with the curvature
// fallback, fused with the residual update where one was applied and, where
// the sweeps ask, with the next column's sums.
#ifndef CORVANE_ROBUST_H
#define CORVANE_ROBUST_H

#include <cmath>

#include "../core/problem.h"
#include "../core/steps.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Four rows at a time with AVX2 where the processor has it, chosen at run
// time, since R builds for the plain x86-64 baseline. Linux only: there the
// run-time check comes with libgcc, while Windows' toolchain does not keep
// the stack aligned for spilled AVX registers. CORVANE_NO_AVX2 leaves the
// SSE2 kernels in charge (the bit check builds both).
#if defined(__SSE2__) && defined(__x86_64__) && defined(__linux__) && \
    defined(__GNUC__) && !defined(CORVANE_NO_AVX2)
#define CORVANE_AVX2 1
#include <immintrin.h>
#endif

namespace corvane {

#ifdef CORVANE_AVX2
inline bool avx2_usable() { return __builtin_cpu_supports("avx2"); }
#define CORVANE_TARGET_AVX2 __attribute__((target("avx2")))
#endif

// The derivative rule of the robust losses at residual t, with ig = 1/gamma:
// outside the smooth zone (|t| > gamma) d1 = sign(t) and d2 = 0, inside it
// (|t| == gamma included) d1 = t * ig and d2 = ig; the quantile loss adds
// its shift c_tau to d1 (Shifted). Outside the zone t is nonzero, so its
// sign is copysign(1, t). Which side a residual falls on is unpredictable,
// so the sides are blended bitwise rather than branched on, two or four
// residuals at a time; the values are exactly the plain rule's.
template <bool Shifted>
struct ZoneRule {
  double gamma, ig, shift;

  // The rule at gamma; the reciprocal is taken once, so that every
  // derivative in the smooth zone multiplies by it.
  static ZoneRule at(double gamma, double shift = 0) {
    return {gamma, 1 / gamma, shift};
  }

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
#ifdef CORVANE_AVX2
  // Four residuals at a time; _CMP_GT_OQ is false for a NaN, as
  // the comparison above is.
  CORVANE_TARGET_AVX2 void quad(__m256d t, __m256d &d1, __m256d &d2) const {
    const __m256d sign_bit = _mm256_set1_pd(-0.0);
    const __m256d outside = _mm256_cmp_pd(_mm256_andnot_pd(sign_bit, t),
                                          _mm256_set1_pd(gamma), _CMP_GT_OQ);
    const __m256d unit =
        _mm256_or_pd(_mm256_and_pd(sign_bit, t), _mm256_set1_pd(1.0));
    d1 = _mm256_blendv_pd(_mm256_mul_pd(t, _mm256_set1_pd(ig)), unit, outside);
    if (Shifted) d1 = _mm256_add_pd(d1, _mm256_set1_pd(shift));
    d2 = _mm256_andnot_pd(outside, _mm256_set1_pd(ig));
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

// V plus x2 / |r| over the residuals outside the smooth zone (|r| > gamma),
// added in index order. Every row is blended in, a 0 where it lies inside
// (V + 0 is V, V being never -0), so that the pass has no branch to
// mispredict; the divisor max(|r|, gamma) is |r| wherever the quotient
// counts and is never 0.
inline double zone_fallback(double V, const double *__restrict__ x2j,
                            const double *__restrict__ r, int n,
                            double gamma) {
  int i = 0;
#if defined(__SSE2__)
  const __m128d sign_bit = _mm_set1_pd(-0.0), vgamma = _mm_set1_pd(gamma);
  for (; i + 2 <= n; i += 2) {
    const __m128d a = _mm_andnot_pd(sign_bit, _mm_loadu_pd(r + i));
    const __m128d w =
        _mm_and_pd(_mm_cmpgt_pd(a, vgamma),
                   _mm_div_pd(_mm_loadu_pd(x2j + i), _mm_max_pd(a, vgamma)));
    V += _mm_cvtsd_f64(w);
    V += _mm_cvtsd_f64(_mm_unpackhi_pd(w, w));
  }
#endif
  for (; i < n; i++) {
    const double a = std::fabs(r[i]);
    V += a > gamma ? x2j[i] / a : 0.0;
  }
  return V;
}

// Finishes g and c from the sums S = sum d2, G = sum x_j d1, V = sum x2_j d2:
// when few residuals lie in the smooth zone, or V is exactly 0, the
// residuals outside it contribute x2 / |r| to the curvature.
inline void robust_finish(double S, double G, double V,
                          const double *__restrict__ x2j,
                          const double *__restrict__ r, int n, double gamma,
                          const CurvatureRule &rule, double &g, double &c) {
  double q = rule.form == ShareForm::kProductFirst ? (S * gamma) / n
                                                   : S * (gamma / n);
  if (q < rule.q_min || q < 1.0 / n || V == 0)
    V = zone_fallback(V, x2j, r, n, gamma);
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

// The sums a gradient pass takes over the rows: S = sum d2, G = sum x d1,
// V = sum x2 d2.
struct ZoneSums {
  double S, G, V;
};

// Rows i .. n-1 of zone_sums one at a time, added to the sums of column k
// (and, with Two, of column m).
template <bool Shift, bool Two, class Rule>
inline void zone_rows(double *__restrict__ r, const double *__restrict__ xj,
                      double diff, const double *__restrict__ xk,
                      const double *__restrict__ x2k,
                      const double *__restrict__ xm,
                      const double *__restrict__ x2m, int i, int n,
                      const Rule &rule, double &S, double &G, double &V,
                      double &Gm, double &Vm) {
  for (; i < n; i++) {
    double t = r[i];
    if (Shift) {
      t = t - xj[i] * diff;
      r[i] = t;
    }
    double d1, d2;
    rule(t, d1, d2);
    S += d2;
    G += xk[i] * d1;
    V += x2k[i] * d2;
    if (Two) {
      Gm += xm[i] * d1;
      Vm += x2m[i] * d2;
    }
  }
}

#ifdef CORVANE_AVX2
// The products pg = x d1 and pv = x2 d2 of four rows added to the (G, V)
// pair acc, row by row: rows 0 and 2 in lo, rows 1 and 3 in hi.
CORVANE_TARGET_AVX2 inline __attribute__((always_inline)) void add_rows4(
    __m128d &acc, __m256d pg, __m256d pv) {
  const __m256d lo = _mm256_unpacklo_pd(pg, pv),
                hi = _mm256_unpackhi_pd(pg, pv);
  acc = _mm_add_pd(acc, _mm256_castpd256_pd128(lo));
  acc = _mm_add_pd(acc, _mm256_castpd256_pd128(hi));
  acc = _mm_add_pd(acc, _mm256_extractf128_pd(lo, 1));
  acc = _mm_add_pd(acc, _mm256_extractf128_pd(hi, 1));
}

// zone_sums four rows at a time: the products of four rows are formed
// together, then added row by row. It stands beside the SSE2 loop below
// rather than sharing a width-generic body: code under a target attribute
// does not inline across it, and the pass would lose its speed.
template <bool Shift, bool Two, class Rule>
CORVANE_TARGET_AVX2 void zone_sums_avx2(
    double *__restrict__ r, const double *__restrict__ xj, double diff,
    const double *__restrict__ xk, const double *__restrict__ x2k,
    const double *__restrict__ xm, const double *__restrict__ x2m, int n,
    const Rule &rule, ZoneSums &out_k, ZoneSums &out_m) {
  const Rule zr = rule;
  double S = 0;
  __m128d GV = _mm_setzero_pd(), GVm = _mm_setzero_pd();
  const __m256d vdiff = _mm256_set1_pd(diff);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256d t = _mm256_loadu_pd(r + i);
    if (Shift) {
      t = _mm256_sub_pd(t, _mm256_mul_pd(_mm256_loadu_pd(xj + i), vdiff));
      _mm256_storeu_pd(r + i, t);
    }
    __m256d d1, d2;
    zr.quad(t, d1, d2);
    const __m128d s01 = _mm256_castpd256_pd128(d2),
                  s23 = _mm256_extractf128_pd(d2, 1);
    S += _mm_cvtsd_f64(s01);
    S += _mm_cvtsd_f64(_mm_unpackhi_pd(s01, s01));
    S += _mm_cvtsd_f64(s23);
    S += _mm_cvtsd_f64(_mm_unpackhi_pd(s23, s23));
    add_rows4(GV, _mm256_mul_pd(_mm256_loadu_pd(xk + i), d1),
              _mm256_mul_pd(_mm256_loadu_pd(x2k + i), d2));
    if (Two)
      add_rows4(GVm, _mm256_mul_pd(_mm256_loadu_pd(xm + i), d1),
                _mm256_mul_pd(_mm256_loadu_pd(x2m + i), d2));
  }
  double G = _mm_cvtsd_f64(GV), V = _mm_cvtsd_f64(_mm_unpackhi_pd(GV, GV));
  double Gm = _mm_cvtsd_f64(GVm), Vm = _mm_cvtsd_f64(_mm_unpackhi_pd(GVm, GVm));
  zone_rows<Shift, Two>(r, xj, diff, xk, x2k, xm, x2m, i, n, zr, S, G, V, Gm,
                        Vm);
  out_k = {S, G, V};
  out_m = {S, Gm, Vm};
}
#endif

// The sums of column k with d1, d2 taken from each residual by the rule as
// the pass goes: the derivatives stay in registers and only r is stored.
// With Shift the pass first applies r -= x_j * diff (an applied update fused
// with the next gradient); with Two it also takes the sums of column m
// (S is the same for both). Several rows at a time (AVX2, else SSE2); G and
// V share one register, each lane its own sum, so every sum still takes one
// row at a time, in index order.
template <bool Shift, bool Two, class Rule>
inline void zone_sums(double *__restrict__ r, const double *__restrict__ xj,
                      double diff, const double *__restrict__ xk,
                      const double *__restrict__ x2k,
                      const double *__restrict__ xm,
                      const double *__restrict__ x2m, int n, const Rule &rule,
                      ZoneSums &out_k, ZoneSums &out_m) {
#ifdef CORVANE_AVX2
  if (avx2_usable()) {
    zone_sums_avx2<Shift, Two>(r, xj, diff, xk, x2k, xm, x2m, n, rule, out_k,
                               out_m);
    return;
  }
#endif
  const Rule zr = rule;
  double S = 0, G = 0, V = 0, Gm = 0, Vm = 0;
  int i = 0;
#if defined(__SSE2__)
  const __m128d vdiff = _mm_set1_pd(diff);
  __m128d GV = _mm_setzero_pd(), GVm = _mm_setzero_pd();
  const auto rows = [&](int k) __attribute__((always_inline)) {
    __m128d t = _mm_loadu_pd(r + k);
    if (Shift) {
      t = _mm_sub_pd(t, _mm_mul_pd(_mm_loadu_pd(xj + k), vdiff));
      _mm_storeu_pd(r + k, t);
    }
    __m128d d1, d2;
    zr.pair(t, d1, d2);
    S += _mm_cvtsd_f64(d2);
    S += _mm_cvtsd_f64(_mm_unpackhi_pd(d2, d2));
    const __m128d pg = _mm_mul_pd(_mm_loadu_pd(xk + k), d1),
                  pv = _mm_mul_pd(_mm_loadu_pd(x2k + k), d2);
    GV = _mm_add_pd(GV, _mm_unpacklo_pd(pg, pv));
    GV = _mm_add_pd(GV, _mm_unpackhi_pd(pg, pv));
    if (Two) {
      const __m128d qg = _mm_mul_pd(_mm_loadu_pd(xm + k), d1),
                    qv = _mm_mul_pd(_mm_loadu_pd(x2m + k), d2);
      GVm = _mm_add_pd(GVm, _mm_unpacklo_pd(qg, qv));
      GVm = _mm_add_pd(GVm, _mm_unpackhi_pd(qg, qv));
    }
  };
  for (; i + 4 <= n; i += 4) {
    rows(i);
    rows(i + 2);
  }
  if (i + 2 <= n) {
    rows(i);
    i += 2;
  }
  G = _mm_cvtsd_f64(GV);
  V = _mm_cvtsd_f64(_mm_unpackhi_pd(GV, GV));
  Gm = _mm_cvtsd_f64(GVm);
  Vm = _mm_cvtsd_f64(_mm_unpackhi_pd(GVm, GVm));
#endif
  zone_rows<Shift, Two>(r, xj, diff, xk, x2k, xm, x2m, i, n, zr, S, G, V, Gm,
                        Vm);
  out_k = {S, G, V};
  out_m = {S, Gm, Vm};
}

// g and c of column k from the residuals alone, with the sweeps' fallback;
// with Shift, after the update r -= x_j * diff. The derivatives follow
// rule, the fallback's zone and share follow gamma: the two differ while
// the quantile's derivatives still hold an earlier gamma.
template <bool Shift, class Rule>
inline void zone_gradient(double *__restrict__ r,
                          const double *__restrict__ xj, double diff,
                          const double *__restrict__ xk,
                          const double *__restrict__ x2k, int n,
                          const Rule &rule, double gamma,
                          const CurvatureRule &curv, double &g, double &c) {
  ZoneSums a, unused;
  zone_sums<Shift, false>(r, xj, diff, xk, x2k, nullptr, nullptr, n, rule, a,
                          unused);
  robust_finish(a.S, a.G, a.V, x2k, r, n, gamma, curv, g, c);
}

// d1 and d2 of every residual by the rule, two at a time where SSE2 is
// there.
template <class Rule>
inline void zone_derivatives(double *d1, double *d2, const double *r, int n,
                             const Rule &rule) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 2 <= n; i += 2) {
    __m128d a, b;
    rule.pair(_mm_loadu_pd(r + i), a, b);
    _mm_storeu_pd(d1 + i, a);
    _mm_storeu_pd(d2 + i, b);
  }
#endif
  for (; i < n; i++) rule(r[i], d1[i], d2[i]);
}

// r -= x_j * diff, refreshing d1 and d2 from each new residual in the same
// pass (the unpenalized fits, which keep d1 and d2 in arrays).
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
// column 0 included. curv is read at every step, so that a guard that damps
// it takes effect from the next step on.
template <class Rule, class Guard>
void unpenalized_newton(double *beta, double *beta_old, int *iter,
                        const double *x, const double *x2, double *r,
                        const double *pf, double *d1, double *d2,
                        const int *nonconst, double gamma, double thresh, int n,
                        int p, int max_iter, const CurvatureRule &curv,
                        const Rule &rule, InterruptPoll *poll, Guard &guard) {
  unpenalized_sweeps(
      beta, beta_old, iter, pf, nonconst, thresh, n, p, 0, max_iter, poll,
      guard,
      [&](int j, double &g, double &c) {
        const long off = (long)j * n;
        robust_gradient(x + off, x2 + off, d1, d2, r, n, gamma, curv, g, c);
      },
      [&](int j, double diff) {
        shift_residuals(r, d1, d2, x + (long)j * n, diff, n, rule);
      });
}

// The coordinate pieces the Huber and quantile losses share. The sweeps
// take d1 and d2 from the residuals as they go (zone_gradient), so an
// applied update stores r alone; the arrays d1 and d2 hold the derivatives
// for the unpenalized fit and are brought up to date only where the scores
// read d1.
template <class Rule>
class RobustCoordinates {
 public:
  RobustCoordinates(Problem &s, Rule rule, CurvatureRule sweep_rule,
                    CurvatureRule fit_rule)
      : s_(s),
        rule_(rule),
        held_(rule),
        sweep_rule_(sweep_rule),
        fit_rule_(fit_rule),
        newton_q_min_(sweep_rule.q_min),
        fit_q_min_(fit_rule.q_min) {}
  void carve(WorkBlock &block) {
    block.take(d1_, s_.n);
    block.take(d2_, s_.n);
  }

  // d1 at the current residuals.
  double *score_source() {
    if (stale_) zone_derivatives(d1_, d2_, s_.r, s_.n, held_);
    stale_ = false;
    return d1_;
  }

  // d1 and d2 from the residuals as they are, by the current rule; at once,
  // since the unpenalized fit reads the arrays.
  void refresh() {
    held_ = rule_;
    zone_derivatives(d1_, d2_, s_.r, s_.n, held_);
    stale_ = false;
  }

  // Damped steps take the curvature fallback always: every residual then
  // weighs x2 / max(gamma, |r|), the curvature of a quadratic that touches
  // the loss at r and lies above it elsewhere (the loss less its linear
  // part c_tau r is concave in r^2). Each step minimises that upper bound
  // of the objective, so it cannot raise the objective.
  void damp(bool on) {
    sweep_rule_.q_min = on ? HUGE_VAL : newton_q_min_;
    fit_rule_.q_min = on ? HUGE_VAL : fit_q_min_;
  }

  // The fit of the unpenalized columns, watched by the engine's guard.
  template <class Guard>
  void unpenalized_fit(double *beta0, int *iter0, InterruptPoll *poll,
                       Guard &guard) {
    unpenalized_newton(beta0, s_.beta_old, iter0, s_.x, s_.x2, s_.r, s_.pf,
                       d1_, d2_, s_.nonconst, rule_.gamma, s_.thresh, s_.n,
                       s_.p, s_.max_iter, fit_rule_, rule_, poll, guard);
  }

  void gradient(int j, double &g, double &c) const {
    const long off = (long)j * s_.n;
    zone_gradient<false>(s_.r, nullptr, 0, s_.x + off, s_.x2 + off, s_.n,
                         held_, rule_.gamma, sweep_rule_, g, c);
  }
  void apply_gradient(int j, double diff, int k, double &g, double &c) {
    const long off = (long)k * s_.n;
    zone_gradient<true>(s_.r, s_.x + (long)j * s_.n, diff, s_.x + off,
                        s_.x2 + off, s_.n, rule_, rule_.gamma, sweep_rule_, g,
                        c);
    updated();
  }
  using Sums = ZoneSums;
  // apply_gradient(j, diff, j, g, c), with column k's sums at the new
  // residuals in the same pass; the fallback, should k need it, waits for
  // gradient_from.
  void apply_gradients(int j, double diff, double &g, double &c, int k,
                       Sums &ahead) {
    const long off = (long)j * s_.n, off_k = (long)k * s_.n;
    Sums own;
    zone_sums<true, true>(s_.r, s_.x + off, diff, s_.x + off, s_.x2 + off,
                          s_.x + off_k, s_.x2 + off_k, s_.n, rule_, own, ahead);
    robust_finish(own.S, own.G, own.V, s_.x2 + off, s_.r, s_.n, rule_.gamma,
                  sweep_rule_, g, c);
    updated();
  }
  // gradient(j, g, c), with column k's sums in the same pass.
  void gradients(int j, double &g, double &c, int k, Sums &ahead) const {
    const long off = (long)j * s_.n, off_k = (long)k * s_.n;
    Sums own;
    zone_sums<false, true>(s_.r, nullptr, 0, s_.x + off, s_.x2 + off,
                           s_.x + off_k, s_.x2 + off_k, s_.n, held_, own,
                           ahead);
    robust_finish(own.S, own.G, own.V, s_.x2 + off, s_.r, s_.n, rule_.gamma,
                  sweep_rule_, g, c);
  }
  // g and c of column k from its sums, taken at the residuals as they are
  // and by the rule the derivatives follow.
  void gradient_from(int k, const Sums &sums, double &g, double &c) const {
    robust_finish(sums.S, sums.G, sums.V, s_.x2 + (long)k * s_.n, s_.r, s_.n,
                  rule_.gamma, sweep_rule_, g, c);
  }

 protected:
  // The derivatives at the new residuals follow the current rule.
  void updated() {
    held_ = rule_;
    stale_ = true;
  }

  Problem &s_;
  Rule rule_;  // the current rule
  Rule held_;  // the rule d1 and d2 follow: the one of the last applied
               // update (the quantile gamma may have moved since)
  bool stale_ = false;
  CurvatureRule sweep_rule_;
  CurvatureRule fit_rule_;  // the unpenalized fit's
  const double newton_q_min_, fit_q_min_;
  double *d1_ = nullptr, *d2_ = nullptr;
};

}  // namespace corvane

#endif
