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
# spread, the lambda bounds, the columns' statistics where a choice of the
# routine's columns turns on them) add plain doubles in index order
# (R/fixed.R), so every machine gives the same bits; the training loss and
# the other statistics use R's own sums and the BLAS.
#
# The design and its column statistics are in columns.R, the routine call
# on the unit problem and the path it gives in routine.R.

# The unit of a positive scale: the nearest power of two (1 for 0 or a
# scale that is not finite).
unit_of <- function(s) {
  u <- 2^round(log2(s))
  u[!(is.finite(u) & u > 0)] <- 1
  u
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

# The response in the routine's units: its location y0 and spread sy (in
# the units of y), the best constant c0 and y, both shifted and divided.
# Where the loss's response rests on y alone (`response_of_y`), a pilot's
# serves the fit (the settings' `memo`): the same vector, made once.
unit_response <- function(settings, entry) {
  memo <- settings$memo
  key <- list(settings$y, settings$intercept, settings$loss)
  if (isTRUE(entry$response_of_y) && is.environment(memo) && identical(memo$key, key)) {
    return(memo$response)
  }
  y <- settings$y
  intercept <- settings$intercept
  # Without an intercept the response is not shifted; its unit is still its
  # spread (so the routine's absolute step rule bites where it does with
  # one), or for a constant y its size: the spread of y and -y together.
  # the best constant (without an intercept, 0) gives the null loss
  c0 <- if (intercept) entry$constant(y, settings$param) else 0
  y0 <- if (intercept && !is.null(entry$location)) entry$location(y, settings, c0) else c0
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
  resp <- list(y0 = y0, sy = sy, c0 = (c0 - y0) / sy, y = (y - y0) / sy)
  if (isTRUE(entry$response_of_y) && is.environment(memo)) {
    memo$key <- key
    memo$response <- resp
  }
  resp
}

# Everything the routine is given, from the settings: the shifted response
# in its unit, the design (intercept column first, then the kept columns
# divided by their unit), the mapped alpha and loss parameter, and the
# statistics of the design's columns as the routine prepares them.
unit_problem <- function(settings, warn = TRUE) {
  entry <- loss_entry(settings$loss)
  intercept <- settings$intercept
  resp <- unit_response(settings, entry)
  sy <- resp$sy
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
  list(y0 = resp$y0, sy = sy, y = resp$y, c0 = resp$c0, design = cols$design, kept = kept,
       unit = cols$unit[kept], shift = cols$shift[kept], scale = cols$scale[kept],
       sdp = cols$sdp[kept], fixed = cols$fixed[kept], preprocess = settings$preprocess,
       norms = norm, n = settings$n, p = length(kept) + 1L,
       pf = c(0, settings$penalty.factor[kept]), alpha = map$alpha,
       lambda_factor = map$factor, param = entry$unit_param(settings$param, sy),
       intercept = intercept,
       ppflag = if (intercept) c(standardize = 1L, rescale = 2L, none = 0L)[[settings$preprocess]] else 0L)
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
