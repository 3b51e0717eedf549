# The oracles the routine tests check results against: plain R written from
# the objectives, independent of the native code and of the package's own
# R copies of its rules.

# First derivative of a loss's per-row term at residual r: squared r,
# Huber r / gamma clipped to [-1, 1], smoothed quantile the same plus
# c_tau = 2 tau - 1. |r| = gamma belongs to the smooth side.
oracle_psi <- function(loss, r, gamma = NULL, tau = NULL) {
  switch(loss,
    squared = r,
    huber = ifelse(abs(r) > gamma, sign(r), r / gamma),
    quantile = ifelse(abs(r) > gamma, sign(r), r / gamma) + (2 * tau - 1)
  )
}

# A loss's per-row term at residual r (the unsmoothed check loss for the
# quantile loss).
oracle_loss <- function(loss, r, gamma = NULL, tau = NULL) {
  switch(loss,
    squared = r^2 / 2,
    huber = ifelse(abs(r) > gamma, abs(r) - gamma / 2, r^2 / (2 * gamma)),
    quantile = r * (tau - (r < 0))
  )
}

# Rank of the order statistic of |r| that sets the quantile band's
# half-width gamma, and the floor gamma never goes below.
oracle_band <- function(tau, n) {
  if (tau >= 0.05 && tau <= 0.95) list(rank = n %/% 10 + 1, floor = 0.001)
  else list(rank = n %/% 100 + 1, floor = 1e-4)
}

# The loss part of the gradient, x_j . psi(r) / (d n) for every column of
# the prepared design xp: the objectives average over n rows, the quantile
# one (twice the check loss) over 2n.
oracle_scores <- function(loss, xp, r, gamma = NULL, tau = NULL) {
  d <- if (loss == "quantile") 2 else 1
  drop(crossprod(xp, oracle_psi(loss, r, gamma, tau))) / (d * nrow(xp))
}

# Per-column violation of the optimality conditions of
#   loss + lambda sum pf_j (alpha |b_j| + (1 - alpha) b_j^2 / 2)
# at coefficients b of the prepared design xp; alpha = 0 is the ridge
# objective. An unpenalized column must have zero gradient.
oracle_kkt <- function(loss, xp, y, b, lambda, pf, alpha, gamma = NULL,
                       tau = NULL) {
  g <- oracle_scores(loss, xp, y - drop(xp %*% b), gamma, tau)
  pen <- lambda * pf
  ifelse(pf == 0, abs(g),
    ifelse(b != 0, abs(g - pen * (alpha * sign(b) + (1 - alpha) * b)),
           pmax(abs(g) - pen * alpha, 0)))
}
