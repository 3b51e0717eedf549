# Tidy data frames of a fit for the tidy() and glance() generics of package
# generics, with the columns broom gives glmnet's fits. The methods are
# registered when generics is loaded; nothing is imported from it.

#' Tidy summaries of corvane fits
#'
#' Methods for the `tidy()` and `glance()` generics of package
#' \pkg{generics} (which \pkg{broom} re-exports), with the columns that
#' \pkg{broom} gives `glmnet` fits. They are available once \pkg{generics}
#' (or \pkg{broom}) is loaded.
#'
#' - a path: `tidy()` has a row per coefficient and `lambda` (`term`,
#'   `step`, the index of the `lambda`, `estimate`, `lambda`, `dev.ratio`),
#'   the zero ones left out unless `return_zeros = TRUE`; `glance()` has
#'   `nulldev`, `npasses` (the coordinate sweeps of the path) and `nobs`.
#' - a cross-validation: `tidy()` has its curve, a row per `lambda`
#'   (`lambda`, `estimate` the mean cross-validated loss, `std.error`,
#'   `conf.low` and `conf.high` one standard error below and above, and
#'   `nzero`); `glance()` has `lambda.min`, `lambda.1se` and `nobs`. Over
#'   several `gamma`, `tidy()` has every `gamma`'s curve, with a column
#'   `gamma`, and `glance()` the chosen `gamma`.
#' - several levels of `tau`: the rows of each level, with a column `tau`.
#'
#' @param x A fit: `"corvane"`, `"cv.corvane"`, `"corvane.tau"` or
#'   `"cv.corvane.tau"`.
#' @param return_zeros For a path: if `TRUE`, also the coefficients that
#'   are zero.
#' @param ... Not used; anything given is refused.
#' @return A data frame.
#' @examplesIf requireNamespace("generics", quietly = TRUE)
#' set.seed(10)
#' x <- matrix(rnorm(50 * 3), 50, 3)
#' fit <- corvane(x, x[, 1] + rnorm(50), nlambda = 5)
#' generics::tidy(fit)
#' generics::glance(fit)
#' @name tidy.corvane
NULL

#' @rdname tidy.corvane
#' @exportS3Method generics::tidy
tidy.corvane <- function(x, return_zeros = FALSE, ...) {
  check_dots(...)
  return_zeros <- check_flag(return_zeros, "return_zeros")
  b <- x$beta
  L <- ncol(b)
  # a row per coefficient and lambda, term by term as broom orders them
  out <- data.frame(term = rep(rownames(b), each = L), step = rep(seq_len(L), nrow(b)),
                    estimate = as.vector(t(b)), lambda = rep(x$lambda, nrow(b)),
                    dev.ratio = rep(x$dev.ratio, nrow(b)), stringsAsFactors = FALSE)
  if (!return_zeros) out <- out[out$estimate != 0, , drop = FALSE]
  rownames(out) <- NULL
  out
}

#' @rdname tidy.corvane
#' @exportS3Method generics::glance
glance.corvane <- function(x, ...) {
  check_dots(...)
  data.frame(nulldev = x$nulldev, npasses = sum(x$iter), nobs = x$nobs)
}

#' @rdname tidy.corvane
#' @exportS3Method generics::tidy
tidy.cv.corvane <- function(x, ...) {
  check_dots(...)
  cv_curve(x, x$nzero)
}

cv_curve <- function(cv, nzero) {
  data.frame(lambda = cv$lambda, estimate = cv$cvm, std.error = cv$cvsd,
             conf.low = cv$cvm - cv$cvsd, conf.high = cv$cvm + cv$cvsd, nzero = nzero)
}

#' @rdname tidy.corvane
#' @exportS3Method generics::glance
glance.cv.corvane <- function(x, ...) {
  check_dots(...)
  data.frame(lambda.min = x$lambda.min, lambda.1se = x$lambda.1se, nobs = x$corvane.fit$nobs)
}

#' @rdname tidy.corvane
#' @exportS3Method generics::tidy
tidy.cv.corvane.gamma <- function(x, ...) {
  check_dots(...)
  g <- x$by.gamma$gamma
  do.call(rbind, lapply(seq_along(g), function(k) {
    curve <- x$curves[[k]]
    cbind(gamma = g[k], cv_curve(curve, curve$nzero))
  }))
}

#' @rdname tidy.corvane
#' @exportS3Method generics::glance
glance.cv.corvane.gamma <- function(x, ...) {
  check_dots(...)
  cbind(glance.cv.corvane(x), gamma = x$gamma)
}

# The rows of each level, a column tau in front.
by_level <- function(x, one, ...) {
  out <- do.call(rbind, lapply(seq_along(x$tau), function(k) {
    rows <- one(x$fits[[k]], ...)
    cbind(tau = rep(x$tau[k], nrow(rows)), rows)
  }))
  rownames(out) <- NULL
  out
}

#' @rdname tidy.corvane
#' @exportS3Method generics::tidy
tidy.corvane.tau <- function(x, return_zeros = FALSE, ...) {
  check_dots(...)
  by_level(x, tidy.corvane, return_zeros = return_zeros)
}

#' @rdname tidy.corvane
#' @exportS3Method generics::glance
glance.corvane.tau <- function(x, ...) {
  check_dots(...)
  by_level(x, glance.corvane)
}

#' @rdname tidy.corvane
#' @exportS3Method generics::tidy
tidy.cv.corvane.tau <- function(x, ...) {
  check_dots(...)
  by_level(x, tidy.cv.corvane)
}

#' @rdname tidy.corvane
#' @exportS3Method generics::glance
glance.cv.corvane.tau <- function(x, ...) {
  check_dots(...)
  by_level(x, glance.cv.corvane)
}
