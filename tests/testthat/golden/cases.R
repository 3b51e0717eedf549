# Data and calls of the pinned cases, shared by tools/make-golden.R (which
# writes the pins) and test-golden.R (which checks them). A case is one row
# of cases.tsv; its outputs are serialised as exact hex text.

# The data of a case, from integer recipes alone: no random numbers, no
# BLAS and no libm, so that every machine builds the same bits; and user
# lambdas wherever the routine would compute its sequence with exp and log
# (make-golden.R lets it compute a one-lambda sequence only, its bound).
# golden_ints() mixes a counter, the case's seed and a stream number in
# 15-bit integer arithmetic (no product reaches 2^31). Every value made from
# them is a fixed sequence of single IEEE operations, and most are dyadic
# (multiples of a power of two), whose sums are exact in any order.
golden_ints <- function(seed, count, stream) {
  m <- 32767L
  h <- bitwAnd(seq_len(count) * 1103L + (seed %% 32768L) * 7L + stream * 12345L, m)
  # rounds of xorshifts and odd multipliers: a permutation of 0..32767
  for (k in 1:3) {
    h <- bitwXor(h, bitwShiftR(h, 7L))
    h <- bitwAnd(h * 5693L + 4321L, m)
    h <- bitwXor(h, bitwShiftR(h, 5L))
    h <- bitwAnd(h * 2897L, m)
  }
  h
}

# Roughly standard normal: a scaled sum of four uniforms on (0, 1) with 16
# binary digits each.
golden_normal <- function(seed, count, stream) {
  u <- matrix((2 * golden_ints(seed, 4L * count, stream) + 1) / 65536, 4L)
  (u[1L, ] + u[2L, ] + u[3L, ] + u[4L, ] - 2) * 1.75
}

golden_data <- function(cs) {
  n <- cs$n; p <- cs$p; q <- max(p - 1, 0)
  seed <- cs$seed
  x <- matrix(golden_normal(seed, n * q, 1L), n, q)
  if (p > 1) {
    # columns on different scales and centres, so preparation matters
    k <- seq_len(q) - 1
    x <- x * rep(0.5 + 0.25 * (k %% 15), each = n) + rep(-2 + 0.25 * (k %% 21), each = n)
  }
  if (cs$design == "corr" && p > 2)  # neighbours strongly alike: the strong
    for (j in 2:q) x[, j] <- 0.875 * x[, j - 1] + 0.375 * x[, j]  # rule errs
  if (cs$design == "rounded" && p > 1) x <- floor(4 * x) / 4  # ties, exact values
  if (cs$design == "const" && p > 2) x[, 2] <- 3             # a constant column
  if (cs$design == "binary" && p > 1) x[] <- as.double(golden_ints(seed, n * q, 2L) %% 5L < 2L)
  b <- numeric(q)
  b[seq_len(min(3, q))] <- c(1.5, -1, 0.5)[seq_len(min(3, q))]
  e <- golden_normal(seed, n, 3L)
  # heavy tails: one observation in eight with eight times the spread
  if (cs$heavy) e <- e * ifelse(golden_ints(seed, n, 4L) %% 8L == 0L, 8, 1)
  y <- 0.75 + e
  for (j in seq_len(q)) y <- y + x[, j] * b[j]
  if (cs$design == "rounded") y <- floor(4 * y) / 4
  pf <- rep(1, p)
  pf[1] <- 0
  if (cs$pf == "mixed" && p > 3) {
    pf[-1] <- 0.5 + 0.25 * ((seq_len(q) - 1) %% 7)
    pf[3] <- 0  # an unpenalized non-intercept column
  }
  lambda <- double(cs$nlam)
  if (cs$user) {
    # from a tenth of the range of y down by a factor of 0.75 per step
    lambda[1] <- 0.09375 * (max(y) - min(y))
    for (l in seq_len(cs$nlam)[-1]) lambda[l] <- lambda[l - 1] * 0.75
  }
  list(x1 = cbind(1, x), y = y, pf = pf, lambda = lambda)
}

golden_call <- function(cs) {
  d <- golden_data(cs)
  args <- list(lambda = d$lambda, x = d$x1, y = d$y, pf = d$pf,
               alpha = cs$alpha,
               eps = cs$eps, lambda_min = cs$lambda_min, nlam = cs$nlam,
               n = cs$n, p = cs$p, ppflag = cs$ppflag, scrflag = cs$scrflag,
               intercept = cs$intercept, dfmax = cs$dfmax,
               max_iter = cs$max_iter, user = cs$user, message = cs$message)
  par <- Corvane:::native_param(cs$routine)
  if (!is.null(par)) args[[par]] <- cs$param
  args <- args[intersect(names(args), Corvane:::native_args(cs$routine))]
  console <- utils::capture.output(
    out <- do.call(Corvane:::native_call, c(list(cs$routine), args)))
  list(out = out, console = console)
}

# Exact text of every output: doubles as %a hex, ints as decimals (NA kept).
golden_text <- function(cs) {
  r <- golden_call(cs)
  o <- r$out
  hex <- function(v) paste(sprintf("%a", v), collapse = " ")
  int <- function(v) paste(ifelse(is.na(v), "NA", as.character(v)), collapse = " ")
  lines <- c(paste("beta", hex(o$beta)), paste("lambda", hex(o$lambda)),
             paste("iter", int(o$iter)), paste("x", hex(o$x)))
  if (!is.null(o$saturated))
    lines <- c(lines, paste("saturated", int(o$saturated)),
               paste("n_violations", int(o$n_violations)))
  c(lines, paste("console", r$console))
}

golden_md5 <- function(text) {
  f <- tempfile()
  on.exit(unlink(f))
  writeLines(text, f)
  unname(tools::md5sum(f))
}
