// Coordinate passes of each loss against the floor that the summation order
// sets: a strict index-order dot product of the same length. Timed per row.
//
// A "step" is one coordinate computation: the gradient (and curvature) pass,
// then the applied update of the residuals, as two passes. A "fused step" is
// the same work as the sweeps run it: the applied update in one pass with
// the next gradient. "gradients" is a gradient pass that also sums the next
// column of the sweep, and a "fused step ahead" an applied update that sums
// its own column and the next one: the passes after which a step that moves
// nothing hands the next column its gradient. The sign of the applied change
// alternates so that the residuals stay where they started. "scores8" is
// the KKT pass's batch of eight columns' scores, per row and column.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "loss/huber_loss.h"
#include "loss/quantile_loss.h"
#include "loss/squared_loss.h"

namespace {

using corvane::Problem;

// Three columns (intercept and two Gaussian columns), plainly prepared, a
// heavy-tailed response: the data one coordinate pass of a sweep sees.
struct Fixture {
  std::vector<double> x, y, pf;
  Problem s;
  corvane::WorkBlock block;
  explicit Fixture(int n) : x(3L * n), y(n), pf{0.0, 1.0, 1.0} {
    std::mt19937_64 gen(42);
    std::normal_distribution<double> z;
    std::student_t_distribution<double> t(2);
    for (int i = 0; i < n; i++) {
      x[i] = 1;
      x[n + i] = z(gen);
      x[2 * n + i] = z(gen);
      y[i] = 0.5 * x[n + i] + t(gen);
    }
    s = corvane::make_problem(x.data(), y.data(), pf.data(), n, 3, 0, 1000, 0);
    block.lay_out([&](corvane::WorkBlock &b) { corvane::carve(b, s); });
    corvane::prepare(s, 1);
  }
};

// The floor: one dependent chain of adds in index order.
__attribute__((noinline)) double strict_dot(const double *a, const double *b,
                                            int n) {
  double sum = 0;
  for (int i = 0; i < n; i++) sum += a[i] * b[i];
  return sum;
}

// Seconds per row (shown as e.g. "1.2n", nanoseconds).
void set_rows(benchmark::State &state, int n) {
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["per_row"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                  benchmark::Counter::kInvert);
}

void BM_floor_dot(benchmark::State &state) {
  const int n = state.range(0);
  Fixture f(n);
  for (auto _ : state) {
    double d = strict_dot(f.x.data() + n, f.y.data(), n);
    benchmark::DoNotOptimize(d);
  }
  set_rows(state, n);
}

// The update as a pass of its own (the loss's state beyond r does not
// change the timing of the next gradient pass).
__attribute__((noinline)) void shift(double *__restrict__ r,
                                     const double *__restrict__ xj,
                                     double diff, int n) {
  for (int i = 0; i < n; i++) r[i] = r[i] - xj[i] * diff;
}

// The scores of a KKT pass: eight columns' products with one vector in a
// pass (crossprods), timed per row and column.
void BM_scores8(benchmark::State &state) {
  const int n = state.range(0), m = 8;
  std::vector<double> x((long)n * m), v(n), out(m);
  std::mt19937_64 gen(7);
  std::normal_distribution<double> z;
  for (double &a : x) a = z(gen);
  for (double &a : v) a = z(gen);
  int cols[m];
  for (int k = 0; k < m; k++) cols[k] = k;
  for (auto _ : state) {
    corvane::crossprods(x.data(), v.data(), n, cols, m, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_rows(state, n * m);
}

template <class Loss>
void run_steps(benchmark::State &state, Loss &loss, Fixture &f, int n,
               bool apply) {
  double sign = 1;
  for (auto _ : state) {
    double g, c;
    loss.gradient(1, g, c);
    benchmark::DoNotOptimize(g);
    benchmark::DoNotOptimize(c);
    if (apply) {
      shift(f.s.r, f.s.x + n, sign * 1e-3, n);
      sign = -sign;
    }
    benchmark::ClobberMemory();
  }
  set_rows(state, n);
}

template <class Loss>
void run_fused(benchmark::State &state, Loss &loss, int n) {
  double sign = 1, g, c;
  for (auto _ : state) {
    loss.apply_gradient(1, sign * 1e-3, 1, g, c);
    sign = -sign;
    benchmark::DoNotOptimize(g);
    benchmark::DoNotOptimize(c);
    benchmark::ClobberMemory();
  }
  set_rows(state, n);
}

// Libraries from before the passes that sum two columns lack these.
template <class Loss, class = void>
struct has_two : std::false_type {};
template <class Loss>
struct has_two<Loss, std::void_t<typename Loss::Sums>> : std::true_type {};

template <class Loss>
void run_two(benchmark::State &state, Loss &loss, int n, bool apply) {
  if constexpr (has_two<Loss>::value) {
    double sign = 1, g, c;
    typename Loss::Sums sums;
    for (auto _ : state) {
      if (apply) {
        loss.apply_gradients(1, sign * 1e-3, g, c, 2, sums);
        sign = -sign;
      } else {
        loss.gradients(1, g, c, 2, sums);
      }
      benchmark::DoNotOptimize(g);
      benchmark::DoNotOptimize(c);
      benchmark::DoNotOptimize(sums);
      benchmark::ClobberMemory();
    }
    set_rows(state, n);
  } else {
    state.SkipWithError("this library has no pass over two columns");
  }
}

enum { kGradient, kStep, kFused, kGradients, kFusedAhead };

template <class Loss>
void BM_loss(benchmark::State &state, typename Loss::Param param, int mode) {
  const int n = state.range(0);
  Fixture f(n);
  Loss loss(f.s, param);
  corvane::WorkBlock block;
  block.lay_out([&](corvane::WorkBlock &b) { loss.carve(b); });
  f.s.thresh = loss.null_loss();
  loss.start_derivatives();
  if (mode == kFused)
    run_fused(state, loss, n);
  else if (mode == kGradients || mode == kFusedAhead)
    run_two(state, loss, n, mode == kFusedAhead);
  else
    run_steps(state, loss, f, n, mode == kStep);
}

void BM_squared_gradient(benchmark::State &s) {
  BM_loss<corvane::SquaredLoss>(s, {}, kGradient);
}
void BM_squared_step(benchmark::State &s) {
  BM_loss<corvane::SquaredLoss>(s, {}, kStep);
}
void BM_squared_fused_step(benchmark::State &s) {
  BM_loss<corvane::SquaredLoss>(s, {}, kFused);
}
void BM_squared_gradients(benchmark::State &s) {
  BM_loss<corvane::SquaredLoss>(s, {}, kGradients);
}
void BM_squared_fused_step_ahead(benchmark::State &s) {
  BM_loss<corvane::SquaredLoss>(s, {}, kFusedAhead);
}
// gamma 1: most residuals of t(2) noise lie in the quadratic zone.
void BM_huber_gradient(benchmark::State &s) {
  BM_loss<corvane::HuberLoss>(s, 1.0, kGradient);
}
void BM_huber_step(benchmark::State &s) {
  BM_loss<corvane::HuberLoss>(s, 1.0, kStep);
}
void BM_huber_fused_step(benchmark::State &s) {
  BM_loss<corvane::HuberLoss>(s, 1.0, kFused);
}
void BM_huber_gradients(benchmark::State &s) {
  BM_loss<corvane::HuberLoss>(s, 1.0, kGradients);
}
void BM_huber_fused_step_ahead(benchmark::State &s) {
  BM_loss<corvane::HuberLoss>(s, 1.0, kFusedAhead);
}
// gamma 0.01: under 5% of residuals in the quadratic zone, so every pass
// also takes the curvature fallback.
void BM_huber_fused_step_fallback(benchmark::State &s) {
  BM_loss<corvane::HuberLoss>(s, 0.01, kFused);
}
void BM_quantile_gradient(benchmark::State &s) {
  BM_loss<corvane::QuantileLoss>(s, 0.5, kGradient);
}
void BM_quantile_step(benchmark::State &s) {
  BM_loss<corvane::QuantileLoss>(s, 0.5, kStep);
}
void BM_quantile_fused_step(benchmark::State &s) {
  BM_loss<corvane::QuantileLoss>(s, 0.5, kFused);
}
void BM_quantile_gradients(benchmark::State &s) {
  BM_loss<corvane::QuantileLoss>(s, 0.5, kGradients);
}
void BM_quantile_fused_step_ahead(benchmark::State &s) {
  BM_loss<corvane::QuantileLoss>(s, 0.5, kFusedAhead);
}

}  // namespace

#define ROWS Arg(1000)->Arg(10000)->Arg(100000)
BENCHMARK(BM_floor_dot)->ROWS;
BENCHMARK(BM_scores8)->ROWS;
BENCHMARK(BM_squared_gradient)->ROWS;
BENCHMARK(BM_squared_step)->ROWS;
BENCHMARK(BM_squared_fused_step)->ROWS;
BENCHMARK(BM_squared_gradients)->ROWS;
BENCHMARK(BM_squared_fused_step_ahead)->ROWS;
BENCHMARK(BM_huber_gradient)->ROWS;
BENCHMARK(BM_huber_step)->ROWS;
BENCHMARK(BM_huber_fused_step)->ROWS;
BENCHMARK(BM_huber_fused_step_fallback)->ROWS;
BENCHMARK(BM_huber_gradients)->ROWS;
BENCHMARK(BM_huber_fused_step_ahead)->ROWS;
BENCHMARK(BM_quantile_gradient)->ROWS;
BENCHMARK(BM_quantile_step)->ROWS;
BENCHMARK(BM_quantile_fused_step)->ROWS;
BENCHMARK(BM_quantile_gradients)->ROWS;
BENCHMARK(BM_quantile_fused_step_ahead)->ROWS;

BENCHMARK_MAIN();
