// Calls the six path routines natively with vectors in place of R's, and
// builds small seeded problems for them. Shared by the tests, dump.cpp and
// the fuzzer.
#ifndef CORVANE_TESTS_DRIVER_H
#define CORVANE_TESTS_DRIVER_H

#include <cstdint>
#include <string>
#include <vector>

namespace driver {

enum class Routine { kHuber, kQuantile, kSquared, kHuberL2, kQuantileL2, kSquaredL2 };
extern const Routine kAllRoutines[6];
const char *name(Routine r);
bool is_ridge(Routine r);

// Everything a call takes. param is gamma (Huber) or tau (quantile), unused
// by the squared loss; alpha, scrflag and dfmax are unused by ridge paths.
struct Input {
  int n = 0, p = 0, nlam = 0;
  std::vector<double> x, y, pf, lambda;  // lambda read when user != 0
  double param = 1, alpha = 1, eps = 1e-7, lambda_min = 0.05;
  int ppflag = 1, scrflag = 0, intercept = 1, dfmax = 1000, max_iter = 1000;
  int user = 0, message = 0;
};

struct Output {
  std::vector<double> beta, lambda, x;
  std::vector<int> iter;
  int saturated = 0, n_violations = 0;
  std::string console;
  bool inputs_changed = false;  // the routine wrote to y, pf or a scalar
};

// Runs one routine. Buffers are sized from in.n, in.p, in.nlam and filled
// with the given values before the call (the caller's zeros by default);
// dims, when given, replaces the n, p, nlam handed to the routine.
struct Dims {
  int n, p, nlam;
};
Output run(Routine r, const Input &in, const Dims *dims = nullptr,
           double fill = 0, int ifill = 0);

// Deterministic generator: identical streams on every build.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  double uniform();  // [0, 1)
  double gauss();    // roughly standard normal, no libm involved
  int below(int m);  // 0..m-1
 private:
  std::uint64_t s_;
};

// n x p design (column 0 ones), a sparse linear signal, noise with a few
// outliers; pf 0 for column 0 and 1 elsewhere.
Input make_problem(std::uint64_t seed, int n, int p, int nlam);

}  // namespace driver

#endif
