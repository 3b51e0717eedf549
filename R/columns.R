# The design the routine gets and the statistics of its columns: which
# columns it is given, and on what scale.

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
  sq <- column_squares(design)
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
  sdv <- v
  sdv[which(sdv < 0)] <- 0
  sdv <- sqrt(sdv)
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
  norm <- sqrt(sq)
  norm[!is.na(odd)] <- Inf
  rng <- hi - lo
  constant <- sdv <= n * .Machine$double.eps * sqrt(mu^2 + sdv^2)
  constant[!is.na(odd)] <- !odd[!is.na(odd)]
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

# The sums of squares of the design's columns but the first. On a tall
# design, or a small one, one temporary of the design's size, which R
# gives back whole: blocks of long columns would leave their pieces in the
# C heap, which keeps them. A large design of short columns goes by blocks
# of about 256 kB, which stay in cache and, collected as they go, reuse
# their memory: a temporary of the design's size is new memory the system
# must map, which costs more than the squares (the same sums: each
# column's is taken whole either way).
column_squares <- function(design) {
  n <- nrow(design)
  p <- ncol(design) - 1L
  width <- 2^15 %/% n
  if (width < 8L || length(design) < 2^21) return(.colSums(design * design, n, p + 1L)[-1L])
  sq <- double(p)
  # (a collection costs about a millisecond: one for each 32 MB)
  gone <- collector(2^22)
  for (start in seq(1L, p, by = width)) {
    j <- start:min(p, start + width - 1L)
    a <- design[, j + 1L, drop = FALSE]
    sq[j] <- .colSums(a * a, n, length(j))
    gone(2 * length(a))
  }
  sq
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

# The problem on the kept columns `j` (positions among them) alone, with
# the intercept column.
column_subproblem <- function(prob, j) {
  prob$design <- prob$design[, c(1L, j + 1L), drop = FALSE]
  for (field in c("kept", "unit", "shift", "scale", "sdp", "fixed")) {
    prob[[field]] <- prob[[field]][j]
  }
  prob$pf <- prob$pf[c(1L, j + 1L)]
  prob$norms <- prob$norms[c(1L, j + 1L)]
  prob$p <- length(j) + 1L
  prob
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
