# The quantile loss's smoothing band: its floor, in the units of y.
#
# The quantile routines smooth the check loss in a band around zero whose
# half-width follows the residuals along the path (the rank-th smallest
# absolute residual, a tenth of them for central tau), down to a floor.
# Near the unpenalized end, wherever the fit can interpolate that many
# observations, the band sits at its floor: the floor is then the
# bandwidth of a convolution-smoothed quantile regression (uniform kernel),
# and it sets both the cost (a band far narrower than the residuals leaves
# the Newton steps almost no curvature) and the bias. The routine's floor
# is a constant of the unit problem, so the R layer chooses it in the units
# of y through the unit of y (see unit_problem()).
#
# The smoothed loss lies above the check loss by at most a quarter of the
# band, only for the residuals inside it. At the unpenalized end those are
# the p + 1 observations the exact fit interpolates and the few near them,
# so below p = n the fit's check loss exceeds the exact solution's by about
# 0.09 * ((p + 1) / n) * band / rho (measured on small classic data sets
# and at 1000 x 500), rho being the exact fit's mean check loss. The
# default floor is
#   band = rho * min(0.2, k * n / (p + 1))        (p < n)
#   band = rho * 0.2                              (p >= n)
# with k = 0.05, which keeps that cost below about 0.5% below p = n, and
# k = 0.035 (about 0.35%) where sweeps are cheap (cheap_sweeps(), as for
# the tighter eps): on small collinear designs coordinate descent also
# stops short (below), which adds to the smoothing's cost, and there the
# narrower band takes part of the smoothing's share off at about 1.4 times
# the sweeps (longley at tau = 0.5: 0.97% above rq's check loss at the
# path's end against 1.01%; at tau = 0.1 one lambda then takes 1.4 million
# sweeps). At p >= n the exact
# fit interpolates every observation (its check loss is 0, and the cost has
# no meaning): the band serves the estimate alone, and a fifth of rho,
# about a twelfth of the residuals' standard deviation under normal
# errors, is still well inside the range where smoothing costs no
# efficiency (it estimated best among 0.05 to 0.4 at 200 x 300 and
# 300 x 1000). rho comes from a pilot: the mean check loss, at tau, of the
# residuals of a short squared-loss path, shifted to their own
# tau-quantile. The pilot runs to its least penalized lambda below
# p = n / 2, where that fit is about the least-squares one; beyond, a fit
# that near interpolation would lend rho its own overfit, and the pilot
# stops at n / 4 nonzero coefficients. The least-squares residuals do not
# follow the p + 1 observations the exact fit interpolates, and their
# check loss is about n / (n - p - 1) times the exact fit's (1.47-1.79 on
# mtcars and longley at tau 0.1 and 0.9, 1.1-1.2 at 0.5): below p = n / 2
# rho is taken times (n - p - 1) / n, which keeps the cost above as
# stated (it was 0.7-0.9% on those two). Beyond, the pilot's n / 4
# coefficients overfit less (rho 1.44 times the exact fit's at 1000 x 500,
# against n / (n - p - 1) = 2) and rho is taken as it is. On a collinear
# design the fit also stops short by what the routine's step rule leaves
# (steps of band / 1000 per standard deviation of a column): on longley at
# tau 0.5 about 0.7% above the smoothed fit's check loss. The stall is the
# step rule's: the weighted curvature of the 7 observations the fit
# interpolates has a condition number near 2e5, and the stalled steps are
# 0.95-1.1e-6. A narrower band lowers the smoothing's share, not the
# stall's (0.85% in all at a tenth of the band). Columns standardized in R
# to a smaller spread make the steps finer, but whether a path gets out of
# such a stall depends on its history: at half the spread one path of
# longley at tau 0.5 ended 0.3% above the exact fit, and one at tau 0.9
# stayed 8% above where the routine's own standardization got out at
# lambda = 1e-4. rho is a mean, which heavy tails
# inflate (Cauchy errors put it at twice the MAD): the band is held to
# 0.12 times the MAD of the pilot's residuals, the value of 0.2 * rho at
# tau = 0.5 under normal errors, beyond which it would smooth more than the
# routine's own band (the tenth smallest absolute residual) does.
# Where the fit cannot interpolate a fifth of the band's rank, the band
# stays near the rank-th smallest residual at every lambda, well above such
# a floor: no pilot is run, and the floor is the routine's own on y divided
# by its spread (the unit of the Huber loss).
# Where the path's time goes at p / n = 0.5 (1000 x 500, band 0.1 rho): the
# sweeps of the last half of the path, at the floor. Twice the band cut that
# time by a third, at 1.2% above the exact fit's check loss instead of 0.7%
# and no better estimate; the quantile loss's tolerance of 1e-6 (losses.R)
# cut it by two thirds at the same estimate, so the band stays.
default_band <- function(s) {
  if (s$p + 1 < quantile_rank(s$n, s$param) / 5) {
    spread <- robust_spread(s$y)
    return(if (spread > 0) quantile_floor(s$param) * spread else 1)
  }
  r <- tryCatch(pilot_residuals(s), error = function(e) NULL)
  band <- if (!is.null(r)) pilot_band(r, s, fitted = TRUE)
  if (is.null(band) || !is.finite(band) || band <= 0) band <- pilot_band(s$y, s, fitted = FALSE)
  if (!is.finite(band) || band <= 0) return(1)
  # clear of the least band accepted, which the folds of a cross-validation
  # (keeping this band) check against their own spread of y
  max(band, 2 * band_least * robust_spread(s$y))
}

pilot_band <- function(r, s, fitted) {
  rho <- check_loss_at_quantile(r, s$param)
  if (fitted && 2 * s$p < s$n) rho <- rho * exact_share(s$n, s$p)
  spread <- fixed_mad(r)
  if (spread <= 0) spread <- Inf
  min(rho * band_share(s$n, s$p), 0.12 * spread)
}

exact_share <- function(n, p) (n - p - 1) / n

band_share <- function(n, p) {
  if (p >= n) return(0.2)
  min(0.2, (if (cheap_sweeps(n, p)) 0.035 else 0.05) * n / (p + 1))
}

# The residuals of the pilot fit.
pilot_residuals <- function(s) {
  x <- s$x
  y <- s$y
  a <- corvane_arguments(list(loss = "squared", alpha = if (s$alpha > 0) s$alpha else 1,
                              penalty.factor = s$penalty.factor, preprocess = s$preprocess,
                              intercept = s$intercept, nlambda = 10, eps = 1e-6,
                              dfmax = if (2 * s$p < s$n) s$p else max(1L, s$n %/% 4L)))
  fit <- suppressWarnings(fit_path(fit_settings(x, y, a, s$columns), NULL))
  # the band feeds the routine: residuals without the BLAS
  y - fixed_fitted(x, fit$beta[, length(fit$lambda)])
}

# The mean check loss of r about its lower tau-quantile, the best constant.
check_loss_at_quantile <- function(r, tau) {
  e <- r - quantile(r, tau, type = 1L, names = FALSE)
  fixed_mean(e * (tau - (e < 0)))
}

check_band <- function(band, y) {
  check_width(band, "band", band_least, y,
              paste0("below that the smoothed check loss leaves the Newton steps no curvature ",
                     "and the fit does not converge"))
}

# Ten times below the floor the routines' own scale would give.
band_least <- 1e-4
