# The Huber gamma: its default, a default grid, and its choice by
# cross-validation.

# The default gamma, in the units of y: 1.345 times a robust spread (the
# MAD) of the residuals of a pilot fit, Huber's classic choice for 95%
# efficiency under normal errors. The spread of y itself would hold the
# signal too, and gamma would grow with it until outliers count in full.
# The pilot is a short squared-loss path, the cheapest and one that needs
# no gamma of its own: outliers pull its fit, but the MAD of its residuals
# stays near the spread of the clean points unless they tilt the fit far.
# Its residuals are taken at the
# least penalized lambda with at most n / 4 nonzero coefficients, so that
# a path with p > n does not lend it an overfitted, too small spread (the
# pilot stops once it has more: dfmax); a ridge path counts every
# coefficient as nonzero, so a ridge fit's pilot is a lasso path.
# It takes the settings of the fit (so far), whose design the pilot shares.
default_gamma <- function(s) {
  spread <- tryCatch(pilot_spread(s), error = function(e) NA_real_)
  if (is.na(spread) || spread <= 0) spread_gamma(s$y) else 1.345 * spread
}

# Half the MAD of y, the default when no pilot can be fitted; if that is
# 0, half the mean absolute deviation; 1 for a constant y.
spread_gamma <- function(y) {
  s <- fixed_mad(y)
  if (s <= 0) s <- fixed_mean(abs(y - fixed_median(y)))
  if (s <= 0) return(1)
  s / 2
}

pilot_spread <- function(s) {
  x <- s$x
  y <- s$y
  a <- corvane_arguments(list(loss = "squared", alpha = if (s$alpha > 0) s$alpha else 1,
                              penalty.factor = s$penalty.factor, preprocess = s$preprocess,
                              intercept = s$intercept,
                              nlambda = 10, eps = 1e-6, dfmax = max(1, nrow(x) %/% 4)))
  fit <- suppressWarnings(fit_path(fit_settings(x, y, a, s$columns), NULL))
  sparse <- which(fit$df <= a$dfmax)
  if (!length(sparse)) return(NA_real_)
  k <- max(sparse)
  # the gamma feeds the routine: residuals without the BLAS
  r <- y - fixed_fitted(x, fit$beta[, k])
  s <- fixed_mad(r)
  if (s <= 0) s <- fixed_mean(abs(r - fixed_median(r)))
  s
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
