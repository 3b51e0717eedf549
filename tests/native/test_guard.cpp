// Newton steps that overshoot: a plain design whose columns mix entries of
// 1e-20 with entries of 1 and 7 has a tiny but nonzero smoothed curvature,
// and undamped steps ran away on it. Every robust path now ends finite,
// converged and no worse than its start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

}  // namespace
