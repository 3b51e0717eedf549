# Several quantile levels at once: one path (or one cross-validation) per
# level of tau, each the same as a call with that level alone.

corvane_tau <- function(this.call, env, cluster, progress) {
  args <- call_args(this.call, env, drop = c("cluster", "progress"))
  args$tau <- check_tau(args$tau, grid = TRUE)
  check_cluster(cluster)
  progress <- check_progress(progress)
  tau <- args$tau
  shared <- list(args = args, calls = lapply(tau, level_call, call = this.call, name = "tau"))
  out <- run_jobs(seq_along(tau), tau_job, shared, cluster, progress)
  fits <- replay_warnings(out, sprintf("tau = %s", format(tau)))
  # the levels share one x, kept here rather than sent back by each worker
  x <- check_x(args$x)
  fits <- lapply(fits, keep_x, x = x)
  structure(list(call = this.call, tau = tau, fits = fits), class = "corvane.tau")
}

tau_job <- function(k, shared) {
  args <- shared$args
  args$tau <- args$tau[k]
  settings <- fit_settings(args$x, args$y, corvane_arguments(args[setdiff(names(args), c("x", "y"))]))
  collect_warnings(fit_path(settings, shared$calls[[k]]))
}

cv_tau_combine <- function(cvs, tau, this.call) {
  structure(list(call = this.call, tau = tau, fits = cvs), class = "cv.corvane.tau")
}

#' Several quantile levels: printing and plots
#'
#' The result of [corvane()] or [cv.corvane()] with several `tau`
#' (`"corvane.tau"`, `"cv.corvane.tau"`). `$fits[[k]]` is the fit (or
#' cross-validation) of level `$tau[k]`, the same as a call with that level
#' alone; the levels are sorted. `coef()`, `predict()`, `fitted()`,
#' `residuals()`, `deviance()`, `nobs()` and `summary()` answer as for one
#' level, with a column per level: see [predict.corvane()].
#'
#' The predicted quantiles of separate fits may cross: at some `x` a lower
#' level gets a larger prediction. `predict(..., rearrange = TRUE)` sorts
#' the predictions of each row across the levels, the monotone
#' rearrangement of Chernozhukov, Fernandez-Val and Galichon (2010,
#' Econometrica 78, 1093-1125), which never brings a curve further from the
#' true quantiles.
#'
#' `plot()` draws one panel per coefficient, its value against `tau`, at
#' one `lambda` per level, which the plot names.
#'
#' @param x A `"corvane.tau"` or `"cv.corvane.tau"` object.
#' @param s The `lambda` of every level: one value for all, or a list with
#'   one per level. Default: for `"corvane.tau"` the last (least penalized)
#'   lambda of each path; for `"cv.corvane.tau"`, `"lambda.1se"` of each
#'   level (or `"lambda.min"`).
#' @param parm Coefficients to plot (names or positions, the intercept
#'   first); default all.
#' @param digits Significant digits (printing).
#' @param ... `print`: not used, anything given is refused; `plot`:
#'   graphical parameters for [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' set.seed(9)
#' x <- matrix(rnorm(200 * 2), 200, 2)
#' y <- 1 + x[, 1] + (1 + 0.5 * x[, 2]) * rnorm(200)
#' fits <- corvane(x, y, loss = "quantile", tau = c(0.1, 0.5, 0.9), nlambda = 20)
#' fits
#' coef(fits)
#' predict(fits, x[1:3, ], rearrange = TRUE)
#' plot(fits)
#' @name corvane.tau
#' @md
NULL

#' @rdname corvane.tau
#' @export
print.corvane.tau <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  check_dots(...)
  cat("\nCall: ", deparse(x$call), "\n\n", sep = "")
  fits <- x$fits
  last <- vapply(fits, function(f) length(f$lambda), 0L)
  print(data.frame(
    Tau = x$tau,
    Lambdas = last,
    `Last lambda` = signif(vapply(fits, function(f) min(f$lambda), 0), digits),
    Df = mapply(function(f, k) f$df[k], fits, last),
    Loss = signif(mapply(function(f, k) f$train.loss[k], fits, last), digits),
    check.names = FALSE))
  invisible(x)
}

#' @rdname corvane.tau
#' @export
print.cv.corvane.tau <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  check_dots(...)
  cat("\nCall: ", deparse(x$call), "\n\n", sep = "")
  cvs <- x$fits
  cat("Measure:", cvs[[1L]]$name, "\n\n")
  at <- function(what, field) vapply(cvs, function(cv) cv[[field]][cv$index[[what]]], 0)
  print(data.frame(
    Tau = x$tau,
    `Lambda min` = signif(vapply(cvs, `[[`, 0, "lambda.min"), digits),
    `Measure min` = signif(at("min", "cvm"), digits),
    `Nonzero min` = as.integer(at("min", "nzero")),
    `Lambda 1se` = signif(vapply(cvs, `[[`, 0, "lambda.1se"), digits),
    `Measure 1se` = signif(at("1se", "cvm"), digits),
    `Nonzero 1se` = as.integer(at("1se", "nzero")),
    check.names = FALSE))
  invisible(x)
}

#' @rdname corvane.tau
#' @export
plot.corvane.tau <- function(x, s = NULL, parm = NULL, ...) {
  plot_tau_coef(x, s, parm, ...)
  invisible(x)
}

#' @rdname corvane.tau
#' @export
plot.cv.corvane.tau <- function(x, s = "lambda.1se", parm = NULL, ...) {
  plot_tau_coef(x, s, parm, ...)
  invisible(x)
}

# One panel per coefficient: its value against tau, at one lambda per
# level, which the title above the panels names.
plot_tau_coef <- function(x, s, parm, ...) {
  check_graphics_dots(..., fun = list(graphics::plot.default))
  paths <- object_paths(x, s)
  lambda <- vapply(paths, function(path) {
    if (length(path$s) != 1L) stop_arg("'s' must be one lambda for every level, or a list of one per level")
    path$s
  }, 0)
  b <- join_columns(lapply(paths, path_coef), paths)
  if (is.null(parm)) parm <- seq_len(nrow(b))
  b <- b[parm, , drop = FALSE]
  op <- par(mfrow = grDevices::n2mfrow(nrow(b)), mar = c(4, 4, 2.5, 1), oma = c(0, 0, 2, 0))
  on.exit(par(op))
  for (j in seq_len(nrow(b))) {
    plot(x$tau, b[j, ], type = "b", pch = 20, xlab = "tau", ylab = "", main = rownames(b)[j], ...)
    abline(h = 0, lty = 3, col = "grey50")
  }
  mtext(tau_plot_title(s, lambda, !is.null(paths[[1L]]$cv)), outer = TRUE, line = 0.5)
  invisible(NULL)
}

# Which lambda a plot of the levels shows: one value, or one per level
# (by name, or the end of each path by default).
tau_plot_title <- function(s, lambda, cv) {
  shown <- format(signif(lambda, 3))
  if (all(lambda == lambda[1L])) return(sprintf("lambda = %s", shown[1L]))
  what <- if (is.character(s)) sprintf("%s of each level", s[1L]) else if (is.null(s)) {
    if (cv) "lambda.1se of each level" else "the last lambda of each path"
  } else "lambda per level"
  sprintf("%s: %s", what, paste(shown, collapse = ", "))
}
