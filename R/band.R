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
# the k observations the fit interpolates and the few near them, so the
# fit's check loss exceeds the exact solution's by about
# 0.09 * (k / n) * band / rho (measured on small classic data sets), rho
# being the exact fit's mean check loss. The default floor is
#   band = rho * min(0.2, 0.05 * n / k),   k = min(p, n / 2) + 1,
# which keeps that cost below about 0.5% (k is p + 1 below p = n / 2, and
# at most n / 2 + 1 where the default path stops at n / 2 nonzero
# coefficients), and at a fifth of rho, about a twelfth of the residuals'
# standard deviation under normal errors, is still well inside the range
# where smoothing costs no efficiency. rho comes from a pilot: the mean
# check loss, at tau, of the residuals of a short squared-loss path (to
# its least penalized lambda below p = n, to n / 4 nonzero coefficients
# beyond), shifted to their own tau-quantile.
default_band <- function(s) {
  rho <- tryCatch(pilot_check_loss(s), error = function(e) NA_real_)
  if (!is.finite(rho) || rho <= 0) rho <- check_loss_at_quantile(s$y, s$param)
  if (!(rho > 0)) return(1)
  rho * band_share(s$n, s$p)
}

band_share <- function(n, p) min(0.2, 0.05 * n / (min(p, n %/% 2L) + 1))

pilot_check_loss <- function(s) {
  x <- s$x
  y <- s$y
  a <- corvane_arguments(list(loss = "squared", alpha = if (s$alpha > 0) s$alpha else 1,
                              penalty.factor = s$penalty.factor, preprocess = s$preprocess,
                              intercept = s$intercept, nlambda = 10, eps = 1e-6,
                              dfmax = if (s$p < s$n) s$p else max(1L, s$n %/% 4L)))
  fit <- suppressWarnings(fit_path(fit_settings(x, y, a, s$columns), NULL))
  # the band feeds the routine: residuals without the BLAS
  r <- y - fixed_fitted(x, fit$beta[, length(fit$lambda)])
  check_loss_at_quantile(r, s$param)
}

# The mean check loss of r about its lower tau-quantile, the best constant.
check_loss_at_quantile <- function(r, tau) {
  e <- r - quantile(r, tau, type = 1L, names = FALSE)
  fixed_mean(e * (tau - (e < 0)))
}

check_band <- function(band, y) {
  band <- check_number(band, "band", function(v) is.finite(v) && v > 0,
                       "a positive finite number")
  least <- band_least * robust_spread(y)
  if (band < least) {
    stop_arg(sprintf(paste0("'band' (%.3g) must be at least %.0e times the spread of 'y', %.3g here: ",
                            "below that the smoothed check loss leaves the Newton steps no curvature ",
                            "and the fit does not converge"),
                     band, band_least, least))
  }
  band
}

# Ten times below the floor the routines' own scale would give.
band_least <- 1e-4
