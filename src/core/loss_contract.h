// What a loss provides to the two path engines, written once and checked
// when an engine is instantiated: a loss that misses a hook fails to
// compile with the hook's name, instead of deep inside a template.
//
// Both engines (enet/engine.h, ridge/ridge.h):
//   Param                       the loss parameter (gamma, tau, or empty)
//   Loss(Problem &, Param)      the loss on the path's working state
//   carve(block)                takes the loss's arrays from the call's
//                               WorkBlock (host.h)
//   null_loss()                 sets r = y, returns the loss of the zero fit,
//                               summed over the rows (thresh = eps * it)
//   announce_threshold()        the threshold message
//   start_derivatives()         what the loss keeps in step with r, from r
//   bound(), denom()            lambda_max comes from bound() / denom()
//   follow_gamma()              start of a lambda: the smoothing follows r
//   skip_column0(mode)          column 0 left out of the sweeps in this mode
//   gradient(j, g, c)           gradient and curvature of column j
//   apply_gradient(j, diff, k, g, c)
//                               r -= x_j * diff (and the loss's own state),
//                               fused with gradient(k, g, c)
//   Sums                        what a pass sums for a column's gradient
//   gradients(j, g, c, k, sums), apply_gradients(j, diff, g, c, k, sums)
//                               gradient(j, g, c) and apply_gradient(j, diff,
//                               j, g, c) that also take column k's sums in
//                               the same pass
//   gradient_from(k, sums, g, c)
//                               k's gradient from them, r not having moved
//   change_factor               scale of the change measure
//                               n (c + lam2) diff^2 that is compared with
//                               thresh
//   overshoots                  whether its Newton steps can raise the
//                               objective (then the sweeps are guarded)
// and, when it overshoots, what the guard needs (guard.h):
//   value()                     n times the loss term of the objective, at r
//   refresh()                   start_derivatives' state again from r
//   damp(on)                    damped steps that cannot raise the objective
// The elastic-net engine also:
//   unpenalized_fit(beta0, iter0, poll, guard)
//                               the fit of the unpenalized columns, watched
//                               by the engine's guard (GuardFor, steps.h)
//   score_source()              v of the scores x_j . v / denom()
//   strong_cap                  cap of the strong rule's multiplier
//   violations_message          the closing message under screening
//   announce_sequence(iter0), announce_lambda(l)
//                               the messages of a path
// The ridge engine also:
//   announce_ridge_lambda(l, iter)
//                               the message after each lambda
#ifndef CORVANE_LOSS_CONTRACT_H
#define CORVANE_LOSS_CONTRACT_H

#include <type_traits>
#include <utility>

#include "problem.h"
#include "steps.h"

namespace corvane {
namespace contract {

template <class T>
T as(T);  // a use of as<T>(e) is well-formed when e converts to T

template <class L>
L &loss();
double &out();

template <class L, template <class> class Hook, class = void>
struct has : std::false_type {};
template <class L, template <class> class Hook>
struct has<L, Hook, std::void_t<Hook<L>>> : std::true_type {};

template <class L>
using Construct =
    decltype(L(std::declval<Problem &>(), std::declval<typename L::Param>()));
template <class L>
using Carve = decltype(loss<L>().carve(std::declval<WorkBlock &>()));
template <class L>
using NullLoss = decltype(as<double>(loss<L>().null_loss()));
template <class L>
using AnnounceThreshold = decltype(loss<L>().announce_threshold());
template <class L>
using StartDerivatives = decltype(loss<L>().start_derivatives());
template <class L>
using Bound = decltype(as<double>(loss<L>().bound()));
template <class L>
using Denom = decltype(as<double>(loss<L>().denom()));
template <class L>
using FollowGamma = decltype(loss<L>().follow_gamma());
template <class L>
using SkipColumn0 = decltype(as<bool>(loss<L>().skip_column0(0)));
template <class L>
using Gradient = decltype(loss<L>().gradient(0, out(), out()));
template <class L>
using ApplyGradient =
    decltype(loss<L>().apply_gradient(0, 0.0, 0, out(), out()));
template <class L>
using Gradients = decltype(loss<L>().gradients(
    0, out(), out(), 0, std::declval<typename L::Sums &>()));
template <class L>
using ApplyGradients = decltype(loss<L>().apply_gradients(
    0, 0.0, out(), out(), 0, std::declval<typename L::Sums &>()));
template <class L>
using GradientFrom = decltype(loss<L>().gradient_from(
    0, std::declval<const typename L::Sums &>(), out(), out()));
template <class L>
using ChangeFactor = decltype(as<double>(L::change_factor));
template <class L>
using Overshoots = decltype(as<bool>(L::overshoots));
template <class L>
using Value = decltype(as<double>(loss<L>().value()));
template <class L>
using Refresh = decltype(loss<L>().refresh());
template <class L>
using Damp = decltype(loss<L>().damp(true));
template <class L>
using UnpenalizedFit = decltype(loss<L>().unpenalized_fit(
    std::declval<double *>(), std::declval<int *>(),
    std::declval<InterruptPoll *>(), std::declval<GuardFor<L> &>()));
template <class L>
using ScoreSource = decltype(as<double *>(loss<L>().score_source()));
template <class L>
using StrongCap = decltype(as<double>(L::strong_cap));
template <class L>
using ViolationsMessage = decltype(as<const char *>(L::violations_message));
template <class L>
using AnnounceSequence = decltype(loss<L>().announce_sequence(0));
template <class L>
using AnnounceLambda = decltype(loss<L>().announce_lambda(0));
template <class L>
using AnnounceRidgeLambda = decltype(loss<L>().announce_ridge_lambda(0, 0));

template <class L>
constexpr bool check_shared() {
  static_assert(has<L, Construct>::value,
                "a loss needs Param and Loss(Problem &, Param)");
  static_assert(has<L, Carve>::value, "a loss needs carve(WorkBlock &)");
  static_assert(has<L, NullLoss>::value, "a loss needs double null_loss()");
  static_assert(has<L, AnnounceThreshold>::value,
                "a loss needs announce_threshold()");
  static_assert(has<L, StartDerivatives>::value,
                "a loss needs start_derivatives()");
  static_assert(has<L, Bound>::value, "a loss needs double bound()");
  static_assert(has<L, Denom>::value, "a loss needs double denom()");
  static_assert(has<L, FollowGamma>::value, "a loss needs follow_gamma()");
  static_assert(has<L, SkipColumn0>::value,
                "a loss needs bool skip_column0(int mode)");
  static_assert(has<L, Gradient>::value, "a loss needs gradient(j, g, c)");
  static_assert(has<L, ApplyGradient>::value,
                "a loss needs apply_gradient(j, diff, k, g, c)");
  static_assert(has<L, Gradients>::value,
                "a loss needs Sums and gradients(j, g, c, k, sums)");
  static_assert(
      has<L, ApplyGradients>::value,
      "a loss needs Sums and apply_gradients(j, diff, g, c, k, sums)");
  static_assert(has<L, GradientFrom>::value,
                "a loss needs gradient_from(k, sums, g, c)");
  static_assert(has<L, ChangeFactor>::value,
                "a loss needs static constexpr double change_factor");
  static_assert(has<L, Overshoots>::value,
                "a loss needs static constexpr bool overshoots");
  if constexpr (has<L, Overshoots>::value) {
    if constexpr (L::overshoots) {
      static_assert(has<L, Value>::value,
                    "a loss that overshoots needs double value()");
      static_assert(has<L, Refresh>::value,
                    "a loss that overshoots needs refresh()");
      static_assert(has<L, Damp>::value,
                    "a loss that overshoots needs damp(bool)");
    }
  }
  return true;
}

}  // namespace contract

// True for a loss the elastic-net engine can run; otherwise compilation
// stops at the first hook it misses.
template <class L>
constexpr bool enet_loss() {
  using namespace contract;
  static_assert(check_shared<L>());
  static_assert(
      has<L, UnpenalizedFit>::value,
      "an elastic-net loss needs unpenalized_fit(beta0, iter0, poll, guard)");
  static_assert(has<L, ScoreSource>::value,
                "an elastic-net loss needs double *score_source()");
  static_assert(has<L, StrongCap>::value,
                "an elastic-net loss needs static constexpr double strong_cap");
  static_assert(has<L, ViolationsMessage>::value,
                "an elastic-net loss needs violations_message");
  static_assert(has<L, AnnounceSequence>::value,
                "an elastic-net loss needs announce_sequence(iter0)");
  static_assert(has<L, AnnounceLambda>::value,
                "an elastic-net loss needs announce_lambda(l)");
  return true;
}

// The same for the ridge engine.
template <class L>
constexpr bool ridge_loss() {
  using namespace contract;
  static_assert(check_shared<L>());
  static_assert(has<L, AnnounceRidgeLambda>::value,
                "a ridge loss needs announce_ridge_lambda(l, iter)");
  return true;
}

}  // namespace corvane

#endif
