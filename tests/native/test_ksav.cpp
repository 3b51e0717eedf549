// k-th smallest absolute value and the heap primitives behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "driver.h"
#include "core/ksav.h"
#include "host/r_host.h"

namespace {

using Vec = std::vector<double>;

double sorted_ksav(const Vec &a, int k) {
  Vec s(a.size());
  std::transform(a.begin(), a.end(), s.begin(), [](double v) { return std::fabs(v); });
  std::sort(s.begin(), s.end());
  return s[k - 1];
}

TEST(Ksav, StatedExamples) {
  const struct {
    Vec a;
    int k;
    double want;
  } cases[] = {{{-5, 4}, 1, 4},       {{3, -1, 2}, 2, 2}, {{-2, 2, 2, 5}, 3, 2},
               {{0, -0.5}, 1, 0},     {{-7}, 1, 7},       {{1, -9, 4}, 3, 9}};
  for (const auto &c : cases) {
    Vec a = c.a;
    EXPECT_EQ(ksav(a.data(), (int)a.size(), c.k), c.want);
    EXPECT_EQ(a, c.a) << "input modified";
  }
  EXPECT_EQ(r_host::outstanding(), 0);
}

// Random vectors with repeated magnitudes, both signs and zeros.
TEST(Ksav, MatchesSortOnTiesSignsAndZeros) {
  driver::Rng rng(3);
  for (int n : {1, 2, 9, 10, 57, 100, 101, 1000, 2345}) {
    Vec a(n);
    for (double &v : a) {
      const int kind = rng.below(4);
      v = kind == 0 ? 0.0 : kind == 1 ? (double)(rng.below(7) - 3) : rng.gauss();
      if (rng.below(2)) v = -v;
    }
    for (int k : {1, n / 10 + 1, n / 100 + 1, n}) {
      if (k > n) continue;
      const Vec before = a;
      EXPECT_EQ(ksav(a.data(), n, k), sorted_ksav(a, k)) << "n=" << n << " k=" << k;
      EXPECT_EQ(a, before);
    }
  }
  EXPECT_EQ(r_host::outstanding(), 0);
}

TEST(Heap, SinkEdgeCases) {
  // Position 0 is never touched; a leaf (2i > n) does not move.
  Vec h = {-99, 1, 2, 3};
  sink(h.data(), 3, 2);
  EXPECT_EQ(h, (Vec{-99, 1, 2, 3}));

  // Equal to its larger child: nothing moves.
  h = {-99, 5, 5, 1};
  sink(h.data(), 3, 1);
  EXPECT_EQ(h, (Vec{-99, 5, 5, 1}));

  // Equal children above the moving value: the left one moves up. 0.0 and
  // -0.0 compare equal but tell the two apart.
  h = {-99, -1, 0.0, -0.0};
  sink(h.data(), 3, 1);
  EXPECT_EQ(h[1], 0.0);
  EXPECT_FALSE(std::signbit(h[1]));
  EXPECT_EQ(h[2], -1);
  EXPECT_TRUE(std::signbit(h[3]));
  EXPECT_EQ(h[0], -99);

  // A single child (j == n) is compared without reading past the heap.
  h = {-99, 1, 4};
  sink(h.data(), 2, 1);
  EXPECT_EQ(h, (Vec{-99, 4, 1}));

  // Goes down more than one level.
  h = {-99, 0, 9, 8, 7, 6};
  sink(h.data(), 5, 1);
  EXPECT_EQ(h, (Vec{-99, 9, 7, 8, 0, 6}));
}

TEST(Heap, BuildMaxHeap) {
  for (int n : {0, 1}) {
    Vec h = {-99, 3};
    buildMaxHeap(h.data(), n);
    EXPECT_EQ(h, (Vec{-99, 3}));
  }
  driver::Rng rng(4);
  for (int n : {2, 3, 8, 33}) {
    Vec h(n + 1);
    h[0] = -99;
    for (int i = 1; i <= n; i++) h[i] = (double)rng.below(5);
    Vec before = h;
    buildMaxHeap(h.data(), n);
    EXPECT_EQ(h[0], -99);
    for (int i = 2; i <= n; i++) EXPECT_LE(h[i], h[i / 2]) << "n=" << n << " i=" << i;
    std::sort(before.begin() + 1, before.end());
    Vec after = h;
    std::sort(after.begin() + 1, after.end());
    EXPECT_EQ(after, before);
  }
}

TEST(Heap, Swap) {
  double a = 1.5, b = -0.0;
  swap(&a, &b);
  EXPECT_TRUE(std::signbit(a));
  EXPECT_EQ(b, 1.5);
}

}  // namespace
