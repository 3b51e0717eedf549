// The passes over two columns give the bits of the passes they stand for: a
// gradient pass that also sums the next column, and an applied update that
// sums its own column and the next one.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "loss/huber_loss.h"
#include "loss/quantile_loss.h"
#include "loss/squared_loss.h"

namespace {

using corvane::Problem;

// Intercept and two columns on different scales, plainly prepared; a
// heavy-tailed response, so that residuals fall on both sides of a robust
// loss's zone.
struct Fixture {
  std::vector<double> x, y, pf;
  Problem s;
  corvane::WorkBlock block;
  explicit Fixture(int n) : x(3L * n), y(n), pf{0.0, 1.0, 1.0} {
    double u = 0.3;
    for (int i = 0; i < n; i++) {
      u = std::fmod(u * 7.31 + 0.17, 1.0);
      x[i] = 1;
      x[n + i] = 3.7 * u - 1.1;
      x[2 * n + i] = 1e3 * std::fmod(u * 13.3, 1.0) - 4e2;
      y[i] = 0.5 * x[n + i] + (u - 0.5) / (0.02 + u * (1 - u));
    }
    s = corvane::make_problem(x.data(), y.data(), pf.data(), n, 3, 0, 100, 0);
    block.lay_out([&](corvane::WorkBlock &b) { corvane::carve(b, s); });
    corvane::prepare(s, 1);
  }
};

// Two copies of one loss on one problem, side by side.
template <class Loss>
struct Pair {
  Fixture fa, fb;
  Loss a, b;
  corvane::WorkBlock ba, bb;
  Pair(int n, typename Loss::Param param)
      : fa(n), fb(n), a(fa.s, param), b(fb.s, param) {
    ba.lay_out([&](corvane::WorkBlock &w) { a.carve(w); });
    bb.lay_out([&](corvane::WorkBlock &w) { b.carve(w); });
    fa.s.thresh = a.null_loss();
    fb.s.thresh = b.null_loss();
    a.start_derivatives();
    b.start_derivatives();
  }
};

template <class Loss>
void check_passes(typename Loss::Param param, const char *what) {
  for (int n : {1, 2, 3, 4, 5, 6, 7, 9, 33, 100}) {
    SCOPED_TRACE(testing::Message() << what << ", n " << n);
    Pair<Loss> t(n, param);
    double g1, c1, g2, c2, h1, e1, h2, e2;
    typename Loss::Sums sums;

    t.a.gradients(1, g1, c1, 2, sums);
    t.a.gradient_from(2, sums, g2, c2);
    t.b.gradient(1, h1, e1);
    t.b.gradient(2, h2, e2);
    EXPECT_EQ(g1, h1);
    EXPECT_EQ(c1, e1);
    EXPECT_EQ(g2, h2);
    EXPECT_EQ(c2, e2);

    for (double diff : {0.37, -1.3e-3}) {
      t.a.apply_gradients(1, diff, g1, c1, 2, sums);
      t.a.gradient_from(2, sums, g2, c2);
      t.b.apply_gradient(1, diff, 1, h1, e1);
      t.b.gradient(2, h2, e2);
      EXPECT_EQ(g1, h1);
      EXPECT_EQ(c1, e1);
      EXPECT_EQ(g2, h2);
      EXPECT_EQ(c2, e2);
      for (int i = 0; i < n; i++) ASSERT_EQ(t.fa.s.r[i], t.fb.s.r[i]) << i;
    }
  }
}

TEST(Passes, FusedEqualSeparate) {
  check_passes<corvane::SquaredLoss>({}, "squared");
  check_passes<corvane::HuberLoss>(1.0, "Huber, most residuals smooth");
  // Few residuals in the quadratic zone: the curvature takes the fallback.
  check_passes<corvane::HuberLoss>(1e-3, "Huber, fallback");
  check_passes<corvane::QuantileLoss>(0.3, "quantile");
}

}  // namespace
