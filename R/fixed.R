# Arithmetic with the same bits on every machine, for everything a routine
# is given and every documented identity that rests on R's numbers.
#
# R's own sums (sum(), mean(), colSums(), the middle pair of median()) and
# its internal matrix product (options(matprod = "internal")) accumulate in
# long double, which is 80 bits wide on x86-64, 128 bits (in software) on
# aarch64 Linux and plain double on Apple arm64, so their last bits differ
# between machines; the BLAS differs between libraries and thread counts.
# These helpers add plain doubles one at a time, in index order, as the
# routines do, through two functions of R that do exactly that: diffinv()
# (a running sum, for a vector) and rowsum() (each entry of a column added
# to a double accumulator, row after row, for the columns of a matrix).
# test-fixed.R holds every helper to a plain loop on data that a longer
# accumulator rounds differently. rowsum() hashes its group once per call,
# which pays off from a few columns on; narrower matrices go column by
# column. Products go by blocks of columns, with temporaries of about 16 MB.

# The sum of a vector.
fixed_sum <- function(v) diffinv(as.double(v))[length(v) + 1L]

# Column sums of a matrix.
fixed_colsums <- function(x) {
  if (!is.double(x)) storage.mode(x) <- "double"
  n <- nrow(x)
  p <- ncol(x)
  if (p <= 8L || n == 0L) return(vapply(seq_len(p), function(j) fixed_sum(x[, j]), 0))
  unname(rowsum(x, rep.int(1L, n), reorder = FALSE)[1L, ])
}

fixed_mean <- function(v) fixed_sum(v) / length(v)

# The median as stats::median() defines it, the middle pair's mean rounded
# once (and halved first where their sum would overflow).
fixed_median <- function(v) {
  n <- length(v)
  half <- (n + 1L) %/% 2L
  if (n %% 2L == 1L) return(sort(v, partial = half)[half])
  m <- sort(v, partial = half + 0:1)[half + 0:1]
  s <- m[1L] + m[2L]
  if (is.finite(s)) s / 2 else m[1L] / 2 + m[2L] / 2
}

# stats::mad() at its defaults.
fixed_mad <- function(v) 1.4826 * fixed_median(abs(v - fixed_median(v)))

# s^k for a whole number k, by multiplications (and one division): R's ^
# calls the C library's pow() for any k but 2.
fixed_power <- function(s, k) {
  out <- rep(1, length(s))
  for (i in seq_len(abs(k))) out <- out * s
  if (k < 0) 1 / out else out
}

# x' v.
fixed_crossprod <- function(x, v) {
  n <- nrow(x)
  p <- ncol(x)
  v <- as.double(v)
  width <- min(p, 2^21 %/% max(1L, n))
  if (width <= 8L) return(vapply(seq_len(p), function(j) fixed_sum(x[, j] * v), 0))
  vw <- rep.int(v, width)  # a product of equal lengths is R's fast loop
  out <- double(p)
  gone <- collector()
  for (start in seq.int(1L, p, by = width)) {
    j <- start:min(p, start + width - 1L)
    xb <- if (width == p) x else x[, j, drop = FALSE]
    out[j] <- fixed_colsums(if (length(j) == width) xb * vw else xb * v)
    gone(2 * length(xb))
  }
  out
}

# x b for a vector or a matrix b: x[, j] b[j, ] added up over j in index
# order, skipping the rows of b that are all 0 (their terms are zeros,
# which change no sum); by blocks of rows.
fixed_product <- function(x, b) {
  b <- as.matrix(b)
  n <- nrow(x)
  out <- matrix(0, n, ncol(b))
  cols <- true_rows(b != 0)
  gone <- collector()
  for (i in row_blocks(n, ncol(b))) {
    part <- matrix(0, length(i), ncol(b))
    for (j in cols) {
      part <- part + x[i, j] * rep(b[j, ], each = length(i))
      gone(4 * length(part))
    }
    out[i, ] <- part
  }
  out
}

# b[1] + x b[-1], for x without its intercept column.
fixed_fitted <- function(x, b) {
  f <- rep(b[1L], nrow(x))
  cols <- which(b[-1L] != 0)
  if (3 * length(f) * length(cols) < collector_every) {
    # too few temporaries for the collector ever to collect
    for (j in cols) f <- f + x[, j] * b[j + 1L]
    return(f)
  }
  gone <- collector()
  blocks <- row_blocks(nrow(x), 1L)
  for (i in blocks) {
    part <- f[i]
    for (j in cols) {
      # (a whole column is taken faster than its rows)
      part <- part + (if (length(blocks) == 1L) x[, j] else x[i, j]) * b[j + 1L]
      gone(3 * length(part))
    }
    f[i] <- part
  }
  f
}

# Blocks of the rows 1..n for temporaries of `width` columns: about 2^16
# doubles each, which stay in cache and, collected as they go
# (collector()), are made again in the same memory (temporaries of n
# doubles each would take new memory that the process keeps).
row_blocks <- function(n, width) {
  step <- max(1L, 2^16 %/% width)
  lapply(seq.int(1L, n, by = step), function(start) start:min(n, start + step - 1L))
}

# A root of f between a and b, where f changes sign, to within tol: Brent's
# method (bisection, secant and inverse quadratic steps), in R arithmetic
# one operation at a time, where the compiled steps of uniroot() may be
# contracted into FMA on some machines. A call of f makes about `doubles`
# doubles of temporaries (collector()).
fixed_root <- function(f, a, b, tol, doubles = 0) {
  f <- collecting(f, doubles)
  fa <- f(a)
  fb <- f(b)
  if (fa == 0) return(a)
  if (fb == 0) return(b)
  c <- a
  fc <- fa
  for (k in seq_len(1000L)) {
    prev <- b - a
    if (abs(fc) < abs(fb)) {
      a <- b; b <- c; c <- a
      fa <- fb; fb <- fc; fc <- fa
    }
    tol_act <- 2 * .Machine$double.eps * abs(b) + tol / 2
    step <- (c - b) / 2
    if (abs(step) <= tol_act || fb == 0) return(b)
    if (abs(prev) >= tol_act && abs(fa) > abs(fb)) {
      cb <- c - b
      if (a == c) {
        t1 <- fb / fa
        p <- cb * t1
        q <- 1 - t1
      } else {
        q <- fa / fc
        t1 <- fb / fc
        t2 <- fb / fa
        p <- t2 * (cb * q * (q - t1) - (b - a) * (t1 - 1))
        q <- (q - 1) * (t1 - 1) * (t2 - 1)
      }
      if (p > 0) q <- -q else p <- -p
      if (p < 0.75 * cb * q - abs(tol_act * q) / 2 && p < abs(prev * q / 2)) step <- p / q
    }
    if (abs(step) < tol_act) step <- if (step > 0) tol_act else -tol_act
    a <- b
    fa <- fb
    b <- b + step
    fb <- f(b)
    if ((fb > 0 && fc > 0) || (fb < 0 && fc < 0)) {
      c <- a
      fc <- fa
    }
  }
  b
}
