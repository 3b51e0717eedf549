// Runs a fixed set of seeded cases through the six routines and prints every
// output exactly (doubles as %a), so that builds at different optimisation
// levels can be compared byte for byte.
#include <cstdio>
#include <string>
#include <vector>

#include "driver.h"
#include "host/r_host.h"

namespace {

using driver::Input;
using driver::Routine;

// Escapes newlines, quotes and backslashes, so the captured text stays on one output line and its
// closing quote can't be mistaken.
void print_console(const std::string &s) {
  std::printf("console \"");
  for (char c : s) {
    if (c == '\n')
      std::printf("\\n");
    else if (c == '"' || c == '\\')
      std::printf("\\%c", c);
    else
      std::putchar(c);
  }
  std::printf("\"\n");
}

// The reset gives each case an empty console, zero counters and no simulated interrupt. It leaves
// the live block count alone, so a block leaked by one case also shows in the outstanding figure
// of the later ones.
void dump(const char *label, Routine r, const Input &in) {
  r_host::reset();
  driver::Output out = driver::run(r, in);
  std::printf("== %s %s\n", driver::name(r), label);
  std::printf("beta");
  for (double b : out.beta) std::printf(" %a", b);
  std::printf("\nlambda");
  for (double l : out.lambda) std::printf(" %a", l);
  std::printf("\nx");
  for (double v : out.x) std::printf(" %a", v);
  std::printf("\niter");
  for (int it : out.iter) std::printf(" %d", it);
  std::printf("\nsaturated %d n_violations %d outstanding %ld\n",
              out.saturated, out.n_violations, r_host::outstanding());
  print_console(out.console);
}

// Variant 4 picks index 1: tau 0.1 for the quantile routines, gamma 1.0 for the others. The
// squared routines get a gamma too, but run does not pass it to them.
double param_for(Routine r, int variant) {
  static const double gammas[] = {0.3, 1.0, 2.5};
  static const double taus[] = {0.5, 0.1, 0.97};
  if (r == Routine::kQuantile || r == Routine::kQuantileL2)
    return taus[variant % 3];
  return gammas[variant % 3];
}

}  // namespace

int main() {
  static const double alphas[] = {1.0, 0.5, 0.05};
  // Counts the cases that run, not the loop passes, and drives the seed and most settings below.
  // Each non-ridge routine has 3 * 3 * 2 = 18 cases and each ridge one 3 * 2 = 6, 72 in all;
  // adding or reordering a case shifts the settings of those after it.
  int variant = 0;
  for (Routine r : driver::kAllRoutines) {
    const bool ridge = driver::is_ridge(r);
    for (int ppflag : {0, 1, 2})
      for (int scrflag : {0, 1, 2})
        for (int user : {0, 1}) {
          if (ridge && scrflag) continue;
          variant++;
          Input in = driver::make_problem(100 + variant, 25 + variant % 7,
                                          7, 6);
          // A constant column and an extra unpenalized one, now and then.
          if (variant % 2)
            for (int i = 0; i < in.n; i++) in.x[i + 5 * in.n] = -2.0;
          if (variant % 3 == 0) in.pf[3] = 0;
          if (variant % 4 == 1) in.pf[6] = 2.5;
          in.param = param_for(r, variant);
          in.alpha = alphas[variant % 3];
          in.eps = variant % 2 ? 1e-8 : 1e-5;
          in.lambda_min = variant % 5 == 0 ? 0 : 0.02;
          in.ppflag = ppflag;
          in.scrflag = scrflag;
          in.intercept = variant % 4 != 3;
          in.dfmax = variant % 6 == 0 ? 3 : 100;
          in.max_iter = variant % 7 == 0 ? 4 : 500;
          in.user = user;
          // One value for each of the 6 lambdas. With user 0 they are ignored and the lambda
          // buffer starts at run's fill.
          in.lambda = {0.9, 0.4, 0.2, 0.08, 0.03, 0.01};
          in.message = 1;
          char label[96];
          std::snprintf(label, sizeof label,
                        "ppflag %d scrflag %d user %d variant %d", ppflag,
                        scrflag, user, variant);
          dump(label, r, in);
        }
  }
  return 0;
}
