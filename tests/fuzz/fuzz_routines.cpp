// libFuzzer target: decodes one in-domain call of one of the six routines
// from the input, runs it twice (console on and off) against the native
// host layer, and aborts when an invariant fails:
//   - no sanitizer report (ASan/UBSan do that part);
//   - iter[l] in [0, max_iter], or NA for the elastic net, NA only from
//     the saturating lambda to the end and exactly when saturated = 1;
//   - beta, the prepared x and lambda finite; a computed lambda sequence
//     nonnegative and nonincreasing, a supplied one untouched;
//   - y and pf untouched; every work block freed;
//   - a column that every preparation drops (exactly constant) keeps its
//     zero coefficient along the whole path;
//   - the console switch changes no number.
// "In domain": n, p, nlam >= 1; alpha in (0, 1]; gamma > 0; tau in (0, 1);
// pf in {0} or [0.1, 3]; a supplied lambda positive and strictly
// decreasing; column 0 all ones unless plain preparation without intercept;
// column scales 1e-20 .. 1e20 (outliers up to 1e20, responses below
// 1e27), so that no product or sum of squares can overflow.
//
// The first byte is the id of the routine (kRoutines); an input with an
// unknown id is rejected. FUZZ_ROUTINE=name (huber, ..., squared_l2) forces
// a routine and ignores the first byte; FUZZ_LIST=1 prints "name id" of
// every routine and exits. FUZZ_DUMP=1 prints each decoded call as R code,
// to replay a finding in R.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver.h"
#include "host/r_host.h"

namespace {

enum class Param { kNone, kGamma, kTau };

// The routines by the adapter's names (R: Corvane:::native_routines). An
// id is never reused or renumbered, so that a committed input decodes to
// the same call whatever routines are added later.
struct Routine {
  int id;
  const char *name;
  driver::Routine call;
  bool enet;
  Param param;
};
const Routine kRoutines[] = {
    {1, "huber", driver::Routine::kHuber, true, Param::kGamma},
    {2, "quantile", driver::Routine::kQuantile, true, Param::kTau},
    {3, "squared", driver::Routine::kSquared, true, Param::kNone},
    {4, "huber_l2", driver::Routine::kHuberL2, false, Param::kGamma},
    {5, "quantile_l2", driver::Routine::kQuantileL2, false, Param::kTau},
    {6, "squared_l2", driver::Routine::kSquaredL2, false, Param::kNone},
};

const Routine *routine_by_id(int id) {
  for (const Routine &r : kRoutines)
    if (r.id == id) return &r;
  return nullptr;
}

// The routine FUZZ_ROUTINE names, or null when it is not set.
const Routine *forced_routine() {
  static const Routine *const forced = []() -> const Routine * {
    const char *e = std::getenv("FUZZ_ROUTINE");
    if (!e || !*e) return nullptr;
    for (const Routine &r : kRoutines)
      if (std::strcmp(r.name, e) == 0) return &r;
    std::fprintf(stderr, "fuzz_routines: unknown FUZZ_ROUTINE '%s'\n", e);
    std::exit(2);
  }();
  return forced;
}

// Values for the data come from a small generator seeded by the input, so
// that short inputs still give full matrices; the input steers the shape.
struct Rng {
  uint64_t s;
  double uniform() {  // in [0, 1)
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return (double)(s >> 11) * (1.0 / 9007199254740992.0);
  }
  double symmetric() { return 2 * uniform() - 1; }
};

struct Call {
  const Routine *routine = nullptr;
  driver::Input in;
};

double pick(FuzzedDataProvider &in, std::initializer_list<double> values) {
  size_t k = in.ConsumeIntegralInRange<size_t>(0, values.size() - 1);
  return *(values.begin() + k);
}

double scale_of(FuzzedDataProvider &in) {
  return std::pow(10.0, in.ConsumeIntegralInRange<int>(-20, 20));
}

Call decode(const Routine *r, FuzzedDataProvider &in) {
  Call c;
  c.routine = r;
  c.in.n = in.ConsumeIntegralInRange<int>(1, 40);
  c.in.p = in.ConsumeIntegralInRange<int>(1, 8);
  c.in.nlam = in.ConsumeIntegralInRange<int>(1, 20);
  c.in.ppflag = in.ConsumeIntegralInRange<int>(0, 2);
  c.in.scrflag = in.ConsumeIntegralInRange<int>(0, 2);
  c.in.intercept = in.ConsumeBool();
  c.in.user = in.ConsumeBool();
  c.in.message = in.ConsumeBool();
  c.in.dfmax = in.ConsumeIntegralInRange<int>(-1, c.in.p + 1);
  c.in.max_iter = in.ConsumeIntegralInRange<int>(0, 400);
  c.in.eps = pick(in, {1e-7, 0, 1e-12, 1e-4, 1e-2, 0.5});
  c.in.lambda_min = pick(in, {0.01, 0, 1e-4, 0.1, 0.5, 0.9});
  c.in.alpha = pick(in, {1, 0.5, 0.05, 1e-3, 0.999});
  if (r->param == Param::kGamma)  // Huber gamma, tiny to huge
    c.in.param = std::pow(10.0, in.ConsumeIntegralInRange<int>(-8, 8)) *
              (0.5 + in.ConsumeProbability<double>());
  else if (r->param == Param::kTau)  // tau, also near 0 and 1
    c.in.param = pick(in, {0.5, 0.3, 0.95, 0.05, 0.01, 0.99, 1e-6, 1 - 1e-6,
                        0.049, 0.951});

  const int n = c.in.n, p = c.in.p;
  Rng rng{in.ConsumeIntegral<uint64_t>() | 1};
  c.in.x.assign((size_t)n * p, 1.0);
  const bool free0 = c.in.ppflag == 0 && !c.in.intercept && in.ConsumeBool();
  for (int j = free0 ? 0 : 1; j < p; j++) {
    double *col = &c.in.x[(size_t)j * n];
    const double s = scale_of(in), base = in.ConsumeBool() ? 0 : s * rng.symmetric() * 10;
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
      case 0:  // plain noise
        for (int i = 0; i < n; i++) col[i] = base + s * rng.symmetric();
        break;
      case 1:  // constant, dropped by every preparation
        for (int i = 0; i < n; i++) col[i] = base;
        break;
      case 2:  // dummy
        for (int i = 0; i < n; i++) col[i] = rng.uniform() < 0.3 ? s : 0;
        break;
      case 3: {  // multiple of an earlier column
        int k = in.ConsumeIntegralInRange<int>(0, j);
        double f = (k == j) ? 1 : pick(in, {1, -2, 1e3});
        for (int i = 0; i < n; i++)
          col[i] = (k == j) ? base + s * rng.symmetric() : f * c.in.x[(size_t)k * n + i];
        break;
      }
      case 4:  // range near the 1e-6 keep threshold
        for (int i = 0; i < n; i++)
          col[i] = (i % 2) * pick(in, {2e-6, 1e-6, 1.5e-6, 3e-6}) * (rng.uniform() + 0.5);
        break;
      default:  // mostly small, a few huge
        for (int i = 0; i < n; i++)
          col[i] = rng.uniform() < 0.1 ? 1e20 * rng.symmetric() : rng.symmetric();
        break;
    }
  }

  c.in.y.assign(n, 0.0);
  const double ys = scale_of(in);
  std::vector<double> coef(p);
  for (int j = 0; j < p; j++) coef[j] = in.ConsumeBool() ? 0 : rng.symmetric();
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:  // roughly linear in x, rescaled
    case 1: {
      for (int i = 0; i < n; i++) {
        double v = 0;
        double biggest = 1;
        for (int j = 0; j < p; j++) {
          double xv = c.in.x[(size_t)j * n + i];
          biggest = std::fmax(biggest, std::fabs(xv));
        }
        for (int j = 0; j < p; j++) v += coef[j] * c.in.x[(size_t)j * n + i] / biggest;
        c.in.y[i] = ys * (v + 0.1 * rng.symmetric());
      }
      break;
    }
    case 2:  // heavy tails
      for (int i = 0; i < n; i++) {
        double u = rng.uniform();
        c.in.y[i] = ys * (u < 0.1 ? 1e6 * rng.symmetric() : rng.symmetric());
      }
      break;
    default:  // constant response, possibly all zero
      for (int i = 0; i < n; i++) c.in.y[i] = in.ConsumeBool() ? 0 : ys;
      break;
  }

  c.in.pf.resize(p);
  for (int j = 0; j < p; j++) c.in.pf[j] = pick(in, {1, 0, 0.1, 3});

  c.in.lambda.assign(c.in.nlam, 0.0);
  if (c.in.user) {
    double l = std::pow(10.0, in.ConsumeIntegralInRange<int>(-4, 4)) *
               (0.5 + in.ConsumeProbability<double>());
    for (int k = 0; k < c.in.nlam; k++) {
      c.in.lambda[k] = l;
      l *= pick(in, {0.7, 0.05, 0.99, 0.5});
    }
  }
  return c;
}

// An exactly constant column is dropped by the range test (plain, rescale)
// and, when its values are small enough that the rounding of the mean
// stays far below 1e-6, by the deviation test (standardize). Column 0 is
// kept unless the preparation is plain without intercept.
bool always_dropped(const Call &c, int j) {
  if (j == 0 && !(c.in.ppflag == 0 && !c.in.intercept)) return false;
  const double *col = &c.in.x[(size_t)j * c.in.n];
  for (int i = 1; i < c.in.n; i++)
    if (col[i] != col[0]) return false;
  return c.in.ppflag != 1 || std::fabs(col[0]) <= 1e3;
}

driver::Output run(const Call &c, int message) {
  driver::Input input = c.in;
  input.message = message;
  const int n = c.in.n, p = c.in.p, nlam = c.in.nlam;
  r_host::reset();
  const long before = r_host::outstanding();
  const driver::Output o = driver::run(c.routine->call, input);

  auto fail = [&](const char *what, long at) {
    std::fprintf(stderr,
                 "INVARIANT FAILED: %s (index %ld)\n  C_%s n=%d p=%d nlam=%d "
                 "ppflag=%d scrflag=%d intercept=%d user=%d message=%d "
                 "dfmax=%d max_iter=%d alpha=%g eps=%g lambda_min=%g "
                 "param=%.17g\n",
                 what, at, c.routine->name, n, p, nlam, c.in.ppflag, c.in.scrflag,
                 c.in.intercept, c.in.user, message, c.in.dfmax, c.in.max_iter, c.in.alpha,
                 c.in.eps, c.in.lambda_min, c.in.param);
    std::abort();
  };
  if (r_host::outstanding() != before) fail("work memory not freed", r_host::outstanding() - before);
  if (o.inputs_changed) fail("y, pf or a scalar input modified", -1);
  for (int j = 0; j < p; j++)
    if (always_dropped(c, j))
      for (int l = 0; l < nlam; l++)
        if (o.beta[(size_t)l * p + j] != 0) fail("dropped column got a coefficient", j);
  const bool enet = c.routine->enet;
  bool na_seen = false;
  for (int l = 0; l < nlam; l++) {
    if (o.iter[l] == INT_MIN) {
      if (!enet) fail("NA in iter of a ridge path", l);
      na_seen = true;
      continue;
    }
    if (na_seen) fail("iter not NA after a saturated lambda", l);
    if (o.iter[l] < 0 || o.iter[l] > c.in.max_iter) fail("iter out of [0, max_iter]", l);
  }
  if (enet && o.saturated != (na_seen ? 1 : 0)) fail("saturated flag disagrees with NA marks", o.saturated);
  if (enet && (o.n_violations < 0 || (c.in.scrflag == 0 && o.n_violations != 0)))
    fail("n_violations", o.n_violations);
  // Sweeps that run away fall back to damped steps, also on a plain design
  // whose columns mix tiny and large entries.
  for (size_t k = 0; k < o.beta.size(); k++)
    if (!std::isfinite(o.beta[k])) fail("beta not finite", (long)k);
  for (size_t k = 0; k < o.x.size(); k++)
    if (!std::isfinite(o.x[k])) fail("prepared x not finite", (long)k);
  for (int l = 0; l < nlam; l++) {
    if (!std::isfinite(o.lambda[l])) fail("lambda not finite", l);
    if (c.in.user && o.lambda[l] != c.in.lambda[l]) fail("supplied lambda modified", l);
    if (!c.in.user && (o.lambda[l] < 0 || (l > 0 && o.lambda[l] > o.lambda[l - 1])))
      fail("computed lambda negative or increasing", l);
  }
  if (!message && !o.console.empty()) fail("printed with message = 0", -1);
  return o;
}

void dump_vector(const char *name, const double *v, size_t len) {
  std::printf("%s <- c(", name);
  for (size_t k = 0; k < len; k++) std::printf("%s%a", k ? ", " : "", v[k]);
  std::printf(")\n");
}

// The call as R code, every double exact (hex).
void dump_r(const Call &c) {
  const bool enet = c.routine->enet;
  const Param param = c.routine->param;
  dump_vector("x", c.in.x.data(), c.in.x.size());
  std::printf("x <- matrix(x, %d, %d)\n", c.in.n, c.in.p);
  dump_vector("y", c.in.y.data(), c.in.y.size());
  dump_vector("pf", c.in.pf.data(), c.in.pf.size());
  dump_vector("lambda", c.in.lambda.data(), c.in.lambda.size());
  std::printf("out <- Corvane:::native_call(\"%s\", lambda = lambda,\n",
              c.routine->name);
  std::printf("  x = x, y = y, pf = pf,");
  if (param == Param::kGamma) std::printf(" gamma = %a,", c.in.param);
  if (param == Param::kTau) std::printf(" tau = %a,", c.in.param);
  if (enet) std::printf(" alpha = %a,", c.in.alpha);
  std::printf("\n  eps = %a, lambda_min = %a, nlam = %dL, n = %dL, p = %dL, ppflag = %dL,\n",
              c.in.eps, c.in.lambda_min, c.in.nlam, c.in.n, c.in.p, c.in.ppflag);
  if (enet) std::printf("  scrflag = %dL,", c.in.scrflag);
  std::printf(" intercept = %dL,", c.in.intercept);
  if (enet) std::printf(" dfmax = %dL,", c.in.dfmax);
  std::printf(" max_iter = %dL, user = %dL, message = %dL)\n", c.in.max_iter, c.in.user,
              c.in.message);
  std::fflush(stdout);
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  forced_routine();  // an unknown name stops here, before any input
  const char *list = std::getenv("FUZZ_LIST");
  if (list && *list == '1') {
    for (const Routine &r : kRoutines) std::printf("%s %d\n", r.name, r.id);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const Routine *routine = forced_routine();
  if (!routine) routine = routine_by_id(data[0]);
  if (!routine) {
    std::fprintf(stderr, "fuzz_routines: unknown routine id %d\n", data[0]);
    return -1;  // not added to the corpus
  }
  FuzzedDataProvider in(data + 1, size - 1);
  const Call c = decode(routine, in);
  static const bool dump = std::getenv("FUZZ_DUMP") && *std::getenv("FUZZ_DUMP") == '1';
  if (dump) dump_r(c);
  const driver::Output a = run(c, c.in.message);
  const driver::Output b = run(c, !c.in.message);
  if (!same_bits(a.beta, b.beta) || !same_bits(a.x, b.x) ||
      !same_bits(a.lambda, b.lambda) || a.iter != b.iter ||
      a.saturated != b.saturated ||
      a.n_violations != b.n_violations) {
    std::fprintf(stderr, "INVARIANT FAILED: the message flag changed the results of %s\n",
                 c.routine->name);
    std::abort();
  }
  return 0;
}
