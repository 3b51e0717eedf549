// Design preparation, back-transformation and the column kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "driver.h"
#include "prep.h"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int>;

struct Prepared {
  Vec x, x2, shift, scale;
  IVec nonconst;
};

// Runs one mode on a copy of x with zero-filled outputs, as the routines do.
Prepared prepare(int mode, Vec x, int n, int p, int intercept = 1) {
  Prepared r{x, Vec((size_t)n * p, 0.0), Vec(p, 0.0), Vec(p, 0.0), IVec(p, 0)};
  if (mode == 1)
    standardize(r.x.data(), r.x2.data(), r.shift.data(), r.scale.data(),
                r.nonconst.data(), n, p);
  else if (mode == 2)
    rescale(r.x.data(), r.x2.data(), r.shift.data(), r.scale.data(),
            r.nonconst.data(), n, p);
  else
    simple_process(r.x.data(), r.x2.data(), r.nonconst.data(), n, p,
                   intercept);
  return r;
}

Vec column(const Vec &m, int n, int j) {
  return Vec(m.begin() + (long)j * n, m.begin() + (long)(j + 1) * n);
}

// Bitwise equality, so that -0 and the last bit count.
void expect_same(const Vec &a, const Vec &b, const char *what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); i++)
    EXPECT_EQ(std::signbit(a[i]), std::signbit(b[i])) << what << "[" << i << "]";
  for (size_t i = 0; i < a.size(); i++) EXPECT_EQ(a[i], b[i]) << what << "[" << i << "]";
}

// Column 0 ones; column 1 varied; column 2 constant; column 3 {0, 2e-6}
// (sd exactly 1e-6 at n = 2, range 2e-6); column 4 range exactly 1e-6.
const int kN = 2, kP = 5;
const Vec kTiny = {1, 1, /*c1*/ 3, -1, /*c2*/ 0.7, 0.7, /*c3*/ 0, 2e-6,
                   /*c4*/ 0, 1e-6};

// Six columns: a batch of four and two on their own; odd n, so that the
// paired divisions leave a row over.
TEST(Prep, StandardizeColumnRules) {
  driver::Input in = driver::make_problem(11, 51, 7, 1);
  const int n = in.n;
  Prepared r = prepare(1, in.x, n, in.p);
  bool forms_differ = false;
  for (int j = 1; j < in.p; j++) {
    Vec xj = column(in.x, n, j);
    double sum = 0;
    for (double v : xj) sum += v;
    const double mean = sum / n;
    double ss = 0;
    for (double v : xj) ss += (v - mean) * (v - mean);
    const double var = ss / n, sd = std::sqrt(var);
    EXPECT_EQ(r.shift[j], mean);
    EXPECT_EQ(r.scale[j], sd);
    EXPECT_EQ(r.nonconst[j], 1);
    for (int i = 0; i < n; i++) {
      const double c = xj[i] - mean;
      EXPECT_EQ(r.x[i + j * n], c / sd);
      // x2 is the centred square divided by the variance, not x squared.
      EXPECT_EQ(r.x2[i + j * n], c * c / var);
      forms_differ |= (c / sd) * (c / sd) != c * c / var;
    }
  }
  EXPECT_TRUE(forms_differ) << "fixture cannot tell the two x2 forms apart";
  expect_same(column(r.x, n, 0), column(in.x, n, 0), "x[,0]");
  expect_same(column(r.x2, n, 0), Vec(n, 1.0), "x2[,0]");
  EXPECT_EQ(r.nonconst[0], 1);
  EXPECT_EQ(r.shift[0], 0);
  EXPECT_EQ(r.scale[0], 0);
}

TEST(Prep, RescaleColumnRules) {
  driver::Input in = driver::make_problem(12, 40, 3, 1);
  const int n = in.n;
  Prepared r = prepare(2, in.x, n, in.p);
  for (int j = 1; j < in.p; j++) {
    Vec xj = column(in.x, n, j);
    double lo = xj[0], hi = xj[0];
    for (double v : xj) lo = std::min(lo, v), hi = std::max(hi, v);
    EXPECT_EQ(r.shift[j], lo);
    EXPECT_EQ(r.scale[j], hi - lo);
    for (int i = 0; i < n; i++) {
      const double v = (xj[i] - lo) / (hi - lo);
      EXPECT_EQ(r.x[i + j * n], v);
      EXPECT_EQ(r.x2[i + j * n], v * v);
    }
  }
  expect_same(column(r.x2, n, 0), Vec(n, 1.0), "x2[,0]");
  EXPECT_EQ(r.nonconst[0], 1);
}

// Dropped and borderline columns in each mode, on kTiny.
TEST(Prep, ConstantAndBorderlineColumns) {
  struct Case {
    int mode;
    IVec nonconst;
  };
  // Mode 1 drops the {0, 2e-6} column (sd == 1e-6, strict test); modes 2
  // and 0 keep it (range 2e-6) but drop a range of exactly 1e-6.
  const Case cases[] = {
      {1, {1, 1, 0, 0, 0}}, {2, {1, 1, 0, 1, 0}}, {0, {1, 1, 0, 1, 0}}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    Prepared r = prepare(c.mode, kTiny, kN, kP);
    EXPECT_EQ(r.nonconst, c.nonconst);
    for (int j : {2, 3, 4}) {
      if (c.nonconst[j]) continue;
      Vec orig = column(kTiny, kN, j);
      EXPECT_EQ(r.shift[j], 0);
      EXPECT_EQ(r.scale[j], 0);
      if (c.mode == 1) {
        // Centred, not scaled; x2 the squared centred values.
        const double mean = (orig[0] + orig[1]) / kN;
        Vec cx = {orig[0] - mean, orig[1] - mean};
        expect_same(column(r.x, kN, j), cx, "centred x");
        expect_same(column(r.x2, kN, j), {cx[0] * cx[0], cx[1] * cx[1]}, "x2");
      } else if (c.mode == 2) {
        expect_same(column(r.x, kN, j), orig, "x");
        expect_same(column(r.x2, kN, j), Vec(kN, 0.0), "x2");
      } else {
        expect_same(column(r.x, kN, j), orig, "x");
        expect_same(column(r.x2, kN, j), {orig[0] * orig[0], orig[1] * orig[1]},
                    "x2");
      }
    }
    if (c.mode == 0) expect_same(r.x, kTiny, "mode 0 leaves x");
    EXPECT_EQ(r.shift[0], 0);
    EXPECT_EQ(r.scale[0], 0);
  }
}

TEST(Prep, SingleColumn) {
  const Vec x = {1, 1, 1};
  for (int mode : {1, 2}) {
    Prepared r = prepare(mode, x, 3, 1);
    expect_same(r.x, x, "x");
    expect_same(r.x2, Vec(3, 1.0), "x2");
    EXPECT_EQ(r.nonconst, IVec{1});
    EXPECT_EQ(r.shift[0], 0);
    EXPECT_EQ(r.scale[0], 0);
  }
  double pf = 1;
  int nc = 1;
  Vec v = {1, 2, 3}, xx = x;
  EXPECT_EQ(maxprod(xx.data(), v.data(), 3, 1, &pf, &nc), 0);
}

// Mode 0: column 0 is an ordinary column only without an intercept.
TEST(Prep, PlainModeColumnZero) {
  struct Case {
    Vec col0;
    int intercept;
    Vec x2col0;
    int nonconst0;
  };
  const Case cases[] = {
      {{1, 1, 1}, 0, {1, 1, 1}, 0},   // constant: squared, never updated
      {{1, -2, 3}, 0, {1, 4, 9}, 1},  // varying: an ordinary column
      {{2, 3, 5}, 1, {1, 1, 1}, 1},   // intercept: ones whatever x holds
  };
  for (const Case &c : cases) {
    Vec x = c.col0;
    for (double v : {0.5, 1.5, -1.0}) x.push_back(v);
    Prepared r = prepare(0, x, 3, 2, c.intercept);
    expect_same(column(r.x2, 3, 0), c.x2col0, "x2[,0]");
    EXPECT_EQ(r.nonconst[0], c.nonconst0);
    EXPECT_EQ(r.nonconst[1], 1);
    expect_same(r.x, x, "x");
  }
}

// Back-transformed coefficients give the same fit on the caller's design.
TEST(Prep, PostprocessRestoresLinearPredictor) {
  driver::Input in = driver::make_problem(13, 30, 4, 1);
  const int n = in.n, p = in.p, nlam = 2;
  for (int mode : {1, 2}) {
    Prepared r = prepare(mode, in.x, n, p);
    driver::Rng rng(5);
    Vec beta((size_t)p * nlam);
    for (double &b : beta) b = rng.gauss();
    Vec before(beta);
    postprocess(beta.data(), r.shift.data(), r.scale.data(), r.nonconst.data(),
                nlam, p);
    for (int l = 0; l < nlam; l++)
      for (int i = 0; i < n; i++) {
        double prepared = 0, original = 0;
        for (int j = 0; j < p; j++) {
          prepared += r.x[i + j * n] * before[j + l * p];
          original += in.x[i + j * n] * beta[j + l * p];
        }
        EXPECT_NEAR(prepared, original, 1e-10);
      }
  }
}

TEST(Prep, PostprocessSkipsDroppedColumnsAndEmptyPath) {
  Vec shift = {0, 2, 7, -1}, scale = {0, 4, 0, 0.5};
  IVec nonconst = {1, 1, 0, 1};
  Vec beta = {1, 8, 3, 2, /*l=1*/ 0, -4, 5, 0};
  postprocess(beta.data(), shift.data(), scale.data(), nonconst.data(), 2, 4);
  // b0 - (8/4)*2 - (2/0.5)*(-1) = 1 - 4 + 4; the dropped column is kept.
  expect_same(beta, {1, 2, 3, 4, /*l=1*/ 2, -1, 5, 0}, "beta");

  Vec untouched = {9, 9, 9, 9};
  postprocess(untouched.data(), shift.data(), scale.data(), nonconst.data(), 0,
              4);
  expect_same(untouched, {9, 9, 9, 9}, "nlam 0");
}

TEST(Prep, Sign) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double v, s;
  } cases[] = {{2.5, 1},  {-1e-300, -1}, {0.0, 0}, {-0.0, 0},
               {inf, 1},  {-inf, -1},   {std::nan(""), 0},
               {std::numeric_limits<double>::denorm_min(), 1}};
  for (const auto &c : cases) {
    const double s = sign(c.v);
    EXPECT_EQ(s, c.s) << c.v;
    EXPECT_FALSE(c.s == 0 && std::signbit(s)) << "sign(" << c.v << ") is -0";
  }
}

// Sums run in index order: 1e16 + 1 rounds back to 1e16 before -1e16.
TEST(Prep, CrossprodAndMaxprod) {
  Vec x = {1, 1, 1, /*c1*/ 1e16, 1, -1e16, /*c2*/ 1, 2, 3, /*c3*/ -3, -3, -3};
  Vec v = {1, 1, 1};
  EXPECT_EQ(crossprod(x.data(), v.data(), 3, 1), 0.0);
  EXPECT_EQ(crossprod(x.data(), v.data(), 3, 2), 6.0);
  EXPECT_EQ(crossprod(x.data(), v.data(), 0, 2), 0.0);

  struct Case {
    Vec pf;
    IVec nonconst;
    double m;
  };
  const Case cases[] = {
      {{1, 1, 1, 1}, {1, 1, 1, 1}, 9},      // |x3 v| largest
      {{1, 1, 1, 2}, {1, 1, 1, 1}, 6},      // divided by pf
      {{1, 1, 1, 0}, {1, 1, 1, 1}, 6},      // pf 0 ignored though largest
      {{1, 1, 1, 1}, {1, 1, 1, 0}, 6},      // dropped column ignored
      {{1, 1, 0, 0}, {1, 1, 1, 1}, 0},      // every column skipped
  };
  for (const Case &c : cases) {
    Vec pf = c.pf;
    IVec nc = c.nonconst;
    EXPECT_EQ(maxprod(x.data(), v.data(), 3, 4, pf.data(), nc.data()), c.m);
  }
  // Column 0 is never considered, whatever its product.
  Vec big = {100, 100, 100, 1, 1, 1};
  Vec pf = {1, 1};
  IVec nc = {1, 1};
  EXPECT_EQ(maxprod(big.data(), v.data(), 3, 2, pf.data(), nc.data()), 3);
}

// The batched products equal crossprod's to the bit, for every batch width
// and remainder, columns in any order, on sums whose order matters, on
// short and long columns and where they are fetched ahead; and so does
// maxprod, which takes them in batches.
TEST(Prep, CrossprodsMatchCrossprod) {
  const int p = 21;
  driver::Rng rng(5);
  for (int rows : {37, 600}) {
    Vec xr((size_t)rows * p), vr(rows);
    for (double &a : xr) a = rng.gauss() * (rng.uniform() < 0.1 ? 1e12 : 1);
    for (double &a : vr) a = rng.gauss();
    for (int m : {0, 1, 3, 4, 5, 8, 9, 12, 13, 16, 17, 21}) {
      IVec cols(m);
      for (int t = 0; t < m; t++) cols[t] = (t * 8 + 3) % p;
      Vec out(m + 1, 7.0);
      corvane::crossprods(xr.data(), vr.data(), rows, cols.data(), m,
                          out.data());
      for (int t = 0; t < m; t++)
        EXPECT_EQ(out[t], crossprod(xr.data(), vr.data(), rows, cols[t]))
            << "n " << rows << ", m " << m << ", column " << cols[t];
      EXPECT_EQ(out[m], 7.0) << "n " << rows << ", m " << m;
    }
  }
  // short columns in a pass larger than the shared cache are fetched
  // ahead: the same bits
  {
    const int rows = 37, wide = (1 << 21) / rows + 13;
    Vec xr((size_t)rows * wide), vr(rows);
    for (double &a : xr) a = rng.gauss() * (rng.uniform() < 0.1 ? 1e12 : 1);
    for (double &a : vr) a = rng.gauss();
    IVec cols(wide);
    for (int t = 0; t < wide; t++) cols[t] = (int)((t * 7919L + 3) % wide);
    Vec out(wide);
    corvane::crossprods(xr.data(), vr.data(), rows, cols.data(), wide,
                        out.data());
    int differ = 0;
    for (int t = 0; t < wide; t++)
      differ += out[t] != crossprod(xr.data(), vr.data(), rows, cols[t]);
    EXPECT_EQ(differ, 0);
  }
  const int n = 37;
  Vec x((size_t)n * p), v(n);
  for (double &a : x) a = rng.gauss() * (rng.uniform() < 0.1 ? 1e12 : 1);
  for (double &a : v) a = rng.gauss();
  // maxprod takes its products in batches too: the largest, in column
  // order, over columns 1.. with pf != 0 and kept.
  Vec pf(p);
  IVec nc(p, 1);
  for (int j = 0; j < p; j++) pf[j] = j % 5 == 2 ? 0 : 0.5 + j % 3;
  nc[9] = 0;
  double m = 0;
  for (int j = 1; j < p; j++) {
    if (pf[j] == 0 || !nc[j]) continue;
    m = std::max(m, std::fabs(crossprod(x.data(), v.data(), n, j)) / pf[j]);
  }
  EXPECT_EQ(maxprod(x.data(), v.data(), n, p, pf.data(), nc.data()), m);
}

}  // namespace
