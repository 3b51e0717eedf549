// Newton steps that overshoot: a plain design whose columns mix entries of
// 1e-20 with entries of 1 and 7 has a tiny but nonzero smoothed curvature,
// and undamped steps ran away on it. Every robust path now ends finite,
// converged and no worse than its start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "driver.h"
#include "host/r_host.h"

namespace {

using driver::Input;
using driver::Routine;

Input tiny_leverage(Routine r) {
  Input in;
  in.n = 10;
  in.p = 3;
  in.nlam = 16;
  const double t = 1e-20;
  in.x = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
          t, -t, -1, -t, t, t, -t, t, t, -t,
          t, -t, t, 7, t, t, t, -t, -t, t};
  in.y = {0, 1, 1, 0, 0, 0, 0, 0, 1, 1};
  in.pf = {0, 1, 1};
  const bool quantile = r == Routine::kQuantile || r == Routine::kQuantileL2;
  in.param = quantile ? 0.9 : 0.25;
  in.ppflag = 0;
  in.eps = 1e-9;
  in.lambda_min = 0.01;
  in.max_iter = 10000;
  return in;
}

// Mean loss of column l of the path (Huber with gamma, or the check loss).
double path_loss(Routine r, const Input &in, const std::vector<double> &beta,
                 int l) {
  const bool quantile = r == Routine::kQuantile || r == Routine::kQuantileL2;
  double sum = 0;
  for (int i = 0; i < in.n; i++) {
    double fit = 0;
    for (int j = 0; j < in.p; j++) fit += in.x[i + j * in.n] * beta[j + l * in.p];
    const double e = in.y[i] - fit, a = std::fabs(e), g = in.param;
    sum += quantile ? e * (g - (e < 0)) : (a > g ? a - g / 2 : e * e / (2 * g));
  }
  return sum / in.n;
}

TEST(Guard, OvershootingPathsEndFiniteAndConverged) {
  for (Routine r : {Routine::kHuber, Routine::kQuantile, Routine::kHuberL2,
                    Routine::kQuantileL2}) {
    SCOPED_TRACE(driver::name(r));
    const Input in = tiny_leverage(r);
    const driver::Output out = driver::run(r, in);
    for (double b : out.beta) ASSERT_TRUE(std::isfinite(b));
    for (int l = 0; l < in.nlam; l++) EXPECT_LT(out.iter[l], in.max_iter) << l;
    // The first column is the (nearly) intercept-only fit.
    const double start = path_loss(r, in, out.beta, 0);
    for (int l = 1; l < in.nlam; l++)
      EXPECT_LE(path_loss(r, in, out.beta, l), start * (1 + 1e-6)) << l;
    EXPECT_EQ(r_host::outstanding(), 0);
  }
}

// The unpenalized fit before the path, on one column (no intercept) of
// rounded data: its Newton steps cycled between two points until max_iter,
// and with the Huber gamma 2 ended at 1.7 times the loss of the zero fit.
// Watched like a lambda, it now settles at the optimum.
Input cycling_start() {
  Input in;
  in.n = 9;
  in.p = 2;
  in.nlam = 1;
  in.x = {1, 1, 1, 1, 1, 1, 1, 1, 1,
          0.8, -1.3, -1.9, -0.8, 0.7, 0.9, 1.2, 1.6, -3.6};
  in.y = {-3.9, -1.2, -2.1, -1.6, -2.5, -5.2, -4.2, -2, 2.4};
  in.pf = {0, 0};
  in.ppflag = 0;
  in.intercept = 0;  // the column of ones is left out
  in.eps = 1e-9;
  in.max_iter = 10000;
  return in;
}

TEST(Guard, UnpenalizedStartSettles) {
  Input in = cycling_start();
  // The mean loss at coefficient b of the one column: Huber with gamma g,
  // or the smoothed check loss (tau 0.5) in the first band, whose
  // half-width is the smallest |y| (1.2) at n = 9.
  const auto mean_loss = [&](bool quantile, double g, double b) {
    double sum = 0;
    for (int i = 0; i < in.n; i++) {
      const double e = in.y[i] - in.x[in.n + i] * b, a = std::fabs(e);
      sum += quantile ? (a > g ? a : (e * e / g + g) / 2) / 2
                      : (a > g ? a - g / 2 : e * e / (2 * g));
    }
    return sum / in.n;
  };
  struct Case {
    Routine routine;
    double param, g;
  };
  for (const Case &c : {Case{Routine::kHuber, 1.2, 1.2},
                        Case{Routine::kHuber, 2, 2},
                        Case{Routine::kQuantile, 0.5, 1.2}}) {
    SCOPED_TRACE(std::string(driver::name(c.routine)) + " " +
                 std::to_string(c.param));
    in.param = c.param;
    const driver::Output out = driver::run(c.routine, in);
    const bool quantile = c.routine == Routine::kQuantile;
    EXPECT_LT(out.iter[0], in.max_iter);
    double best = HUGE_VAL;
    for (int k = -30000; k <= 30000; k++)
      best = std::min(best, mean_loss(quantile, c.g, k * 1e-4));
    EXPECT_LE(mean_loss(quantile, c.g, out.beta[1]), best * (1 + 1e-7));
  }
}

// The same cycling start stopped by max_iter before the guard counts 64
// rises: it ends at the lowest point it reached (here its start, the zero
// coefficient), not at the 1.7 times higher point it cycled to.
TEST(Guard, CappedUnpenalizedFitKeepsItsLowest) {
  Input in = cycling_start();
  in.param = 2;
  const auto mean_loss = [&](double b) {
    double sum = 0;
    for (int i = 0; i < in.n; i++) {
      const double a = std::fabs(in.y[i] - in.x[in.n + i] * b);
      sum += a > in.param ? a - in.param / 2 : a * a / (2 * in.param);
    }
    return sum / in.n;
  };
  for (int cap : {3, 50, 100}) {
    SCOPED_TRACE(cap);
    in.max_iter = cap;
    const driver::Output out = driver::run(Routine::kHuber, in);
    EXPECT_EQ(out.iter[0], cap);
    // thresh is eps times the zero fit's summed loss
    EXPECT_LE(mean_loss(out.beta[1]), mean_loss(0) * (1 + in.eps));
  }
}

}  // namespace
