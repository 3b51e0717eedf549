// The six path routines called natively: work memory, calls outside the
// domain, plain preparation for unknown ppflag values, interrupts and the
// opening console text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "driver.h"
#include "host/r_host.h"

namespace {

using driver::Input;
using driver::Output;
using driver::Routine;

class Routines : public ::testing::TestWithParam<Routine> {
 protected:
  void SetUp() override { r_host::reset(); }
  void TearDown() override { r_host::reset(); }
};

std::string routine_name(const ::testing::TestParamInfo<Routine> &info) {
  return driver::name(info.param);
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A small problem with a constant column (2) and an unpenalized one (4).
Input small_problem(Routine r) {
  Input in = driver::make_problem(21, 30, 6, 5);
  for (int i = 0; i < in.n; i++) in.x[i + 2 * in.n] = 1.5;
  in.pf[4] = 0;
  in.param = r == Routine::kQuantile || r == Routine::kQuantileL2 ? 0.3 : 1.5;
  in.alpha = 0.8;
  in.eps = 1e-6;
  in.lambda_min = 0.05;
  return in;
}

TEST_P(Routines, FreesAllWorkMemory) {
  const Routine r = GetParam();
  for (int ppflag : {0, 1, 2})
    for (int scrflag : {0, 1, 2})
      for (int user : {0, 1})
        for (int message : {0, 1}) {
          if (driver::is_ridge(r) && scrflag) continue;
          SCOPED_TRACE(testing::Message() << "ppflag " << ppflag << " scrflag "
                                          << scrflag << " user " << user);
          Input in = small_problem(r);
          in.ppflag = ppflag;
          in.scrflag = scrflag;
          in.user = user;
          in.message = message;
          in.dfmax = scrflag == 2 ? 2 : 1000;  // a saturating path too
          in.lambda = {0.5, 0.2, 0.1, 0.05, 0.01};
          const long before = r_host::allocations();
          Output out = driver::run(r, in);
          // One block for the whole call: a failed allocation, which jumps
          // out of the call in R, finds nothing held.
          EXPECT_EQ(r_host::allocations() - before, 1);
          EXPECT_EQ(r_host::outstanding(), 0);
          EXPECT_EQ(r_host::onintr_calls(), 0);
          EXPECT_EQ(message != 0, !out.console.empty());
          for (double b : out.beta) EXPECT_TRUE(std::isfinite(b));
        }
}

TEST_P(Routines, OutsideDomainLeavesOutputsUntouched) {
  const Routine r = GetParam();
  const double fill = -12345.25;
  const int ifill = -777;
  const driver::Dims cases[] = {{0, 6, 5}, {-1, 6, 5}, {30, 0, 5},
                                {30, -2, 5}, {30, 6, 0}, {30, 6, -1}};
  for (const driver::Dims &d : cases) {
    SCOPED_TRACE(testing::Message() << "n " << d.n << " p " << d.p << " nlam "
                                    << d.nlam);
    Input in = small_problem(r);
    in.message = 1;
    Output out = driver::run(r, in, &d, fill, ifill);
    for (double b : out.beta) EXPECT_EQ(b, fill);
    for (double l : out.lambda) EXPECT_EQ(l, fill);
    for (int it : out.iter) EXPECT_EQ(it, ifill);
    if (!driver::is_ridge(r)) {
      EXPECT_EQ(out.saturated, ifill);
      EXPECT_EQ(out.n_violations, ifill);
    }
    EXPECT_TRUE(same_bits(out.x, in.x)) << "x was prepared";
    EXPECT_EQ(out.console, "");
    EXPECT_EQ(r_host::outstanding(), 0);
  }
}

// A ppflag outside 0..2 prepares plainly and must not back-transform.
TEST_P(Routines, UnknownPpflagIsPlain) {
  const Routine r = GetParam();
  for (int scrflag : {0, 1}) {
    if (driver::is_ridge(r) && scrflag) continue;
    Input in = small_problem(r);
    in.scrflag = scrflag;
    in.message = 1;
    in.ppflag = 0;
    Output plain = driver::run(r, in);
    in.ppflag = 5;
    Output odd = driver::run(r, in);
    EXPECT_TRUE(same_bits(odd.beta, plain.beta));
    EXPECT_TRUE(same_bits(odd.lambda, plain.lambda));
    EXPECT_EQ(odd.iter, plain.iter);
    EXPECT_EQ(odd.console, plain.console);
    EXPECT_TRUE(same_bits(odd.x, in.x));
    for (double b : odd.beta) EXPECT_TRUE(std::isfinite(b));
  }
}

// eps = 0 never converges, so the sweeps run until the host reports the
// interrupt at its k-th poll.
TEST_P(Routines, InterruptEndsEarlyAndFreesMemory) {
  const Routine r = GetParam();
  Input in = driver::make_problem(31, 200, 11, 3);
  in.param = r == Routine::kQuantile || r == Routine::kQuantileL2 ? 0.5 : 1.0;
  in.alpha = 0.9;
  in.eps = 0;
  in.max_iter = 4000;
  in.lambda_min = 0.5;
  for (long k : {1L, 2L}) {
    SCOPED_TRACE(k);
    r_host::reset();
    r_host::interrupt_after(k);
    Output out = driver::run(r, in);
    EXPECT_EQ(r_host::polls(), k);
    EXPECT_EQ(r_host::onintr_calls(), 1);
    EXPECT_EQ(r_host::outstanding(), 0);
    // The last lambda is never reached.
    EXPECT_EQ(out.iter[in.nlam - 1], 0);
    long total = 0;
    for (int it : out.iter) total += it;
    EXPECT_LT(total, (long)in.max_iter * in.nlam);
    for (double b : out.beta) EXPECT_TRUE(std::isfinite(b));
  }
}

INSTANTIATE_TEST_SUITE_P(All, Routines, ::testing::ValuesIn(driver::kAllRoutines),
                         routine_name);

// eps = 1 makes the threshold the null loss itself: with y = (0.5, -2, 1)
// that is 2.125 (Huber, gamma 1), 5.25 (squared), 3.5 (quantile, tau 0.5).
TEST(Console, ThresholdLine) {
  const struct {
    Routine r;
    double param;
    const char *start;
  } cases[] = {
      {Routine::kHuber, 1, "Threshold = 2.125000\nGamma = 1.000000\n"},
      {Routine::kHuberL2, 1, "Threshold = 2.125000\nGamma = 1.000000\n"},
      {Routine::kSquared, 1, "Threshold = 5.250000\n"},
      {Routine::kSquaredL2, 1, "Threshold = 5.250000\n"},
      {Routine::kQuantile, 0.5, "Threshold = 3.500000\n"},
      {Routine::kQuantileL2, 0.5, "Threshold = 3.500000\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(driver::name(c.r));
    Input in;
    in.n = 3;
    in.p = 2;
    in.nlam = 2;
    in.x = {1, 1, 1, 0.25, -1, 2};
    in.y = {0.5, -2, 1};
    in.pf = {0, 1};
    in.param = c.param;
    in.eps = 1;
    in.message = 1;
    Output out = driver::run(c.r, in);
    EXPECT_EQ(out.console.rfind(c.start, 0), 0u) << out.console;
    // No line ever starts with the threshold again.
    EXPECT_EQ(out.console.find("Threshold", 1), std::string::npos);
  }
  EXPECT_EQ(r_host::outstanding(), 0);
}

}  // namespace
