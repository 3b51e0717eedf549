# The user's lambda values in the routine's units.
user_lambda <- function(settings, prob) {
  list(lambda = lambda_to_routine(prob, settings$lambda), nlam = length(settings$lambda), ratio = 0)
}

# The default sequence in the routine's units, every value written out, so
# that any prefix of it can be fitted alone: nlambda values from the bound
# down to lambda.min.ratio times it. Where the routine's own bound is the
# right one (squared and Huber elastic net: the exact bound at the
# unpenalized fit) it comes from a one-lambda call, and the steps are taken
# as the routine takes them, so the values are the routine's to the bit.
default_lambda <- function(settings, prob) {
  if (!any(prob$pf[-1L] > 0)) {
    stop_arg("no penalized column of 'x' varies: check 'penalty.factor' or give 'lambda'")
  }
  nlam <- settings$nlambda
  ratio <- settings$lambda.min.ratio
  bound <- if (settings$alpha > 0) loss_entry(settings$loss)$lambda_max else ridge_lambda_max
  lambda <- if (is.null(bound)) lambda_sequence(routine_bound(prob, settings, ratio), ratio, nlam, TRUE) else
    lambda_sequence(bound(prob, settings), ratio, nlam, FALSE)
  list(lambda = lambda, nlam = nlam, ratio = 0)
}

# nlam values from top down to ratio * top, evenly spaced on the log scale.
# From the routine's own bound (`routine`) each value is the one before
# times exp(log(ratio) / (nlam - 1)), as the routine takes its steps, so
# that the values are the routine's to the bit; from R's own bounds they
# are top * exp(seq(0, log(ratio), length.out = nlam)).
lambda_sequence <- function(top, ratio, nlam, routine) {
  if (nlam == 1L) return(top)
  if (!routine) return(top * exp(seq(0, log(ratio), length.out = nlam)))
  lambda <- double(nlam)
  lambda[1L] <- top
  factor <- exp(log(ratio) / (nlam - 1L))
  for (l in 2:nlam) lambda[l] <- lambda[l - 1L] * factor
  lambda
}

# The routine's own lambda_max: the largest penalized score at its
# unpenalized fit, from a one-lambda call. Each column is prepared, and its
# score taken, on its own, so a call on the columns that can hold the
# largest score gives the same bits, at a fraction of the cost when p is
# large. Those columns are found from the scores at the best constant (the
# unpenalized fit when only the intercept is unpenalized; the routine's
# stops within its tolerance of it, and the constant here is found to a
# millionth of the range of y, which moves a score by far less than the
# margin). With other unpenalized columns the call gets every column.
routine_bound <- function(prob, settings, ratio) {
  near <- bound_columns(prob, settings)
  if (!is.null(near)) prob <- column_subproblem(prob, near)
  unit_call(prob, settings, NULL, 1L, ratio, message = 0L)$lambda
}

# The penalized columns whose score at the best constant is within 1% of
# the largest, or NULL where the call should get every column (other
# unpenalized columns, at most 20 columns, or no column standing out).
bound_columns <- function(prob, settings) {
  # (on a few columns the routine's scores cost less than finding them)
  if (!all(prob$pf[-1L] > 0) || prob$p <= 21L) return(NULL)
  entry <- loss_entry(settings$loss)
  y <- prob$y
  # the unpenalized fit: the best constant (the mean for the squared loss),
  # or without an intercept 0
  at <- if (!prob$intercept) 0 else if (isTRUE(entry$quadratic)) mean(y) else
    optimize(collecting(function(b) sum(entry$value(y - b, prob$param)), 6 * length(y)), range(y),
             tol = 1e-6 * diff(range(y)))$minimum
  # The scores only choose the columns: however they round, the largest
  # routine score is among those within 1% of the largest, and the routine
  # scores each column on its own. So the product may take the BLAS.
  settle(prob$n)
  score <- penalized_scores(prob, entry$psi(y - at, prob$param), entry$score_div,
                            product = function(x, v) drop(crossprod(x, v)))
  settle(prob$n)
  near <- which(score >= 0.99 * max(score))
  if (length(near) > prob$p / 2) NULL else near
}

# The lambda values of a fit in the user's units before it runs (for the
# folds of a cross-validation): the user's, or the default sequence, of
# which the fit keeps a prefix.
lambda_values <- function(settings) {
  if (!is.null(settings$lambda)) return(settings$lambda)
  prob <- unit_problem(settings, warn = FALSE)
  lambda_to_user(prob, default_lambda(settings, prob)$lambda)
}

# |x_j . v| / (k n) on the prepared scale of each column, over pf_j; 0 for
# unpenalized columns.
penalized_scores <- function(prob, v, k, product = fixed_crossprod) {
  xv <- product(prob$design, v)[-1L]
  g <- abs((xv - prob$shift * fixed_sum(v)) / prob$scale) / (k * prob$n)
  pf <- prob$pf[-1L]
  ifelse(pf > 0, g / pf, 0)
}

# The largest of penalized_scores() (times the columns' sdp with
# sdp = TRUE), as plain doubles in index order on the columns' plain-double
# statistics, since it feeds the routine. R's fast products and statistics
# pick the columns within 1% of the largest, which holds it however either
# rounds; only those are summed in plain doubles.
top_score <- function(prob, v, k, sdp = FALSE) {
  fast <- penalized_scores(prob, v, k, product = function(x, v) drop(crossprod(x, v)))
  if (sdp) fast <- fast * prob$sdp
  near <- which(fast >= 0.99 * max(fast))
  sub <- if (length(near) > (prob$p - 1L) / 2) exact_columns(prob, seq_len(prob$p - 1L)) else
    column_subproblem(exact_columns(prob, near), near)
  score <- penalized_scores(sub, v, k)
  if (sdp) score <- score * sub$sdp
  max(score)
}

# Ridge: no penalty makes a coefficient 0, so lambda_max is the gradient at
# the intercept-only fit, scaled so that the first fit moves the fitted
# values by about a thousandth of the residual spread.
ridge_lambda_max <- function(prob, settings) {
  entry <- loss_entry(settings$loss)
  d <- entry$psi(prob$y, prob$param)
  1000 * top_score(prob, d, entry$score_div, sdp = TRUE) / fixed_mean(abs(prob$y))
}

# Quantile elastic net: the bound of the smoothed loss at the unpenalized
# fit, with the smoothing level the path starts from (the routine's own
# bound uses the unsmoothed derivative and sits far above the first entry).
quantile_lambda_max <- function(prob, settings) {
  tau <- prob$param
  ctau <- 2 * tau - 1
  r0 <- prob$y
  g0 <- quantile_gamma(prob$y, tau)
  if (any(prob$pf[-1L] == 0)) {
    b0 <- unit_call(prob, settings, NULL, 1L, 0.5, scrflag = 0L,
                    dfmax = prob$n + prob$p, message = 0L)$beta
    # the design holds the intercept column: b0 with a 0 in front
    r0 <- prob$y - fixed_fitted(prob$design, c(0, b0))
    g0 <- min(g0, quantile_gamma(r0, tau))
  }
  # The first lambda's sweeps move the intercept to the root of the
  # smoothed score; take the bound there.
  score <- function(b) fixed_sum(quantile_psi(r0 - b, g0, ctau))
  lo <- min(r0) - g0
  hi <- max(r0) + g0
  if (prob$intercept && score(lo) > 0 && score(hi) < 0) {
    r0 <- r0 - fixed_root(score, lo, hi, tol = 1e-10 * (hi - lo), doubles = 10 * length(r0))
  }
  # a hair above the bound, so rounding cannot let a column in at the top
  top <- top_score(prob, quantile_psi(r0, g0, ctau), 2) / prob$alpha * (1 + 1e-4)
  settle_lambda_max(top, prob, settings)
}

# The bound above follows the routine's start only approximately (its band
# moves during the first sweeps, and more so at tau near 0 or 1 and beside
# unpenalized columns). So it is tried: if a penalized column is nonzero
# in the one-lambda fit there, the smallest lambda that keeps them all at
# zero is found by doubling and then bisection on the log scale, to 1%.
settle_lambda_max <- function(top, prob, settings) {
  pen <- which(prob$pf > 0)
  clear <- function(l) {
    b <- unit_call(prob, settings, l, 1L, 0, message = 0L)$beta
    all(b[pen] == 0)
  }
  if (clear(top)) return(top)
  lo <- top
  hi <- top * 2
  while (!clear(hi)) {
    lo <- hi
    hi <- hi * 2
    if (!is.finite(hi)) stop("no lambda keeps the penalized coefficients of the quantile fit at zero", call. = FALSE)
  }
  while (hi / lo > 1.01) {
    mid <- sqrt(lo * hi)
    if (clear(mid)) hi <- mid else lo <- mid
  }
  hi
}
