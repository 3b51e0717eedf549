// The loss contract's check: the three losses pass it for both engines, and
// a loss that misses a hook is seen to miss it (a check that always passes
// would let a broken loss fail deep inside an engine instead).
#include <gtest/gtest.h>

#include "core/loss_contract.h"
#include "loss/huber_loss.h"
#include "loss/quantile_loss.h"
#include "loss/squared_loss.h"

namespace {

using namespace corvane;
using contract::has;

static_assert(enet_loss<SquaredLoss>() && ridge_loss<SquaredLoss>());
static_assert(enet_loss<HuberLoss>() && ridge_loss<HuberLoss>());
static_assert(enet_loss<QuantileLoss>() && ridge_loss<QuantileLoss>());

// The squared loss without its fused update, and with a curvature hook
// of the wrong shape.
struct NoFusedUpdate : SquaredLoss {
  using SquaredLoss::SquaredLoss;
  void apply_gradient() = delete;
  void gradient(int j, double &g) const;
};

TEST(LossContract, MissingHooksAreSeen) {
  EXPECT_TRUE((has<SquaredLoss, contract::ApplyGradient>::value));
  EXPECT_FALSE((has<NoFusedUpdate, contract::ApplyGradient>::value));
  EXPECT_FALSE((has<NoFusedUpdate, contract::Gradient>::value));
  EXPECT_TRUE((has<NoFusedUpdate, contract::ApplyGradients>::value));
}

}  // namespace
