/*
 * Runs one of six path routines on copies of an Input, gathers what it wrote into an Output, and
 * generates the seeded problems for such runs. The run function sizes and prefills the output
 * buffers, passes each argument by pointer, then compares the arguments with their starting values
 * to set inputs_changed. Console text passes through r_host's global buffer, cleared before the
 * call and copied after it, so two runs must not overlap. Problems are drawn from a single Rng, so
 * the order of the draws is part of the result.
 */
#include "driver.h"

#include <cstring>

#include "host/r_host.h"
#include "routines.h"

namespace driver {

namespace {
// Compares bits, not values: 0.0 and -0.0 count as different, and a NaN matches an identical NaN,
// the reverse of == in both cases.
bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}
bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}
}  // namespace

const Routine kAllRoutines[6] = {Routine::kHuber,    Routine::kQuantile,
                                 Routine::kSquared,  Routine::kHuberL2,
                                 Routine::kQuantileL2, Routine::kSquaredL2};

const char *name(Routine r) {
  switch (r) {
    case Routine::kHuber: return "C_huber";
    case Routine::kQuantile: return "C_quantile";
    case Routine::kSquared: return "C_squared";
    case Routine::kHuberL2: return "C_huber_l2";
    case Routine::kQuantileL2: return "C_quantile_l2";
    case Routine::kSquaredL2: return "C_squared_l2";
  }
  return "?";
}

bool is_ridge(Routine r) {
  return r == Routine::kHuberL2 || r == Routine::kQuantileL2 ||
         r == Routine::kSquaredL2;
}

Output run(Routine r, const Input &in, const Dims *dims, double fill,
           int ifill) {
  Output out;
  const size_t nb = (size_t)in.p * in.nlam;
  // Buffer sizes come from in even when dims is given. At least one element is kept, so that
  // data() points to real storage when a dimension is 0.
  out.beta.assign(nb ? nb : 1, fill);
  out.iter.assign(in.nlam > 0 ? in.nlam : 1, ifill);
  out.lambda.assign(in.nlam > 0 ? in.nlam : 1, fill);
  if (in.user)
    for (size_t l = 0; l < in.lambda.size() && l < out.lambda.size(); l++)
      out.lambda[l] = in.lambda[l];
  // The routine works on this copy of x, so changes to x are seen in the output and are not part
  // of inputs_changed.
  out.x = in.x;
  if (out.x.empty()) out.x.assign(1, fill);
  // The ridge routines do not take these two, so after a ridge run both still hold ifill.
  out.saturated = ifill;
  out.n_violations = ifill;
  std::vector<double> y = in.y, pf = in.pf;
  if (y.empty()) y.assign(1, fill);
  if (pf.empty()) pf.assign(1, fill);
  // Taken after empty vectors are padded; otherwise the sizes would differ and an untouched input
  // would be reported as changed.
  const std::vector<double> y0 = y, pf0 = pf;

  double param = in.param, alpha = in.alpha, eps = in.eps,
         lmin = in.lambda_min;
  const int nlam0 = dims ? dims->nlam : in.nlam, n0 = dims ? dims->n : in.n,
            p0 = dims ? dims->p : in.p;
  int nlam = nlam0, n = n0, p = p0;
  int ppflag = in.ppflag, scrflag = in.scrflag, intercept = in.intercept,
      dfmax = in.dfmax, max_iter = in.max_iter, user = in.user,
      message = in.message;

  r_host::clear_console();
  double *b = out.beta.data(), *lam = out.lambda.data(), *x = out.x.data();
  int *it = out.iter.data();
  switch (r) {
    case Routine::kHuber:
      C_huber(b, it, lam, &out.saturated, &out.n_violations, x, y.data(),
              pf.data(), &param, &alpha, &eps, &lmin, &nlam, &n, &p, &ppflag,
              &scrflag, &intercept, &dfmax, &max_iter, &user, &message);
      break;
    case Routine::kQuantile:
      C_quantile(b, it, lam, &out.saturated, &out.n_violations, x, y.data(),
                 pf.data(), &param, &alpha, &eps, &lmin, &nlam, &n, &p,
                 &ppflag, &scrflag, &intercept, &dfmax, &max_iter, &user,
                 &message);
      break;
    case Routine::kSquared:
      C_squared(b, it, lam, &out.saturated, &out.n_violations, x, y.data(),
                pf.data(), &alpha, &eps, &lmin, &nlam, &n, &p, &ppflag,
                &scrflag, &intercept, &dfmax, &max_iter, &user, &message);
      break;
    case Routine::kHuberL2:
      C_huber_l2(b, it, lam, x, y.data(), pf.data(), &param, &eps, &lmin,
                 &nlam, &n, &p, &ppflag, &intercept, &max_iter, &user,
                 &message);
      break;
    case Routine::kQuantileL2:
      C_quantile_l2(b, it, lam, x, y.data(), pf.data(), &param, &eps, &lmin,
                    &nlam, &n, &p, &ppflag, &intercept, &max_iter, &user,
                    &message);
      break;
    case Routine::kSquaredL2:
      C_squared_l2(b, it, lam, x, y.data(), pf.data(), &eps, &lmin, &nlam, &n,
                   &p, &ppflag, &intercept, &max_iter, &user, &message);
      break;
  }
  out.console = r_host::console();
  out.inputs_changed =
      !same_bits(y, y0) || !same_bits(pf, pf0) ||
      !same_bits(param, in.param) || !same_bits(alpha, in.alpha) ||
      !same_bits(eps, in.eps) || !same_bits(lmin, in.lambda_min) ||
      nlam != nlam0 || n != n0 || p != p0 || ppflag != in.ppflag ||
      scrflag != in.scrflag || intercept != in.intercept ||
      dfmax != in.dfmax || max_iter != in.max_iter || user != in.user ||
      message != in.message;
  return out;
}

double Rng::uniform() {
  // A zero state would stay zero, since shifts and xors of 0 give 0.
  s_ ^= s_ >> 12;
  s_ ^= s_ << 25;
  s_ ^= s_ >> 27;
  // Dropping 11 of 64 bits leaves 53, which a double holds exactly, so the largest result is 1 -
  // 2^-53 and 1 is never returned.
  return (double)((s_ * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
}

// Twelve uniforms sum to mean 6 and variance 12 * 1/12 = 1; subtracting 6 centres them. Values
// stay between -6 and 6.
double Rng::gauss() {
  double s = 0;
  for (int k = 0; k < 12; k++) s += uniform();
  return s - 6;
}

int Rng::below(int m) { return (int)(uniform() * m); }

Input make_problem(std::uint64_t seed, int n, int p, int nlam) {
  Rng rng(seed);
  Input in;
  in.n = n;
  in.p = p;
  in.nlam = nlam;
  in.x.assign((size_t)n * p, 1.0);
  // Stored by column. Column j has mean j % 3 and standard deviation about 2, so column 4 is
  // centred on 1.
  for (int j = 1; j < p; j++)
    for (int i = 0; i < n; i++)
      in.x[i + (size_t)j * n] = 2 * rng.gauss() + (j % 3);
  in.y.assign(n, 0.0);
  for (int i = 0; i < n; i++) {
    double eta = 0.5;
    // Columns 1, 2 and 3 get coefficients 3, 2 and 1; later columns have no effect on y.
    for (int j = 1; j < p && j <= 3; j++) eta += (4 - j) * in.x[i + (size_t)j * n];
    double e = rng.gauss();
    // The uniform is drawn for each row whether or not it becomes an outlier, so the stream stays
    // in step.
    if (rng.uniform() < 0.1) e *= 8;
    in.y[i] = eta + e;
  }
  in.pf.assign(p, 1.0);
  in.pf[0] = 0;
  return in;
}

}  // namespace driver
