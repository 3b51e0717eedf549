# The Huber gamma: its default, a default grid, and its choice by
# cross-validation.

# The default gamma, in the units of y: k times a robust scale of the
# residuals of a pilot Huber fit, with k = 1.345 (Huber's classic choice,
# 95% efficiency under normal errors) unless the residuals show outliers;
# then k comes down, to no less than 0.5, as far as an estimate of the
# fit's mean squared error asks (gamma_k()).
#
# The pilot is a short Huber path on the fit's own unit problem (the design
# and column statistics are shared) at a gamma of 0.4 times the spread of
# y: an outlier pulls it by at most that much, however far out it is,
# where a squared-loss pilot follows it all the way, and a gamma that
# small against y's spread keeps the pull below the residuals' own scale
# unless the signal is much stronger than the noise. (A pilot at 1.345
# times the spread of y, refitted at the gamma of its residuals until
# that settled, gave the same prediction errors on the benchmark's
# scenarios at two to three times the cost.) Where the residuals' gamma
# is still less than half the pilot's, the signal was that strong, and the
# pilot is fitted again at it (gamma_pilot_refit()). Its residuals are
# taken at the least penalized lambda with at most n / 4 nonzero
# coefficients (a path with p > n would lend them an overfitted, too small
# scale; the path stops there: dfmax), and their scale is corrected for
# the coefficients fitted. Where p > n / 2, a path over all columns would
# cost a good part of the fit, so the pilot gets the n / 2 of the largest
# scores at y (gamma_columns()), and always a second path, at the gamma of
# the first one's residuals, over the first's nonzero columns and those of
# the largest scores at its residuals, where the columns that the first
# one's signal crowded out stand out: a first path that reaches dfmax (as
# it does there) on columns that followed bad leverage rows gave a scale
# many times the noise's when the signal was strong. A ridge fit's pilot
# is a lasso path: ridge counts every coefficient as nonzero. Settings `s`
# are those of the fit so far (fit_settings()).
default_gamma <- function(s) {
  g <- tryCatch(pilot_gamma(s), error = function(e) NA_real_)
  # the pilot's garbage goes before the fit makes its own
  tidy_heap(s$columns$design)
  if (is.na(g)) spread_gamma(s$y) else g
}

# Half the robust spread of y (its MAD, else its mean absolute deviation),
# the default when no pilot can be fitted; 1 for a constant y.
spread_gamma <- function(y) {
  s <- robust_spread(y)
  if (s <= 0) 1 else s / 2
}

huber_k <- 1.345

# The pilot's gamma, in spreads of y; the least ratio of the pilot's gamma
# to its residuals' that refits; lambdas of the pilot path; the share of n
# it may make nonzero.
gamma_pilot_start <- 0.4
gamma_pilot_wide <- 2
gamma_pilot_nlambda <- 20L
gamma_first_nlambda <- 10L
gamma_pilot_share <- 1 / 4

pilot_gamma <- function(s) {
  # the fit's unit of y, robust_spread(y) where y varies, is the pilot's
  # spread (and the pilot's unit problem shares it)
  spread <- if (max(s$y) > min(s$y)) unit_response(s, loss_entry(s$loss))$sy else 0
  if (!(spread > 0)) return(NA_real_)
  n <- s$n
  ps <- s
  ps$alpha <- if (s$alpha > 0) s$alpha else 1
  ps$param <- gamma_pilot_start * spread
  ps$dfmax <- max(1L, floor(n * gamma_pilot_share))
  ps$eps <- 1e-6
  ps$max.iter <- default_max_iter(n, s$p)
  ps$trace <- FALSE
  prob <- unit_problem(ps, warn = FALSE)
  # at most 2 dfmax columns where p > n / 2 (all of them below)
  most <- 2L * ps$dfmax
  cols <- gamma_columns(prob, most, prob$y)
  if (length(cols) == prob$p - 1L) {
    fit <- gamma_pilot_path(prob, ps)
    if (is.null(fit)) return(NA_real_)
    for (step in 1:4) {
      refit <- if (pilot_too_wide(fit)) gamma_pilot_refit(prob, ps, fit)
      if (is.null(refit)) break
      fit <- refit
    }
  } else {
    first <- gamma_pilot_path(column_subproblem(prob, cols), replace(ps, "eps", 1e-4),
                              gamma_first_nlambda)
    if (is.null(first)) return(NA_real_)
    prob$param <- huber_k * first$scale
    cols <- gamma_columns(prob, most, first$r, cols[first$cols])
    fit <- gamma_pilot_path(column_subproblem(prob, cols), ps)
    if (is.null(fit)) return(NA_real_)
  }
  k <- gamma_k((fit$r - fit$center) / fit$raw, fit$df + prob$intercept, n)
  g <- k * fit$scale * prob$sy
  if (is.finite(g) && g > gamma_floor * spread) g else NA_real_
}

# Whether a pilot's gamma is more than gamma_pilot_wide times the gamma its
# residuals give, so that outliers within it could pull the fit.
pilot_too_wide <- function(fit) fit$gamma > gamma_pilot_wide * huber_k * fit$scale

# The columns (positions among the kept) of a pilot on at most `most` of
# them: the unpenalized ones, those in `keep`, and the penalized ones of
# the largest scores |x_j . psi(r)| / pf_j at residuals r. R's fast
# products rank the columns; where scores lie within 1e-9 of the cut, their
# plain-double values choose, so that the choice is the same on every
# machine.
gamma_columns <- function(prob, most, r, keep = integer()) {
  all <- seq_len(prob$p - 1L)
  if (length(all) <= most) return(all)
  fixed <- sort(union(which(prob$pf[-1L] == 0), keep))
  rest <- setdiff(all, fixed)
  slots <- most - length(fixed)
  if (slots <= 0L || length(rest) <= slots) return(sort(c(fixed, rest[seq_len(max(0L, slots))])))
  v <- huber_psi(r, prob$param)
  fast <- penalized_scores(prob, v, 1, product = function(x, v) drop(crossprod(x, v)))[rest]
  # the slots-th largest, by a partial sort (its value, at a fraction of a sort)
  cut <- -sort.int(-fast, partial = slots)[slots]
  above <- rest[fast > cut * (1 + 1e-9)]
  band <- rest[abs(fast - cut) <= cut * 1e-9]
  need <- slots - length(above)
  if (need > 0L && length(band) > need) {
    exact <- penalized_scores(column_subproblem(exact_columns(prob, band), band), v, 1)
    band <- band[order(-exact, band)[seq_len(need)]]
  }
  sort(c(fixed, above, band[seq_len(max(0L, need))]))
}

# The pilot path in the routine's units, and its least penalized lambda
# with at most dfmax nonzero coefficients: its coefficients, the columns
# they use, the lambda and the residuals' centre and scale (residual_scale()).
# The lambda sequence is the routine's own (its bound at this gamma). Where
# dfmax cannot be passed, only the end of the path is of use, and the
# routine goes there from lambda_max in one step: the same solution,
# without the lambdas between.
gamma_pilot_path <- function(prob, ps, nlambda = gamma_pilot_nlambda) {
  n <- prob$n
  pen <- sum(prob$pf[-1L] > 0)
  if (pen == 0L) {
    # nothing penalized: any lambda gives the unpenalized fit
    res <- pilot_call(prob, ps, 1, 1L, 0)
  } else {
    nlam <- if (prob$p - 1L <= ps$dfmax) 2L else nlambda
    res <- pilot_call(prob, ps, NULL, nlam, if (n > ps$p) 1e-4 else 1e-2)
  }
  nlam <- length(res$iter)
  b <- matrix(res$beta, prob$p, nlam)
  df <- colSums(b[-1L, , drop = FALSE] != 0)
  ok <- which(!is.na(res$iter) & df <= ps$dfmax)
  if (!length(ok)) return(NULL)
  k <- max(ok)
  gamma_pilot_residuals(prob, list(beta = b[, k], lambda = res$lambda[k], gamma = prob$param,
                                   cols = which(b[-1L, k] != 0), df = df[[k]]))
}

# The same penalty refitted on the pilot's columns with gamma = 1.345 times
# the scale of the last fit's residuals, or NULL where that is within 10%
# of the last fit's gamma or no column is left. Between gammas lambda keeps
# lambda * gamma, the penalty's weight against the loss where residuals
# are in the quadratic zone, so that a smaller gamma does not free the
# fit.
gamma_pilot_refit <- function(prob, ps, fit) {
  gamma <- huber_k * fit$scale
  if (!length(fit$cols) || abs(gamma / fit$gamma - 1) < 0.1) return(NULL)
  # The other columns are held at zero by a penalty no score comes near,
  # rather than left out of a copy of the design (which the pilot's columns
  # can all but fill): screened, they never enter the sweeps, and swept,
  # their steps stay at zero, so the fit has the bits of one on the pilot's
  # columns alone.
  sub <- prob
  sub$pf[-c(1L, fit$cols + 1L)] <- 1e100
  sub$param <- gamma
  lambda <- fit$lambda * fit$gamma / gamma
  beta <- pilot_call(sub, ps, lambda, 1L, 0)$beta
  gamma_pilot_residuals(prob, list(beta = beta, lambda = lambda, gamma = gamma,
                                   cols = fit$cols, df = fit$df))
}

# A pilot's routine call, its tolerance taken relative to the null loss of
# y drawn in to within residual_cut of its median (y's unit is its spread)
# rather than to the routine's own, which grows with every outlier as far
# as it lies out: with 10% of y a million spreads out, the pilot would stop
# long before it converged, and the default gamma would depend on how far
# the outliers are. The sums are plain doubles (eps feeds the routine).
pilot_call <- function(prob, ps, lambda, nlam, ratio) {
  y <- prob$y
  m <- fixed_median(y)
  full <- fixed_sum(huber_value(y, prob$param))
  core <- fixed_sum(huber_value(pmin(pmax(y, m - residual_cut), m + residual_cut), prob$param))
  if (full > 0 && core > 0) ps$eps <- ps$eps * min(1, core / full)
  unit_call(prob, ps, lambda, nlam, ratio)
}

# Residuals of a pilot fit on the unit problem (in index order, without
# the BLAS: gamma feeds the routine), with their centre and scale from
# residual_scale(): `raw` as they are, `scale` corrected for the
# coefficients fitted, as the residual variance of least squares is
# divided by n less their number.
gamma_pilot_residuals <- function(prob, fit) {
  fit$r <- prob$y - fixed_fitted(prob$design, c(0, fit$beta))
  cs <- residual_scale(fit$r)
  fit$center <- cs[["center"]]
  fit$raw <- cs[["scale"]]
  fit$scale <- cs[["scale"]] * sqrt(prob$n / max(1, prob$n - fit$df - prob$intercept))
  # their temporaries go before a refit copies the design
  tidy_heap(prob$design)
  fit
}

# A centre and scale of residuals that outliers far out do not move: from
# the median and MAD, twice the mean and standard deviation of the points
# within 2.5 scales of the centre, the latter divided by its value for a
# normal sample truncated there, so that it estimates the normal scale.
# Where the MAD is 0 (ties), the mean absolute deviation starts it. The
# sums are plain doubles in index order (fixed.R): gamma feeds the routine.
residual_scale <- function(r) {
  m <- fixed_median(r)
  dev <- abs(r - m)
  # the MAD, as fixed_mad(r)
  s <- 1.4826 * fixed_median(dev)
  if (!(s > 0)) s <- fixed_mean(dev) * sqrt(pi / 2)
  if (!(s > 0)) return(c(center = m, scale = 0))
  for (step in 1:2) {
    core <- r[dev <= residual_cut * s]
    m <- fixed_mean(core)
    dev <- abs(r - m)
    s <- sqrt(fixed_mean((core - m)^2) / truncated_variance)
  }
  c(center = m, scale = s)
}

# Where residual_scale() and gamma_k() cut, in scales; the variance of a
# standard normal truncated to [-2.5, 2.5], 1 - 5 dnorm(2.5) / (2 pnorm(2.5)
# - 1); and its share beyond, 2 pnorm(-2.5). Written out, since pnorm() and
# dnorm() may differ in their last bits between machines.
residual_cut <- 2.5
truncated_variance <- 0.91125636093539186
normal_beyond <- 0.01241933065155227

# Huber's k for standardized residuals z of a fit with `fitted`
# coefficients (the intercept among them). With no more points beyond 2.5
# than a normal sample has, 1.345. Else the residuals are taken as a
# normal core plus the points beyond 2.5 (their excess share eps), and k
# is the value of gamma_ks that minimises the mean squared error of a
# Huber fit with it under that model: the squared bias t^2 of its centre,
# which outliers on one side pull the more the larger k is, plus the
# variance V / n of each coefficient. The sums here take R's fast loops,
# and pnorm() and dnorm() may differ in their last bits between machines:
# they only rank the values of k, which a last bit could change only at a
# tie.
gamma_k <- function(z, fitted, n) {
  beyond <- abs(z) > residual_cut
  eps <- (sum(beyond) / length(z) - normal_beyond) / (1 - normal_beyond)
  if (!(eps > 0)) return(huber_k)
  out <- z[beyond]
  k <- gamma_ks
  kk <- rep(k, each = length(out))
  m <- length(out)
  # t solves (1 - eps) E psi_k(Z - t) + eps mean psi_k(out - t) = 0; two
  # Newton steps from 0 chose the same k as eight did in 2000 random cases
  t <- double(length(k))
  for (step in 1:2) {
    core <- normal_psi(t, k)
    # (outer()'s differences, without its checks)
    u <- out - rep(t, each = m)
    dim(u) <- c(m, length(k))
    f <- (1 - eps) * core$m1 + eps * .colMeans(pmin(pmax(u, -kk), kk), m, length(k))
    slope <- (1 - eps) * core$d + eps * .colMeans(abs(u) <= kk, m, length(k))
    t <- t + f / slope
  }
  core <- normal_psi(t, k)
  u <- abs(out - rep(t, each = m))
  dim(u) <- c(m, length(k))
  v <- ((1 - eps) * core$m2 + eps * .colMeans(pmin(u, kk)^2, m, length(k))) /
    ((1 - eps) * core$d + eps * .colMeans(u <= kk, m, length(k)))^2
  k[which.min(t^2 + fitted * v / n)]
}

# The values of k tried, about evenly spaced on the log scale from 0.5
# (about 80% efficiency under normal errors) to Huber's 1.345.
gamma_ks <- c(0.5, 0.55, 0.6, 0.65, 0.72, 0.78, 0.86, 0.94, 1.03, 1.12, 1.23, 1.345)

# For Z standard normal and psi_k(u) = max(-k, min(k, u)): E psi_k(Z - t)
# (m1), E psi_k(Z - t)^2 (m2) and P(|Z - t| <= k) (d).
normal_psi <- function(t, k) {
  a <- t - k
  b <- t + k
  Pa <- stats::pnorm(a)
  Pb <- stats::pnorm(b)
  fa <- stats::dnorm(a)
  fb <- stats::dnorm(b)
  d <- Pb - Pa
  list(m1 = k * (1 - Pb - Pa) + fa - fb - t * d,
       m2 = k^2 * (1 - d) + d - (b * fb - a * fa) - 2 * t * (fa - fb) + t^2 * d,
       d = d)
}

# gamma = "grid": the default gamma of the call's settings times factors
# from 1/4 to 8.
gamma_grid <- function(x, y, dots) {
  dots$gamma <- NULL
  fit_settings(x, y, corvane_arguments(dots))$param * 2^(-2:3)
}

check_gamma_grid <- function(gamma) {
  if (!is.numeric(gamma) || anyNA(gamma) || !all(is.finite(gamma)) || any(gamma <= 0)) {
    stop_arg("'gamma' must be positive finite numbers or \"grid\"")
  }
  if (anyDuplicated(gamma)) stop_arg("'gamma' must not repeat a value")
  sort(as.double(gamma))
}

# Several gammas cross-validated on the same folds: the cv.corvane of the
# pair (gamma, lambda) of least cvm, with every gamma's summary and curve.
cv_gamma_combine <- function(cvs, gamma, this.call) {
  best <- which.min(vapply(cvs, function(cv) min(cv$cvm, na.rm = TRUE), 0))
  out <- cvs[[best]]
  out$call <- this.call
  out$gamma <- gamma[best]
  out$by.gamma <- data.frame(
    gamma = gamma,
    cvm = vapply(cvs, function(cv) min(cv$cvm, na.rm = TRUE), 0),
    lambda.min = vapply(cvs, `[[`, 0, "lambda.min"),
    lambda.1se = vapply(cvs, `[[`, 0, "lambda.1se"))
  out$curves <- lapply(cvs, `[`, c("lambda", "cvm", "cvsd", "nzero"))
  class(out) <- c("cv.corvane.gamma", class(out))
  out
}

#' Plot the cross-validation curves of several Huber gammas
#'
#' One curve of the cross-validated loss against
#' \eqn{\log(\lambda)}{log(lambda)} for each `gamma`, the chosen one in
#' bold with its standard-error bars, the least `cvm` marked and
#' "(chosen)" beside it in the legend.
#'
#' @param x The result of [cv.corvane()] with several `gamma`.
#' @param ... Further graphical parameters for [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' set.seed(8)
#' x <- matrix(rnorm(80 * 3), 80, 3)
#' y <- x[, 1] + rnorm(80) + 6 * (runif(80) < 0.1)
#' cv <- cv.corvane(x, y, gamma = "grid", nlambda = 10, nfolds = 4)
#' cv$by.gamma
#' plot(cv)
#' @md
#' @importFrom graphics legend lines par
#' @export
plot.cv.corvane.gamma <- function(x, ...) {
  check_graphics_dots(..., fun = list(graphics::plot.default))
  curves <- x$curves
  g <- x$by.gamma$gamma
  chosen <- which(g == x$gamma)
  xr <- range(log(unlist(lapply(curves, `[[`, "lambda"))))
  yr <- range(unlist(lapply(curves, function(cv) cv$cvm + c(-1, 1) * rep(cv$cvsd, each = 2))),
              na.rm = TRUE)
  cols <- grDevices::hcl.colors(length(g), "Dark 3")
  plot(NA, xlim = xr, ylim = yr, xlab = "log(lambda)", ylab = x$name, ...)
  for (k in seq_along(curves)) {
    lines(log(curves[[k]]$lambda), curves[[k]]$cvm, col = cols[k], lwd = if (k == chosen) 2.5 else 1)
  }
  h <- log(x$lambda)
  segments(h, x$cvlo, h, x$cvup, col = cols[chosen])
  points(log(x$lambda.min), min(x$cvm, na.rm = TRUE), pch = 19, col = cols[chosen])
  abline(v = log(c(x$lambda.min, x$lambda.1se)), lty = 3)
  legend("topleft", legend = sprintf("gamma = %s%s", format(signif(g, 3)),
                                     ifelse(seq_along(g) == chosen, " (chosen)", "")),
         col = cols, lwd = ifelse(seq_along(g) == chosen, 2.5, 1), bty = "n", cex = 0.8)
  invisible(x)
}

#' @rdname plot.cv.corvane.gamma
#' @param digits Significant digits (printing).
#' @export
print.cv.corvane.gamma <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  check_dots(...)
  NextMethod()
  cat(sprintf("\nHuber gamma chosen: %s, among\n", format(signif(x$gamma, digits))))
  print(format(x$by.gamma, digits = digits), row.names = FALSE)
  invisible(x)
}
