# Coefficients at arbitrary lambda values: linear interpolation in lambda
# between the neighbouring fits, clamped to the ends of the path.
interp_coef <- function(beta, lambda, s) {
  L <- length(lambda)
  out <- matrix(0, nrow(beta), length(s), dimnames = list(rownames(beta), NULL))
  for (i in seq_along(s)) {
    si <- min(max(s[i], lambda[L]), lambda[1L])
    k <- max(which(lambda >= si))
    if (k == L) {
      out[, i] <- beta[, L]
    } else {
      w <- (si - lambda[k + 1L]) / (lambda[k] - lambda[k + 1L])
      out[, i] <- w * beta[, k] + (1 - w) * beta[, k + 1L]
    }
  }
  out
}

check_s <- function(s) {
  if (!is.numeric(s) || length(s) < 1L || anyNA(s) || !all(is.finite(s)) || any(s < 0)) {
    stop_arg("'s' must be a vector of nonnegative finite lambda values")
  }
  s
}

#' Predictions and coefficients from a corvane path
#'
#' `predict()` gives fitted values at new inputs, the coefficients, or the
#' indexes of the nonzero coefficients, at the fitted `lambda` values or at
#' any others: a value between two fitted ones gets the coefficients
#' interpolated linearly in `lambda` between its neighbours (as `s` in
#' `glmnet`); values outside the fitted range get the nearest end of the
#' path.
#'
#' @param object A `"corvane"` fit.
#' @param newx Matrix of new inputs (same columns as the `x` of the fit),
#'   for `type = "response"`.
#' @param s Values of `lambda`; default: all fitted ones.
#' @param type `"response"` (fitted values, `newx` needed),
#'   `"coefficients"` or `"nonzero"`.
#' @param ... Not used; anything given is refused.
#' @return For `"response"` a `nrow(newx) x length(s)` matrix; for
#'   `"coefficients"` a matrix with one column per `s`, the intercept first;
#'   for `"nonzero"` a list with one integer vector per `s` (column indexes
#'   of `x`).
#' @examples
#' set.seed(2)
#' x <- matrix(rnorm(60 * 4), 60, 4)
#' y <- x[, 1] - x[, 2] + rnorm(60)
#' fit <- corvane(x, y, nlambda = 15)
#' predict(fit, x[1:3, ], s = c(0.1, 0.01))
#' predict(fit, type = "nonzero", s = 0.1)
#' @md
#' @export
predict.corvane <- function(object, newx, s = NULL,
                            type = c("response", "coefficients", "nonzero"), ...) {
  check_dots(...)
  type <- match.arg(type)
  beta <- if (is.null(s)) object$beta else
    interp_coef(object$beta, object$lambda, check_s(s))
  if (!is.null(s)) colnames(beta) <- paste0("s", seq_along(s) - 1L)
  switch(type,
    coefficients = beta,
    nonzero = lapply(seq_len(ncol(beta)), function(k) unname(which(beta[-1L, k] != 0))),
    response = {
      if (missing(newx)) stop_arg("'newx' is needed for type = \"response\"")
      newx <- check_x(newx, "newx", min_rows = 1L)
      if (ncol(newx) != object$nvars) {
        stop_arg(sprintf("'newx' must have %d columns, like the x of the fit", object$nvars))
      }
      # columns whose coefficient is 0 at every s add nothing
      nz <- which(rowSums(beta[-1L, , drop = FALSE] != 0) > 0)
      newx[, nz, drop = FALSE] %*% beta[nz + 1L, , drop = FALSE] +
        rep(beta[1L, ], each = nrow(newx))
    }
  )
}

#' @rdname predict.corvane
#' @md
#' @export
coef.corvane <- function(object, s = NULL, ...) {
  check_dots(...)
  predict(object, s = s, type = "coefficients")
}

#' Deviance of a corvane path
#'
#' The number of observations times the mean training loss, at each
#' `lambda`, as `deviance()` of a `glmnet` fit (which sums its loss over
#' the observations): half the residual sum of squares for the squared
#' loss, the summed Huber loss, or the summed check loss.
#'
#' @param object A `"corvane"` fit.
#' @param ... Not used.
#' @return A numeric vector, one entry per fitted `lambda`.
#' @examples
#' set.seed(7)
#' x <- matrix(rnorm(40 * 3), 40, 3)
#' fit <- corvane(x, x[, 1] + rnorm(40), loss = "squared", nlambda = 10)
#' deviance(fit)
#' @md
#' @importFrom stats deviance
#' @export
deviance.corvane <- function(object, ...) {
  object$nobs * object$train.loss
}

#' Print a corvane path
#'
#' Prints the call and, for each `lambda`, the number of nonzero
#' coefficients (intercept not counted) and the mean training loss, and
#' where and why a default path ended early.
#'
#' @param x A `"corvane"` fit.
#' @param digits Significant digits.
#' @param ... Not used.
#' @return `x`, invisibly.
#' @md
#' @export
print.corvane <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  cat("\nCall: ", deparse(x$call), "\n\n", sep = "")
  what <- loss_entry(x$loss)$label(fit_param(x), digits)
  cat(sprintf("Loss: %s, alpha = %s\n\n", what, format(x$alpha)))
  print(data.frame(Df = x$df, Loss = signif(x$train.loss, digits),
                   Lambda = signif(x$lambda, digits)))
  end <- x$path.end
  if (!is.null(end)) {
    cat(sprintf("\nThe path ended after lambda %d of %d (%s): %s.\n", end$after, end$of,
                format(signif(end$lambda, digits)), end$reason))
  }
  invisible(x)
}

#' Plot the coefficient paths of a corvane fit
#'
#' One line per coefficient (the intercept left out) against
#' \eqn{\log(\lambda)}{log(lambda)} or the L1 norm of the coefficients,
#' with the number of nonzero coefficients along the top axis.
#'
#' @param x A `"corvane"` fit.
#' @param xvar `"lambda"` (log scale) or `"norm"` (L1 norm).
#' @param label If `TRUE`, the lines are labelled with the variable names
#'   at the end of the path.
#' @param ... Further graphical parameters for [graphics::matplot()].
#' @return `x`, invisibly.
#' @examples
#' set.seed(3)
#' x <- matrix(rnorm(50 * 4), 50, 4, dimnames = list(NULL, letters[1:4]))
#' fit <- corvane(x, x[, 1] + rnorm(50), nlambda = 15)
#' plot(fit, label = TRUE)
#' plot(fit, xvar = "norm")
#' @md
#' @export
plot.corvane <- function(x, xvar = c("lambda", "norm"), label = FALSE, ...) {
  xvar <- match.arg(xvar)
  b <- x$beta[-1L, , drop = FALSE]
  h <- switch(xvar, lambda = log(x$lambda), norm = colSums(abs(b)))
  xlab <- switch(xvar, lambda = "log(lambda)", norm = "L1 norm")
  matplot(h, t(b), type = "l", lty = 1, xlab = xlab, ylab = "Coefficients", ...)
  abline(h = 0, lty = 3, col = "grey")
  axis(3, at = h, labels = x$df, tick = FALSE, line = -0.5, cex.axis = 0.8)
  if (label) {
    end <- which.max(if (xvar == "lambda") -h else h)
    text(h[end], b[, end], rownames(b), pos = if (xvar == "lambda") 2 else 4,
         cex = 0.7, xpd = NA)
  }
  invisible(x)
}
