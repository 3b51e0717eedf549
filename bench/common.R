# Shared pieces of the benchmark suite: data, direct .C calls, objectives,
# and the interleaved timer. Sourced by bench.R and memory.R.

# Gaussian design with AR(1) correlation rho between neighbouring columns,
# about 10 true nonzeros. Noise: Gaussian, or t(2) with 5% outliers.
make_data <- function(n, p, heavy = FALSE, seed = 1, rho = 0.5, k = 10) {
  set.seed(seed)
  x <- matrix(0, n, p)
  x[, 1] <- rnorm(n)
  s <- sqrt(1 - rho^2)
  for (j in seq_len(p)[-1]) x[, j] <- rho * x[, j - 1] + s * rnorm(n)
  k <- min(k, p)
  b <- numeric(p)
  b[round(seq(1, p, length.out = k))] <- rep(c(1.5, -1, 0.75, -0.5, 1), length.out = k)
  if (heavy) {
    e <- rt(n, 2)
    out <- sample.int(n, ceiling(0.05 * n))
    e[out] <- e[out] + sample(c(-1, 1), length(out), TRUE) * runif(length(out), 10, 30)
  } else {
    e <- rnorm(n)
  }
  list(x = x, x1 = cbind(1, x), y = drop(x %*% b) + e, beta = b)
}

# Population standard deviations: the scale on which the penalty acts.
pop_sd <- function(x) sqrt(colMeans(sweep(x, 2, colMeans(x))^2))

# The elastic-net routines, straight through .C. x1 carries the intercept
# column; its penalty factor is 0.
corvane_enet <- function(loss, x1, y, alpha = 1, param = NULL, eps = 1e-7,
                         lambda_min = 1e-3, nlam = 100, lambda = NULL,
                         ppflag = 1L, scrflag = 1L, dfmax = NULL,
                         max_iter = 10000L, message = 0L) {
  n <- nrow(x1); p <- ncol(x1)
  user <- !is.null(lambda)
  if (user) nlam <- length(lambda)
  pf <- c(0, rep(1, p - 1))
  if (is.null(dfmax)) dfmax <- p + 1L
  head <- list(beta = double(p * nlam), iter = integer(nlam),
               lambda = if (user) as.double(lambda) else double(nlam),
               saturated = 0L, n_violations = 0L, x = x1, y = as.double(y),
               pf = pf)
  tail <- list(alpha = as.double(alpha), eps = as.double(eps),
               lambda_min = as.double(lambda_min), nlam = as.integer(nlam),
               n = as.integer(n), p = as.integer(p), ppflag = as.integer(ppflag),
               scrflag = as.integer(scrflag), intercept = 1L,
               dfmax = as.integer(dfmax), max_iter = as.integer(max_iter),
               user = as.integer(user), message = as.integer(message))
  routine <- switch(loss,
    squared = Corvane:::C_squared,
    huber = Corvane:::C_huber,
    quantile = Corvane:::C_quantile)
  mid <- if (loss == "squared") list() else list(param = as.double(param))
  out <- do.call(.C, c(list(routine), head, mid, tail))
  list(beta = matrix(out$beta, p, nlam), lambda = out$lambda, iter = out$iter,
       saturated = out$saturated, n_violations = out$n_violations)
}

# Penalty on the population-standardized coefficients, as Corvane states it.
penalty <- function(b, sd, lambda, alpha) {
  th <- b * sd
  lambda * sum(alpha * abs(th) + (1 - alpha) / 2 * th^2)
}

huber_loss <- function(r, gamma) {
  a <- abs(r)
  ifelse(a <= gamma, r^2 / (2 * gamma), a - gamma / 2)
}

# Objective of one coefficient vector (intercept first, caller's scale).
objective <- function(kind, coef, x, y, sd, lambda, alpha = 1, gamma = NULL,
                      tau = 0.5) {
  r <- y - coef[1] - drop(x %*% coef[-1])
  loss <- switch(kind,
    squared = sum(r^2) / (2 * length(y)),
    huber = mean(huber_loss(r, gamma)),
    check = mean(r * (tau - (r < 0))))
  loss + penalty(coef[-1], sd, lambda, alpha)
}

# Relative objective gap at lambda indexes idx; fits are lists of
# coefficient matrices (p+1 x nlam, same lambda order), ref the tight solve.
gaps <- function(kind, coefs, ref, idx, x, y, lambda, alpha = 1, ...) {
  sd <- pop_sd(x)
  f <- function(B, l) objective(kind, B[, l], x, y, sd, lambda[l], alpha, ...)
  fr <- vapply(idx, function(l) min(vapply(ref, f, 0, l = l)), 0)
  lapply(coefs, function(B) vapply(idx, f, 0, B = B) / fr - 1)
}

now <- function() as.numeric(bench::hires_time())

# Runs the named functions in interleaved rounds (A B A B ...), after one
# untimed warm-up of each; returns a rounds x sides matrix of seconds, with
# the warm-up results as attribute "value".
interleave <- function(fns, rounds) {
  value <- lapply(fns, function(f) f())
  t <- matrix(NA_real_, rounds, length(fns), dimnames = list(NULL, names(fns)))
  for (k in seq_len(rounds)) {
    for (s in names(fns)) {
      gc(FALSE)
      t0 <- now()
      invisible(fns[[s]]())
      t[k, s] <- now() - t0
    }
  }
  attr(t, "value") <- value
  t
}
