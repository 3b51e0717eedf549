# One routine call on the unit problem (through the adapter, native.R), and
# the path it gives, in the user's units.

# The routine counts a nonzero intercept towards dfmax unless it never fits
# one (squared loss on a standardized design, or no intercept).
routine_dfmax <- function(dfmax, loss, prob) {
  skips <- !prob$intercept || loss_entry(loss)$skips_intercept && prob$ppflag == 1L
  min(.Machine$integer.max - 1, dfmax + !skips)
}

# One routine call on the unit problem. `lambda` is a sequence in the
# routine's units, or NULL for the routine to compute nlam values down to
# `ratio`; further routine arguments by name override the settings'.
unit_call <- function(prob, settings, lambda, nlam, ratio, ...) {
  id <- native_id(settings$loss, settings$alpha)
  args <- list(x = prob$design, y = prob$y, pf = prob$pf, alpha = prob$alpha,
               eps = settings$eps, lambda_min = if (is.null(lambda)) ratio else 0,
               lambda = if (is.null(lambda)) double(nlam) else lambda, nlam = nlam,
               n = prob$n, p = prob$p, ppflag = prob$ppflag,
               scrflag = c(adaptive = 1L, strong = 2L, none = 0L)[[settings$screen]],
               intercept = as.integer(prob$intercept),
               dfmax = routine_dfmax(settings$dfmax, settings$loss, prob),
               max_iter = settings$max.iter, user = !is.null(lambda),
               message = settings$trace)
  param <- loss_entry(settings$loss)$param
  if (!is.null(param)) args[[param]] <- prob$param
  more <- list(...)
  args[names(more)] <- more
  # R gives a large vector back only at a collection. With a large design,
  # the garbage of what came before goes before .C copies it, and the two
  # copies .C made (the routine's and the one it returns) right after.
  large <- 8 * length(prob$design) >= 2^25 || prob$n >= 2^20
  if (large) gc(full = FALSE)
  res <- do.call(native_call, c(list(id), args[names(args) %in% native_args(id)]))
  res <- res[native_output_table[[id]]]
  if (large) gc(full = FALSE)
  res
}

# The path in the user's units: coefficients for every column of x (0 for a
# dropped one), the intercept with the location added back, and lambda.
native_path <- function(prob, settings, seq) {
  res <- if (all(prob$y == 0)) {
    # y is constant (so lambda was given): the constant fit solves every
    # lambda exactly, and the routine's tolerance, relative to a loss of
    # 0, could never be met
    list(beta = double(prob$p * seq$nlam), lambda = seq$lambda, iter = integer(seq$nlam))
  } else {
    unit_call(prob, settings, seq$lambda, seq$nlam, seq$ratio)
  }
  # (the routine's vector itself, given its dimensions: no copy of the path)
  b <- res$beta
  res$beta <- NULL
  dim(b) <- c(prob$p, seq$nlam)
  if (length(prob$kept) == settings$p) {
    # every column kept: the rows of b in the units of x, at once
    beta <- b * c(prob$sy, prob$sy / prob$unit)
    beta[1L, ] <- beta[1L, ] + prob$y0
  } else {
    beta <- matrix(0, settings$p + 1L, seq$nlam)
    beta[1L, ] <- prob$sy * b[1L, ] + prob$y0
    beta[prob$kept + 1L, ] <- b[-1L, , drop = FALSE] * (prob$sy / prob$unit)
  }
  if (!is.finite(sum(beta))) {
    check_mapped_range(beta[prob$kept + 1L, , drop = FALSE], b[-1L, , drop = FALSE], prob$kept,
                       colnames(settings$x))
  }
  list(beta = beta, lambda = lambda_to_user(prob, res$lambda), iter = res$iter,
       saturated = identical(res$saturated, 1L),
       n_violations = if (is.null(res$n_violations)) 0L else res$n_violations,
       y0 = prob$y0, unit_beta = b, unit_lambda = res$lambda)
}
