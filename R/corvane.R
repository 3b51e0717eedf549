#' Fit a regularization path of penalized robust, quantile or least-squares
#' regression
#'
#' Fits the coefficients of a linear model with an intercept along a
#' decreasing sequence of penalty levels `lambda`. For each `lambda` the fit
#' minimises
#' \deqn{L(\beta) + \lambda \sum_j pf_j (\alpha |\beta_j| + (1-\alpha)\beta_j^2/2)}{L(beta) + lambda * sum_j pf_j * (alpha*|beta_j| + (1-alpha)*beta_j^2/2)}
#' where the loss \eqn{L} is the mean Huber loss
#' \eqn{H(r) = r^2/(2\gamma)}{H(r) = r^2/(2 gamma)} for \eqn{|r| \le \gamma}{|r| <= gamma} and
#' \eqn{|r| - \gamma/2}{|r| - gamma/2} beyond (`loss = "huber"`), the mean
#' check loss \eqn{\rho_\tau(r) = r(\tau - I(r < 0))}{rho_tau(r) = r*(tau - I(r < 0))}
#' in a smoothed form (`loss = "quantile"`), or half the mean squared
#' residual (`loss = "squared"`, the objective of `glmnet`'s gaussian
#' family). The intercept is never penalized. `alpha = 1` is the lasso,
#' `0 < alpha < 1` the elastic net, and `alpha = 0` ridge regression, which
#' is fitted by a dedicated ridge path.
#'
#' @section The lambda sequence:
#' Without `lambda`, a sequence of `nlambda` values is spaced evenly on the
#' log scale from `lambda_max` down to `lambda.min.ratio * lambda_max`.
#' For `alpha > 0`, `lambda_max` is the smallest penalty at which every
#' penalized coefficient is zero at the unpenalized fit (for the quantile
#' loss it is taken on the smoothed loss the path starts from). For
#' `alpha = 0` no penalty makes coefficients exactly zero; `lambda_max` is
#' then 1000 times the size of the loss gradient of the intercept-only fit,
#' relative to the mean absolute residual of that fit, so that the first fit
#' is nearly intercept-only.
#'
#' The response is shifted by a location before the native routine is
#' called (its mean for the squared loss, its median for the Huber loss, its
#' `tau`-quantile for the quantile loss) and the shift is added back to the
#' intercept. This leaves the solution unchanged, makes the default sequence
#' and the convergence tolerance independent of the location of `y`, and
#' supplies the intercept where the routine does not estimate one (the
#' squared loss on a standardized design).
#'
#' @param x Numeric input matrix, one row per observation, without an
#'   intercept column (it is added). Not modified. A logical matrix counts
#'   as 0/1. A `Matrix` from package \pkg{Matrix} is made dense (a sparse
#'   one with a message) when that takes at most
#'   `getOption("corvane.dense.limit")` bytes (default 2 GB), and refused
#'   otherwise.
#' @param y Numeric response vector with `nrow(x)` entries. Not modified.
#' @param loss `"huber"` (default), `"quantile"` or `"squared"`.
#' @param alpha Elastic-net mixing parameter in `[0, 1]`; 0 gives ridge.
#' @param gamma Huber transition parameter (`loss = "huber"`), positive.
#'   Default: half the median absolute deviation of `y` (as [stats::mad()]);
#'   if that is 0, half the mean absolute deviation from the median; if
#'   `y` is constant, 1. The default is kept by [cv.corvane()] for every
#'   fold.
#' @param tau Quantile level in `(0, 1)` for `loss = "quantile"`.
#' @param nlambda Number of `lambda` values of a computed sequence.
#' @param lambda.min.ratio Ratio of the last to the first computed `lambda`,
#'   in `(0, 1)`. Default: for `alpha > 0`, `1e-4` when `nrow(x) > ncol(x)`
#'   and `0.01` otherwise; for ridge (`alpha = 0`), `1e-6` and `1e-4`.
#' @param lambda Optional user sequence: positive, finite and strictly
#'   decreasing (it is not sorted for you). Overrides `nlambda` and
#'   `lambda.min.ratio`.
#' @param penalty.factor Nonnegative finite factors, one per column of `x`,
#'   multiplying `lambda` for that column; 0 leaves a column unpenalized.
#'   Used as given (not rescaled). Default: all 1.
#' @param preprocess How the native routine prepares the columns of `x`:
#'   `"standardize"` (centre and divide by the population standard
#'   deviation), `"rescale"` (map to `[0, 1]`) or `"none"`. Coefficients are
#'   always returned on the scale of `x`. Columns that are constant (by the
#'   mode's test) are dropped and keep coefficient 0.
#' @param screen Screening of columns for `alpha > 0`: `"adaptive"` strong
#'   rule (default), `"strong"` rule, or `"none"`. Screened columns are
#'   checked against the optimality conditions, so the result is the same.
#' @param dfmax Largest number of nonzero coefficients (intercept not
#'   counted) before the path stops; default `ncol(x)` (never stops).
#'   When it is exceeded the path is truncated at the last fitted `lambda`
#'   with a warning.
#' @param max.iter Cap on the coordinate sweeps at each `lambda`; `lambda`
#'   values that reach it are named in a warning.
#' @param eps Convergence tolerance, relative to the loss of the constant
#'   fit at the location of `y`; positive.
#' @param trace If `TRUE`, the native routine prints its progress.
#' @param cluster For several `tau`: `NULL` (serial), a number of worker
#'   processes or a cluster, as in [cv.corvane()], over which the levels are
#'   spread. A single path is fitted here.
#' @param progress For several `tau`: show a progress bar counting the
#'   levels fitted. Default `getOption("corvane.progress")`, else
#'   [interactive()].
#'
#' @return An object of class `"corvane"`, a list with
#'   \item{call}{the call.}
#'   \item{beta}{the `(ncol(x) + 1) x length(lambda)` coefficient path, the
#'     intercept in the first row; rows named from `colnames(x)` (`V1`, ...
#'     without them).}
#'   \item{lambda}{the `lambda` values fitted.}
#'   \item{df}{number of nonzero coefficients at each `lambda`, intercept
#'     not counted.}
#'   \item{iter}{coordinate sweeps at each `lambda` (for a computed
#'     sequence with `alpha > 0` the first entry counts the unpenalized
#'     fit).}
#'   \item{train.loss}{the mean training loss at each `lambda`: half the
#'     mean squared residual, the mean Huber loss or the mean check loss.}
#'   \item{loss, alpha, gamma, tau, penalty.factor, preprocess, screen}{the
#'     settings used.}
#'   \item{nobs, nvars}{dimensions of `x`.}
#'   \item{saturated}{`TRUE` when the path was truncated by `dfmax`.}
#'   \item{n.violations}{the number of optimality-condition violations that
#'     screening caused and the routine repaired.}
#'
#' @seealso [cv.corvane()], [predict.corvane()], [plot.corvane()]
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(100 * 5), 100, 5)
#' y <- drop(x %*% c(2, -1, 0, 0, 1)) + rt(100, df = 2)
#' fit <- corvane(x, y, nlambda = 20)
#' fit
#' coef(fit, s = 0.05)
#' median_fit <- corvane(x, y, loss = "quantile", tau = 0.5, nlambda = 20)
#' ridge_fit <- corvane(x, y, loss = "squared", alpha = 0, nlambda = 20)
#' @md
#' @rdname corvane
#' @export
corvane.default <- function(x, y, loss = c("huber", "quantile", "squared"), alpha = 1,
                    gamma, tau = 0.5, nlambda = 100, lambda.min.ratio, lambda,
                    penalty.factor, preprocess = c("standardize", "rescale", "none"),
                    screen = c("adaptive", "strong", "none"), dfmax,
                    max.iter = 10000, eps = 1e-9, trace = FALSE, cluster = NULL,
                    progress = NULL, ...) {
  this.call <- generic_call(match.call(), "corvane")
  check_dots(...)
  if (length(tau) > 1L && match.arg(loss) == "quantile") {
    return(corvane_tau(this.call, environment(), cluster, progress))
  }
  plan <- plan_fit(x, y, loss, alpha, gamma, tau, nlambda, lambda.min.ratio,
                   lambda, penalty.factor, preprocess, screen, dfmax, max.iter,
                   eps, trace)
  fit_plan(plan, this.call)
}

# Checks the arguments of corvane() (whose defaults it shares) and settles
# every default, the lambda sequence among them, without fitting; the
# settings come back as a list.
plan_fit <- function(x, y, loss, alpha, gamma, tau, nlambda, lambda.min.ratio,
                     lambda, penalty.factor, preprocess, screen, dfmax,
                     max.iter, eps, trace) {
  loss <- match.arg(loss)
  preprocess <- match.arg(preprocess)
  screen <- match.arg(screen)
  x <- check_x(x)
  n <- nrow(x)
  p <- ncol(x)
  y <- check_y(y, n)

  alpha <- check_number(alpha, "alpha", function(v) v >= 0 && v <= 1, "a number in [0, 1]")
  if (loss == "quantile") {
    tau <- check_number(tau, "tau", function(v) v > 0 && v < 1, "a number in (0, 1)")
  }
  if (loss == "huber") {
    if (missing(gamma)) {
      gamma <- default_gamma(y)
    } else {
      gamma <- check_number(gamma, "gamma", function(v) is.finite(v) && v > 0,
                            "a positive finite number")
    }
  }
  user <- !missing(lambda)
  if (user) {
    if (!is.numeric(lambda) || length(lambda) < 1L || anyNA(lambda) ||
        !all(is.finite(lambda)) || any(lambda <= 0)) {
      stop_arg("'lambda' must be a vector of positive finite numbers")
    }
    if (length(lambda) > 1L && any(diff(lambda) >= 0)) {
      stop_arg("'lambda' must be strictly decreasing")
    }
    lambda <- as.double(lambda)
    nlam <- length(lambda)
  } else {
    nlam <- check_count(nlambda, "nlambda", 1L)
    if (missing(lambda.min.ratio)) {
      lambda.min.ratio <- if (alpha > 0) {
        if (n > p) 1e-4 else 1e-2
      } else {
        if (n > p) 1e-6 else 1e-4
      }
    }
    lambda.min.ratio <- check_number(lambda.min.ratio, "lambda.min.ratio",
                                     function(v) v > 0 && v < 1, "a number in (0, 1)")
  }
  if (missing(penalty.factor)) {
    penalty.factor <- rep(1, p)
  } else {
    if (!is.numeric(penalty.factor) || length(penalty.factor) != p) {
      stop_arg(sprintf("'penalty.factor' must be a numeric vector of length ncol(x) (%d)", p))
    }
    if (anyNA(penalty.factor) || !all(is.finite(penalty.factor)) || any(penalty.factor < 0)) {
      stop_arg("'penalty.factor' must be nonnegative and finite")
    }
    penalty.factor <- as.double(penalty.factor)
  }
  if (!user && all(penalty.factor == 0)) {
    stop_arg("'penalty.factor' is all zero: there is no penalty to compute a lambda sequence for; give 'lambda'")
  }
  dfmax <- if (missing(dfmax)) p else check_count(dfmax, "dfmax", 0L)
  max.iter <- check_count(max.iter, "max.iter", 1L)
  eps <- check_number(eps, "eps", function(v) is.finite(v) && v > 0, "a positive finite number")
  trace <- check_flag(trace, "trace")

  # The routine works on y shifted to a location; the shift goes back into
  # the intercept at the end.
  y0 <- switch(loss, squared = mean(y), huber = median(y),
               quantile = quantile(y, tau, names = FALSE))
  ys <- y - y0
  ppflag <- switch(preprocess, standardize = 1L, rescale = 2L, none = 0L)
  scrflag <- switch(screen, adaptive = 1L, strong = 2L, none = 0L)
  pf <- c(0, penalty.factor)

  if (!user) {
    if (max(y) == min(y)) stop_arg("'y' is constant: no lambda sequence can be computed; give 'lambda'")
    stats <- column_stats(x, preprocess)
    pen <- stats$kept & penalty.factor > 0
    if (!any(pen)) {
      stop_arg("no penalized column of 'x' varies: check 'penalty.factor' or give 'lambda'")
    }
    lambda_max <- own_lambda_max(x, ys, loss, alpha, gamma, tau, penalty.factor,
                                 stats, pen, ppflag, dfmax, max.iter, eps)
    if (!is.na(lambda_max)) {
      user <- TRUE
      lambda <- if (nlam == 1L) lambda_max else
        lambda_max * exp(seq(0, log(lambda.min.ratio), length.out = nlam))
    } else {
      lambda <- double(nlam)
    }
  }

  list(x = x, y = y, n = n, p = p, loss = loss, alpha = alpha,
       gamma = if (loss == "huber") gamma, tau = tau, nlam = nlam,
       ratio = if (user) 0 else lambda.min.ratio, lambda = lambda, user = user,
       penalty.factor = penalty.factor, pf = pf, preprocess = preprocess,
       screen = screen, ppflag = ppflag, scrflag = scrflag, dfmax = dfmax,
       max.iter = max.iter, eps = eps, trace = trace, y0 = y0, ys = ys)
}

formals(plan_fit) <- formals(corvane.default)[
  setdiff(names(formals(corvane.default)), c("cluster", "progress", "..."))]

# Fits the path that plan_fit() settled. Without train.loss (the folds of a
# cross-validation need only predictions) the n x p x nlambda product for
# the training loss is skipped, and a runaway shows as non-finite values.
fit_plan <- function(plan, this.call, train.loss = TRUE) {
  x <- plan$x
  y <- plan$y
  n <- plan$n
  p <- plan$p
  loss <- plan$loss
  gamma <- plan$gamma
  tau <- plan$tau
  nlam <- plan$nlam
  dfmax <- plan$dfmax
  max.iter <- plan$max.iter
  preprocess <- plan$preprocess
  ys <- plan$ys
  res <- native_path(x, ys, loss, plan$alpha, gamma = gamma, tau = tau,
                     pf = plan$pf, eps = plan$eps, lambda_min = plan$ratio,
                     lambda = if (plan$user) plan$lambda else double(nlam),
                     nlam = nlam, ppflag = plan$ppflag, scrflag = plan$scrflag,
                     dfmax = routine_dfmax(dfmax, loss, plan$ppflag),
                     max_iter = max.iter, user = plan$user, message = plan$trace)

  beta <- matrix(res$beta, p + 1L, nlam)
  beta[1L, ] <- beta[1L, ] + plan$y0
  lambda <- res$lambda
  iter <- res$iter
  fitted <- !is.na(iter)
  saturated <- identical(res$saturated, 1L) || !all(fitted)
  if (saturated) {
    last <- if (all(fitted)) nlam else which(!fitted)[1L] - 1L
    if (last < 1L) {
      stop_arg(sprintf("more than dfmax = %d nonzero coefficients already at the first lambda; no lambda could be fitted",
                       dfmax))
    }
    warning(sprintf("more than dfmax = %d nonzero coefficients: path truncated after lambda %d of %d (%.4g)",
                    dfmax, last, nlam, lambda[last]), call. = FALSE)
    keep <- seq_len(last)
    beta <- beta[, keep, drop = FALSE]
    lambda <- lambda[keep]
    iter <- iter[keep]
  }
  capped <- which(iter >= max.iter)
  if (length(capped)) {
    shown <- if (length(capped) > 10L) c(capped[1:10], NA) else capped
    warning(sprintf("max.iter = %d sweeps reached without convergence at lambda %s",
                    max.iter,
                    paste(ifelse(is.na(shown), "...",
                                 sprintf("%d (%.4g)", shown, lambda[shown])),
                          collapse = ", ")),
            call. = FALSE)
  }
  vnames <- colnames(x)
  if (is.null(vnames)) vnames <- paste0("V", seq_len(p))
  dimnames(beta) <- list(c("(Intercept)", vnames), paste0("s", seq_along(lambda) - 1L))

  if (train.loss) {
    # a few lambdas at a time, so the residuals never take n x nlambda
    train.loss <- double(ncol(beta))
    for (idx in split(seq_along(train.loss), ceiling(seq_along(train.loss) / 8))) {
      r <- y - (x %*% beta[-1L, idx, drop = FALSE] + rep(beta[1L, idx], each = n))
      train.loss[idx] <- colMeans(loss_values(r, loss, gamma, tau))
    }
    rm(r)
    # Newton steps are undamped: on a badly scaled plain design they can
    # run away. No solution of the path fits worse than the constant at y0;
    # a fit cut short by max.iter may, but not by orders of magnitude.
    null.loss <- mean(loss_values(matrix(ys), loss, gamma, tau))
    diverged <- which(!is.finite(train.loss) | train.loss > 1e4 * (null.loss + 1e-8))
  } else {
    train.loss <- NULL
    diverged <- which(colSums(!is.finite(beta)) > 0)
  }
  if (length(diverged)) {
    hint <- if (preprocess == "standardize") "" else sprintf(paste0(
      "; the columns of 'x' may be too badly scaled for preprocess = \"%s\", ",
      "try preprocess = \"standardize\""), preprocess)
    stop_arg(sprintf("the fit diverged from lambda %d (%.4g) on: its training loss is far above that of the constant fit%s",
                     diverged[1L], lambda[diverged[1L]], hint))
  }

  structure(list(
    call = this.call, beta = beta, lambda = lambda,
    df = as.integer(colSums(beta[-1L, , drop = FALSE] != 0)),
    iter = iter, train.loss = train.loss, loss = loss, alpha = plan$alpha,
    gamma = if (loss == "huber") gamma else NULL,
    tau = if (loss == "quantile") tau else NULL,
    penalty.factor = plan$penalty.factor, preprocess = preprocess, screen = plan$screen,
    dfmax = dfmax, nobs = n, nvars = p, saturated = saturated,
    n.violations = if (is.null(res$n_violations)) 0L else res$n_violations
  ), class = "corvane")
}

# The lambda sequence of a plan: where the routine computes it, its bound
# comes from a one-lambda call (the unpenalized fit only), and the steps are
# taken as the routine takes them, so the values agree to the bit.
plan_lambda <- function(plan) {
  if (plan$user) return(plan$lambda)
  first <- native_path(plan$x, plan$ys, plan$loss, plan$alpha,
                       gamma = plan$gamma, tau = plan$tau, pf = plan$pf,
                       eps = plan$eps, lambda_min = plan$ratio, nlam = 1L,
                       ppflag = plan$ppflag, scrflag = plan$scrflag,
                       dfmax = routine_dfmax(plan$dfmax, plan$loss, plan$ppflag),
                       max_iter = plan$max.iter, user = 0L, message = 0L)$lambda
  lambda <- double(plan$nlam)
  lambda[1L] <- first
  if (plan$nlam > 1L) {
    factor <- exp(log(plan$ratio) / (plan$nlam - 1L))
    for (l in 2:plan$nlam) lambda[l] <- lambda[l - 1L] * factor
  }
  lambda
}

default_gamma <- function(y) {
  s <- mad(y)
  if (s <= 0) s <- mean(abs(y - median(y)))
  if (s <= 0) return(1)
  s / 2
}

# The first lambda of a default sequence where the wrapper, not the routine,
# computes it; NA where the routine's own bound is the right one (squared
# and Huber elastic net: the exact bound at the unpenalized fit).
own_lambda_max <- function(x, ys, loss, alpha, gamma, tau, penalty.factor,
                           stats, pen, ppflag, dfmax, max.iter, eps) {
  n <- length(ys)
  bound <- function(v, k) {
    g <- abs(prepared_crossprod(x, v, stats)) / (k * n)
    g[!pen] <- 0
    g / ifelse(pen, penalty.factor, 1)
  }
  if (alpha > 0) {
    if (loss != "quantile") return(NA_real_)
    # Smoothed-loss bound at the unpenalized fit, with the smoothing level
    # the path starts from (the routine's own bound uses the unsmoothed
    # derivative and sits far above the first entry).
    ctau <- 2 * tau - 1
    r0 <- ys
    extra <- which(penalty.factor == 0 & stats$kept)
    if (length(extra)) {
      b0 <- native_path(x, ys, loss, alpha, tau = tau, pf = c(0, penalty.factor),
                        eps = eps, lambda_min = 0.5, nlam = 1L, ppflag = ppflag,
                        scrflag = 0L, dfmax = length(ys) + ncol(x) + 1L,
                        max_iter = max.iter, user = 0L, message = 0L)$beta
      r0 <- ys - drop(x %*% b0[-1L]) - b0[1L]
    }
    g0 <- min(quantile_gamma(ys, tau), quantile_gamma(r0, tau))
    # The first lambda's sweeps move the intercept to the root of the
    # smoothed score; take the bound there.
    score <- function(b) sum(quantile_psi(r0 - b, g0, ctau))
    lo <- min(r0) - g0
    hi <- max(r0) + g0
    if (score(lo) > 0 && score(hi) < 0) {
      r0 <- r0 - uniroot(score, c(lo, hi), tol = 1e-10 * (hi - lo))$root
    }
    # a hair above the bound, so rounding cannot let a column in at the top
    return(max(bound(quantile_psi(r0, g0, ctau), 2)) / alpha * (1 + 1e-4))
  }
  # Ridge: gradient at the intercept-only fit, scaled so that the first fit
  # moves the fitted values by about a thousandth of the residual spread.
  d <- switch(loss, squared = ys, huber = huber_psi(ys, gamma),
              quantile = quantile_psi(ys, quantile_gamma(ys, tau), 2 * tau - 1))
  k <- if (loss == "quantile") 2 else 1
  spread <- mean(abs(ys))
  1000 * max(bound(d, k) * stats$sdp) / spread
}

# One path of the routine for loss and alpha on x, with the intercept
# column added here, and the shifted response. The other routine arguments
# come by name; those this routine does not take (the loss parameter of
# another loss, the elastic-net settings of a ridge path) are left out.
native_path <- function(x, y, loss, alpha, ...) {
  id <- native_id(loss, alpha)
  design <- cbind(1, x, deparse.level = 0L)
  dimnames(design) <- NULL
  args <- list(x = design, y = y, n = nrow(x), p = ncol(x) + 1L, intercept = 1L,
               alpha = alpha, ...)
  rm(design)
  args <- args[intersect(names(args), native_args(id))]
  out <- do.call(native_call, c(list(id), args))
  out[intersect(native_outputs, names(out))]
}

# The routine counts a nonzero intercept towards dfmax unless it never fits
# one (squared loss on a standardized design).
routine_dfmax <- function(dfmax, loss, ppflag) {
  min(.Machine$integer.max - 1, dfmax + !(loss == "squared" && ppflag == 1L))
}
