// Loss derivatives and the curvature fallback of the robust losses.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "loss/huber_loss.h"
#include "loss/quantile_loss.h"
#include "loss/robust.h"

namespace {

using Vec = std::vector<double>;

// Up to and including |r| == gamma the pair is r/gamma and 1/gamma; beyond it, the sign of r and
// 0. With gamma 2, r = 1 gives 0.5 and 0.5, and r = 3 gives 1 and 0. The value 1.0000000000000002
// is the next double above 1, so the edge is tried from just outside as well.
TEST(Derivatives, HuberExactValues) {
  const struct {
    double gamma;
    Vec r, d1, d2;
  } cases[] = {
      {1, {0.5, -2, 1}, {0.5, -1, 1}, {1, 0, 1}},
      {1, {-1, 0, -0.0, 1.0000000000000002}, {-1, 0, 0, 1}, {1, 1, 1, 0}},
      {2, {3, -2, 1}, {1, -1, 0.5}, {0, 0.5, 0.5}},
  };
  for (const auto &c : cases) {
    const int n = (int)c.r.size();
    // No row expects a 7, so an element left unwritten shows up.
    Vec d1(n, 7), d2(n, 7), r = c.r;
    derivative_huber(d1.data(), d2.data(), r.data(), c.gamma, n);
    EXPECT_EQ(d1, c.d1);
    EXPECT_EQ(d2, c.d2);
    EXPECT_EQ(r, c.r);
  }
  // With n = 0 nothing may be written, so the 7s must survive.
  Vec d1 = {7}, d2 = {7}, r = {1};
  derivative_huber(d1.data(), d2.data(), r.data(), 1, 0);
  EXPECT_EQ(d1[0], 7);
  EXPECT_EQ(d2[0], 7);
}

// The first derivative is the Huber one plus c_tau, and the second does not depend on c_tau. With
// gamma 1 and c_tau 0.5, r = 2 gives 1 + 0.5 = 1.5 and r = 0.5 gives 1.
TEST(Derivatives, QuantileExactValues) {
  const struct {
    double gamma, c_tau;
    Vec r, d1, d2;
  } cases[] = {
      // c_tau = 0 (tau = 0.5): sign outside, r/gamma inside, |r| == gamma inside.
      {0.5, 0, {0.25, -0.5, 0.5, -3, 0}, {0.5, -1, 1, -1, 0}, {2, 2, 2, 0, 2}},
      {1, 0.5, {2, -2, 0.5, -1}, {1.5, -0.5, 1, -0.5}, {0, 0, 1, 1}},
      {1, -0.75, {-0.0, 4}, {-0.75, 0.25}, {1, 0}},
  };
  for (const auto &c : cases) {
    const int n = (int)c.r.size();
    Vec d1(n, 7), d2(n, 7), r = c.r;
    derivative_quantapprox(d1.data(), d2.data(), r.data(), c.gamma, c.c_tau, n);
    EXPECT_EQ(d1, c.d1);
    EXPECT_EQ(d2, c.d2);
  }
  Vec d1 = {7}, d2 = {7}, r = {1};
  derivative_quantapprox(d1.data(), d2.data(), r.data(), 1, 0.5, 0);
  EXPECT_EQ(d1[0], 7);
  EXPECT_EQ(d2[0], 7);
}

// Rank and floor of the order statistic that sets gamma; both ends of
// [0.05, 0.95] are central.
TEST(Derivatives, QuantileBand) {
  // The rows follow n / 10 + 1 for central tau and n / 100 + 1 outside, in integer division: n =
  // 99 gives rank 10 at 0.95 but 1 at 0.96.
  const struct {
    double tau;
    int n, rank;
    double floor;
  } cases[] = {
      {0.05, 10, 2, 0.001}, {0.95, 99, 10, 0.001}, {0.5, 9, 1, 0.001},
      {0.04, 250, 3, 1e-4}, {0.96, 99, 1, 1e-4},   {0.96, 100, 2, 1e-4},
  };
  for (const auto &c : cases) {
    const corvane::QuantileBand b = corvane::quantile_band(c.tau, c.n);
    EXPECT_EQ(b.rank, c.rank) << c.tau << " " << c.n;
    EXPECT_EQ(b.floor, c.floor) << c.tau << " " << c.n;
  }
}

// The smooth branch multiplies by the reciprocal instead of dividing.
TEST(Derivatives, SmoothBranchUsesReciprocal) {
  const double gamma = 3;
  Vec r;
  // Keeps only values for which the product and the quotient round differently; on others both
  // forms agree and the test could not tell them apart. All lie below gamma, in the smooth zone.
  for (double v = 0.01; v < 3 && r.size() < 8; v += 0.0137)
    if (v * (1 / gamma) != v / gamma) r.push_back(v);
  ASSERT_FALSE(r.empty());
  const int n = (int)r.size();
  Vec d1(n), d2(n), q1(n), q2(n);
  derivative_huber(d1.data(), d2.data(), r.data(), gamma, n);
  derivative_quantapprox(q1.data(), q2.data(), r.data(), gamma, 0.25, n);
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(d1[i], r[i] * (1 / gamma));
    EXPECT_EQ(q1[i], r[i] * (1 / gamma) + 0.25);
    EXPECT_EQ(d2[i], 1 / gamma);
  }
}

// A column with x = 1 (x2 = 1); the first k residuals lie in the smooth
// zone (0.5 with gamma 1), the rest outside (2, d2 0). Returns the sums
// G and V, that is g and c times the divisor.
struct Fit {
  double g, V;
};
// x2_smooth and d2_smooth change only the smooth rows, so V can be made 0 while the share of
// smooth rows stays high.
Fit curvature(int n, int k, const corvane::CurvatureRule &rule,
              double x2_smooth, double d2_smooth) {
  Vec x(n, 1.0), x2(n, 1.0), d1(n), d2(n), r(n);
  for (int i = 0; i < n; i++) {
    r[i] = i < k ? 0.5 : 2;
    d1[i] = i < k ? 0.5 : 1;
    d2[i] = i < k ? d2_smooth : 0;
    if (i < k) x2[i] = x2_smooth;
  }
  double g, c;
  corvane::robust_gradient(x.data(), x2.data(), d1.data(), d2.data(), r.data(),
                           n, 1.0, rule, g, c);
  return {g * rule.denom, c * rule.denom};
}

// The share q is the sum of d2 over n. The fallback is expected when q is strictly below the limit
// or when V is 0. For n = 10 the limit is 1/n = 0.1 rather than 0.05, so q = 0.07 falls back
// there.
TEST(Derivatives, CurvatureFallbackBoundaries) {
  using corvane::ShareForm;
  const corvane::CurvatureRule huber_sweep{0.05, ShareForm::kRatioFirst, 40};
  // Both share forms are tried at q exactly 0.05 (2 of 40), where rounding could tip the
  // comparison; neither may fall back.
  const corvane::CurvatureRule huber_init{0.05, ShareForm::kProductFirst, 40};
  const corvane::CurvatureRule quant_sweep{0.07, ShareForm::kRatioFirst, 200};
  const corvane::CurvatureRule quant_init{0.05, ShareForm::kProductFirst, 200};
  const corvane::CurvatureRule small_n{0.05, ShareForm::kRatioFirst, 10};
  const struct {
    const char *what;
    corvane::CurvatureRule rule;
    int n, k;
    double x2_smooth, d2_smooth;
    bool fallback;
  } cases[] = {
      {"n 40, one smooth (q 0.025)", huber_sweep, 40, 1, 1, 1, true},
      {"n 40, three smooth (q 0.075)", huber_sweep, 40, 3, 1, 1, false},
      {"n 40, q exactly 0.05", huber_sweep, 40, 2, 1, 1, false},
      {"n 40, q exactly 0.05, product form", huber_init, 40, 2, 1, 1, false},
      {"V == 0 with q 0.075", huber_sweep, 40, 3, 0, 1, true},
      {"n 10, two smooth", small_n, 10, 2, 1, 1, false},
      {"n 10, none smooth", small_n, 10, 0, 1, 1, true},
      {"n 10, q 0.07 below 1/n only", small_n, 10, 1, 1, 0.7, true},
      {"n 100, q exactly 0.07", quant_sweep, 100, 7, 1, 1, false},
      {"n 100, q 0.06 below 0.07", quant_sweep, 100, 6, 1, 1, true},
      {"n 100, q 0.06 above 0.05", quant_init, 100, 6, 1, 1, false},
      {"n 100, q exactly 0.05, init", quant_init, 100, 5, 1, 1, false},
      {"n 100, q 0.04, init", quant_init, 100, 4, 1, 1, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Fit f = curvature(c.n, c.k, c.rule, c.x2_smooth, c.d2_smooth);
    // Outside residuals are 2: the fallback adds 1/2 for each of them.
    const double V = c.k * c.x2_smooth * c.d2_smooth +
                     (c.fallback ? 0.5 * (c.n - c.k) : 0);
    // For one smooth row of 40 the fallback gives V = 1 + 0.5 * 39 = 20.5; for three of 40 there
    // is none and V = 3.
    EXPECT_DOUBLE_EQ(f.V, V);
    // The gradient sum is the same with or without the fallback, which touches only the curvature.
    EXPECT_DOUBLE_EQ(f.g, 0.5 * c.k + (c.n - c.k));
  }
}

// |r| == gamma is smooth for the fallback too: it adds nothing for it.
TEST(Derivatives, FallbackSkipsResidualAtGamma) {
  const int n = 4;
  // All d2 are 0, so V is 0 and the fallback must run. The rows at 4 and -2 add 1/4 and 1/2;
  // counting the two rows at gamma 1 would add 2 more.
  Vec x(n, 1.0), x2 = {1, 1, 1, 1}, d1 = {1, 1, 1, -1}, d2(n, 0.0),
      r = {1, 1, 4, -2};
  double g, c;
  corvane::robust_gradient(x.data(), x2.data(), d1.data(), d2.data(), r.data(),
                           n, 1.0, {0.05, corvane::ShareForm::kRatioFirst, 4.0},
                           g, c);
  EXPECT_EQ(c * 4, 0.25 + 0.5);
  EXPECT_EQ(g * 4, 2);
}

// The robust losses' values summed over the residuals, paired rows
// included, are the row-by-row sums of their two branches, |r| == gamma on
// the smooth side.
struct QuantileProbe : corvane::QuantileLoss {
  using QuantileLoss::QuantileLoss;
  // Lets the test build its expected value from the band the loss itself chose.
  double gamma() const { return rule_.gamma; }
};

TEST(Derivatives, ValuesRowByRow) {
  // Odd and even sizes, so that a row left over from pairing is covered too.
  for (int n : {1, 2, 5, 8, 23}) {
    const double gamma = 0.75, tau = 0.3, c_tau = tau + tau - 1;
    Vec x(n, 1.0), y(n), pf = {0.0};
    // Rows 1, 5, 9 and so on sit exactly at -gamma, the other odd rows far outside (row 3 is 9.3),
    // and the even rows are small negatives inside the smooth zone.
    for (int i = 0; i < n; i++)
      y[i] = i % 4 == 1 ? -gamma : (i % 2 ? 3.1 * i : -0.3 / (i + 1));
    corvane::Problem s =
        corvane::make_problem(x.data(), y.data(), pf.data(), n, 1, 0, 10, 0);
    corvane::WorkBlock block;
    corvane::HuberLoss huber(s, gamma);
    QuantileProbe quantile(s, tau);
    block.lay_out([&](corvane::WorkBlock &b) {
      corvane::carve(b, s);
      huber.carve(b);
      quantile.carve(b);
    });
    double expect = 0;
    for (int i = 0; i < n; i++) {
      const double t = std::fabs(y[i]);
      // At t = gamma = 0.75 both branches give 0.375, so the edge case can't reveal a jump in
      // value. The comparison is exact, so rows are added in order; another order could change the
      // last bit.
      expect += t > gamma ? t - 0.5 * gamma : t * t / (gamma + gamma);
    }
    EXPECT_EQ(huber.null_loss(), expect) << "n " << n;
    EXPECT_EQ(huber.value(), expect) << "n " << n;

    quantile.null_loss();
    quantile.start_derivatives();
    // Read after both calls above, so the expected sum uses the band in force when value() runs.
    const double band = quantile.gamma(), ig = 1 / band;
    expect = 0;
    for (int i = 0; i < n; i++) {
      const double t = y[i], a = std::fabs(t);
      expect += (a > band ? a : 0.5 * (t * t * ig + band)) + c_tau * t;
    }
    // Halving gives the check loss outside the band: with tau 0.3, c_tau is -0.4, and t = 9.3
    // gives (9.3 - 3.72) / 2 = 2.79, which is 0.3 * 9.3.
    EXPECT_EQ(quantile.value(), 0.5 * expect) << "n " << n;
  }
}

}  // namespace
