# The problem as the routines see it: the only place that maps a fit between
# the user's units and the routines' units.
#
# The routines hold absolute constants that suit data of about unit scale:
# a coordinate step of at most 1e-6 is not applied, the semismooth branch
# test |z + beta| > 1 adds the dimensionless z to a coefficient, the
# quantile smoothing band has a floor of 0.001, and a column whose standard
# deviation (or range) is at most 1e-6 counts as constant. So the routine
# is always called on a response of unit scale and, when the columns are
# standardized or rescaled anyway, on columns of unit scale, and the result
# is mapped back exactly (unit_map()). The response is divided by its
# spread itself, so that the routine sees the same numbers, up to rounding,
# whatever the units of y. A column far from unit spread is divided by the
# power of two nearest its spread: the division is exact, and a
# standardized or rescaled column divided by a power of two prepares to the
# very same bits.
#
# Rules of the routines that R mirrors, and why:
# - The lambda sequence: lambda[l] = lambda[l - 1] * exp(log(ratio) /
#   (nlam - 1)), so that the sequence of a cross-validation is known before
#   the full path runs and equals it bit for bit (lambda_values()).
# - The first smoothing level of the quantile routines (quantile_gamma())
#   and the score normaliser x_j . psi / (2n), for the quantile lambda_max.
# - lambda_max is the largest score over the penalized columns, each
#   column prepared and scored on its own: routine_bound() calls the routine
#   on the columns that can hold it, and gets the same bits.
# - dfmax counts a nonzero intercept, except where the routine fits none
#   (squared loss, standardized design; no intercept): routine_dfmax().
# - Which columns the routine drops. Under "standardize" and "rescale" R
#   decides (a column is constant when its standard deviation is at most
#   n * .Machine$double.eps times its root mean square: within the rounding
#   of its mean), leaves those columns out of the design, and divides the
#   others by their unit, so the routine's 1e-6 test never comes near the
#   columns it sees and R's statistics need not round as the routine's do.
#   Under "none" the routine's own test decides (range > 1e-6); R computes
#   the range with min and max, which round to the same bits.
# Sums and products that feed a routine (the response's location and
# spread, the columns' statistics, the lambda bounds) add plain doubles in
# index order (R/fixed.R), so every machine gives the same bits; the
# training loss uses R's own sums and the BLAS.

# The unit of a positive scale: the nearest power of two (1 for 0 or a
# scale that is not finite).
unit_of <- function(s) {
  u <- 2^round(log2(s))
  ifelse(is.finite(u) & u > 0, u, 1)
}

# How lambda and alpha map when the response is divided by s, for a loss
# with L(s r) = s^degree L(r) and beta = s beta': the objective divided by
# s^degree is the same problem with lambda' = lambda * factor and alpha'.
unit_map <- function(alpha, s, degree) {
  l1 <- alpha * fixed_power(s, 1 - degree)
  l2 <- (1 - alpha) * fixed_power(s, 2 - degree)
  list(factor = l1 + l2, alpha = if (alpha > 0) l1 / (l1 + l2) else 0)
}

# lambda in the routine's units, and back (the factor of unit_map()).
lambda_to_routine <- function(prob, lambda) lambda * prob$lambda_factor
lambda_to_user <- function(prob, lambda) lambda / prob$lambda_factor

# Everything the routine is given, from the settings: the shifted response
# in its unit, the design (intercept column first, then the kept columns
# divided by their unit), the mapped alpha and loss parameter, and the
# statistics of the design's columns as the routine prepares them.
unit_problem <- function(settings, warn = TRUE) {
  entry <- loss_entry(settings$loss)
  y <- settings$y
  intercept <- settings$intercept
  # Without an intercept the response is not shifted; its unit is still its
  # spread (so the routine's absolute step rule bites where it does with
  # one), or for a constant y its size: the spread of y and -y together.
  # the best constant (without an intercept, 0) gives the null loss
  c0 <- if (intercept) entry$constant(y, settings$param) else 0
  y0 <- if (intercept && !is.null(entry$location)) entry$location(y, settings) else c0
  settle(settings$n)
  sy <- entry$spread(y, settings)
  if (!intercept && max(y) == min(y)) sy <- entry$spread(c(y, -y), settings)
  settle(settings$n)
  constant <- if (intercept) max(y) == min(y) else all(y == 0)
  if (constant) sy <- 1
  if (!constant && !(is.finite(sy^entry$degree) && sy^entry$degree > 0)) {
    stop_arg(sprintf(paste0("'y' ranges over %.3g: its losses under loss = \"%s\" leave the range ",
                            "of doubles (its spread must be within 1e-150 to 1e150); rescale 'y'"),
                     max(y) - min(y), settings$loss))
  }
  if (settings$preprocess == "none" && max(abs(range(settings$x))) > 1e150) {
    stop_arg(paste0("'x' has entries beyond 1e150, whose squares the routine takes as they are under ",
                    "preprocess = \"none\" and which overflow; use preprocess = \"standardize\" or rescale 'x'"))
  }
  cols <- settings$columns
  if (is.null(cols)) cols <- unit_columns(settings$x, settings$preprocess, intercept)
  if (warn) warn_dropped(cols, colnames(settings$x), settings$preprocess)
  map <- unit_map(settings$alpha, sy, entry$degree)
  kept <- cols$kept
  check_coefficient_range(sy / cols$unit, cols, colnames(settings$x))
  # the columns' Euclidean norms, a hair above (for the bounds of the check)
  norm <- c(if (intercept) sqrt(settings$n) else 0, cols$norm[kept]) * (1 + 1e-6)
  list(y0 = y0, sy = sy, y = (y - y0) / sy, c0 = (c0 - y0) / sy, design = cols$design, kept = kept,
       unit = cols$unit[kept], shift = cols$shift[kept], scale = cols$scale[kept],
       sdp = cols$sdp[kept], fixed = cols$fixed[kept], preprocess = settings$preprocess,
       norms = norm, n = settings$n, p = length(kept) + 1L,
       pf = c(0, settings$penalty.factor[kept]), alpha = map$alpha,
       lambda_factor = map$factor, param = entry$unit_param(settings$param, sy),
       intercept = intercept,
       ppflag = if (intercept) c(standardize = 1L, rescale = 2L, none = 0L)[[settings$preprocess]] else 0L)
}

# The design the routine gets (intercept column first) and the statistics
# of each column of x: one copy of x and one blocked pass over it. A column
# is divided by its unit only where its spread is far from 1: dividing by a
# power of two changes no bit of the prepared column, so only the routine's
# test for constant columns (a spread of at most 1e-6) needs it, and a
# column of normal spread is left as it is.
#
# The statistics take R's fast sums. Only the choice of the columns and
# of their units reaches the routine, so a column whose choice could turn
# on the last bits of its statistics gets the plain-double ones
# (fixed_column()), the same on every machine: where the variance cancels
# or leaves the range, and where its spread lies within the sums' rounding
# of a power of two that decides its unit (`fixed` marks them). The lambda
# bounds that rest on the statistics of the best columns recompute those
# (exact_columns()).
#
# Without an intercept no column may be shifted, so R scales the columns
# itself (standardize: by the standard deviation, not centred; rescale: by
# the range) and the routine, called with intercept = 0 on its plain
# preparation, takes them as they are; the first column of the design is
# then zeros, which the routine never fits. There every column's
# statistics are the plain-double ones.
unit_columns <- function(x, preprocess, intercept = TRUE) {
  n <- nrow(x)
  p <- ncol(x)
  design <- cbind(1, x, deparse.level = 0L)
  storage.mode(design) <- "double"
  dimnames(design) <- NULL
  mu <- .colSums(design, n, p + 1L)[-1L] / n
  # (one temporary of the design's size, which R gives back whole)
  sq <- .colSums(design * design, n, p + 1L)[-1L]
  lo <- hi <- double(p)
  if (preprocess != "standardize") {
    gone <- collector()
    for (k in seq_len(p)) {
      v <- design[, k + 1L]
      lo[k] <- min(v)
      hi[k] <- max(v)
      gone(n)
    }
  }
  v <- sq / n - mu * mu
  sdv <- sqrt(pmax(v, 0))
  # The fast sums are within 3 n eps sq / n of the exact variance, and so
  # are the plain-double ones: a spread that far from a power of two where
  # the unit changes (2^-10, 2^10, and the midpoints beyond) is recomputed.
  slack <- 8 * n * .Machine$double.eps * (sq / n) / v
  t <- log2(sdv)
  edge <- abs(abs(t) - 10) <= slack | (abs(t) > 10 - slack & abs(abs(t - round(t)) - 0.5) <= slack)
  fixed <- !(v > 1e-6 * mu * mu) | !is.finite(v) | !is.finite(mu) | v < 2^-900 |
    (preprocess == "standardize" & edge) | !intercept
  fixed[is.na(fixed)] <- TRUE
  odd <- rep(NA, p)
  for (k in which(fixed)) {
    f <- fixed_column(design[, k + 1L])
    mu[k] <- f[["mu"]]
    sdv[k] <- f[["sdv"]]
    odd[k] <- f[["odd"]]
  }
  # Euclidean norms, for the check's bounds; none where the squares leave
  # the range
  norm <- ifelse(is.na(odd), sqrt(sq), Inf)
  rng <- hi - lo
  constant <- ifelse(is.na(odd), sdv <= n * .Machine$double.eps * sqrt(mu^2 + sdv^2), !odd)
  kept <- if (preprocess == "none") rng > 1e-6 else !constant
  spread <- switch(preprocess, standardize = sdv, rescale = rng, none = rep(1, p))
  sdp <- switch(preprocess, standardize = rep(1, p), rescale = sdv / rng, none = sdv)
  if (!intercept) {
    design[, 1L] <- 0
    for (j in which(kept & spread != 1)) design[, j + 1L] <- design[, j + 1L] / spread[j]
    if (!all(kept)) design <- design[, c(1L, which(kept) + 1L), drop = FALSE]
    unit <- ifelse(kept, spread, 1)
    return(list(design = design, kept = which(kept), constant = constant,
                tiny = !kept & !constant, unit = unit, shift = double(p),
                scale = rep(1, p), sdp = sdp, fixed = fixed, norm = norm / unit,
                preprocess = preprocess))
  }
  unit <- ifelse(kept & (spread < 2^-10 | spread > 2^10), unit_of(spread), 1)
  for (j in which(unit != 1)) design[, j + 1L] <- design[, j + 1L] / unit[j]
  if (!all(kept)) design <- design[, c(1L, which(kept) + 1L), drop = FALSE]
  list(design = design, kept = which(kept), constant = constant,
       tiny = !kept & !constant, unit = unit,
       shift = switch(preprocess, standardize = mu, rescale = lo, none = double(p)) / unit,
       scale = spread / unit, sdp = sdp, fixed = fixed, norm = norm / unit,
       preprocess = preprocess)
}

# The mean, standard deviation and, where the moments leave the range,
# whether the column varies (else NA), of a column, adding plain doubles in
# index order (fixed.R): one pass for the second moment, two where it
# would cancel. A column whose moments overflow or underflow (entries near
# 1e300 or 1e-300) is divided first by a power of two near its largest
# entry: exact, and its statistics then come out in range.
fixed_column <- function(x) {
  n <- length(x)
  m <- fixed_sum(x) / n
  v <- max(fixed_sum(x * x) / n - m * m, 0)
  if (isTRUE(v <= 1e-6 * m * m)) v <- fixed_sum((x - m)^2) / n
  if (is.finite(v) && is.finite(m) && v >= 2^-900) return(c(mu = m, sdv = sqrt(v), odd = NA))
  big <- unit_of(max(abs(x)))
  xs <- x / big
  ms <- fixed_sum(xs) / n
  ss <- sqrt(fixed_sum((xs - ms)^2) / n)
  c(mu = ms * big, sdv = ss * big, odd = ss > n * .Machine$double.eps * sqrt(ms^2 + ss^2))
}

# The problem with the plain-double statistics for its kept columns `j`
# (positions among the kept), as the lambda bounds take them: computed on
# the design's column, which is x's divided by a power of two, so they are
# x's divided by it to the bit.
exact_columns <- function(prob, j) {
  for (k in j[!prob$fixed[j]]) {
    f <- fixed_column(prob$design[, k + 1L])
    if (prob$preprocess == "standardize") {
      prob$shift[k] <- f[["mu"]]
      prob$scale[k] <- f[["sdv"]]
    } else {
      sdv <- f[["sdv"]] * prob$unit[k]
      prob$sdp[k] <- if (prob$preprocess == "rescale") sdv / (prob$scale[k] * prob$unit[k]) else sdv
    }
    prob$fixed[k] <- TRUE
  }
  prob
}

# The coefficient of a column in the units of x is the routine's, of about
# unit size, times factor = (spread of y) / (unit of the column). A column
# of x whose spread is so small (denormal) that the factor overflows cannot
# have a finite coefficient; the routine would run on it and return
# infinities.
check_coefficient_range <- function(factor, cols, names) {
  bad <- intersect(which(!is.finite(factor)), cols$kept)
  if (!length(bad)) return(invisible())
  spread <- cols$scale[bad] * cols$unit[bad]
  one <- length(bad) == 1L
  stop_arg(sprintf(paste0("column%s %s of 'x' var%s too little for a finite coefficient: %s spread is %s%.3g, ",
                          "and on that scale a coefficient is about the spread of 'y' over the column's, ",
                          "beyond the largest double; multiply %s by a power of ten"),
                   if (one) "" else "s", column_labels(bad, names), if (one) "ies" else "y",
                   if (one) "its" else "their", if (one) "" else "down to ", min(spread),
                   if (one) "it" else "them"))
}

# After the path is mapped back: a coefficient that the routine returned
# finite but that overflowed on the scale of x.
check_mapped_range <- function(mapped, unit_beta, kept, names) {
  # (a finite sum: every entry is; no copy of the path for the usual case)
  if (is.finite(sum(mapped))) return(invisible())
  lost <- !is.finite(mapped) & is.finite(unit_beta)
  if (!any(lost)) return(invisible())
  bad <- kept[rowSums(lost) > 0]
  stop_arg(sprintf(paste0("the coefficients of %s of 'x' overflow the range of doubles on the scale ",
                          "of x (the column%s vary too little); multiply %s by a power of ten"),
                   column_labels(bad, names), if (length(bad) > 1L) "s" else "",
                   if (length(bad) > 1L) "them" else "it"))
}

column_labels <- function(j, names) {
  v <- if (is.null(names)) paste0("V", j) else names[j]
  paste0("'", v, "'", collapse = ", ")
}

warn_dropped <- function(cols, names, preprocess) {
  label <- function(j) column_labels(j, names)
  if (any(cols$constant)) {
    warning(sprintf("constant column%s of 'x' left out (coefficient 0): %s",
                    if (sum(cols$constant) > 1L) "s" else "", label(which(cols$constant))),
            call. = FALSE)
  }
  if (any(cols$tiny)) {
    warning(sprintf(paste0("column%s of 'x' with a range of at most 1e-6 left out, as preprocess = \"%s\" ",
                           "treats them as constant (coefficient 0; preprocess = \"standardize\" fits them): %s"),
                    if (sum(cols$tiny) > 1L) "s" else "", preprocess, label(which(cols$tiny))),
            call. = FALSE)
  }
}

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
  res <- do.call(native_call, c(list(id), args[intersect(names(args), native_args(id))]))
  res <- res[intersect(native_outputs, names(res))]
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
  b <- matrix(res$beta, prob$p, seq$nlam)
  beta <- matrix(0, settings$p + 1L, seq$nlam)
  beta[1L, ] <- prob$sy * b[1L, ] + prob$y0
  beta[prob$kept + 1L, ] <- b[-1L, , drop = FALSE] * (prob$sy / prob$unit)
  check_mapped_range(beta[prob$kept + 1L, , drop = FALSE], b[-1L, , drop = FALSE], prob$kept,
                     colnames(settings$x))
  list(beta = beta, lambda = lambda_to_user(prob, res$lambda), iter = res$iter,
       saturated = identical(res$saturated, 1L),
       n_violations = if (is.null(res$n_violations)) 0L else res$n_violations,
       y0 = prob$y0, unit_beta = b, unit_lambda = res$lambda)
}
