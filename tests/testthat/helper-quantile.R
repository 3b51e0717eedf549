# Helpers for the quantile elastic-net tests: a direct caller of C_quantile,
# the design preparation rebuilt in R, the smoothed derivative rule and the
# optimality conditions of the smoothed objective.

# Seeded regression data: n rows, p - 1 predictors (column 0 is added by
# quant_call), a sparse truth and heavy-ish noise.
quant_data <- function(n = 60, p = 6, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * (p - 1)), n, p - 1)
  beta <- c(1.5, -1, rep(0, p - 3))[seq_len(p - 1)]
  y <- drop(0.5 + x %*% beta + rt(n, df = 4))
  list(x = x, y = y)
}

# Calls C_quantile on cbind(1, x). Returns the routine's outputs (x is the
# prepared design it leaves behind) and, when message = TRUE, the console
# text it printed.
quant_call <- function(x, y, tau, pf = c(0, rep(1, ncol(x))), alpha = 1,
                       eps = 1e-8, lambda_min = 0.05, nlam = 10,
                       ppflag = 1L, scrflag = 0L, intercept = 1L,
                       dfmax = ncol(x) + 1L, max_iter = 1000L,
                       lambda = NULL, message = FALSE) {
  X <- cbind(1, x)
  n <- nrow(X)
  p <- ncol(X)
  user <- !is.null(lambda)
  if (user) nlam <- length(lambda)
  run <- function() {
    .C(Corvane:::C_quantile,
      beta = double(p * nlam), iter = integer(nlam),
      lambda = if (user) as.double(lambda) else double(nlam),
      saturated = 0L, n_violations = 0L,
      x = as.double(X), y = as.double(y), pf = as.double(pf),
      tau = as.double(tau), alpha = as.double(alpha), eps = as.double(eps),
      lambda_min = as.double(lambda_min), nlam = as.integer(nlam),
      n = as.integer(n), p = as.integer(p), ppflag = as.integer(ppflag),
      scrflag = as.integer(scrflag), intercept = as.integer(intercept),
      dfmax = as.integer(dfmax), max_iter = as.integer(max_iter),
      user = as.integer(user), message = as.integer(message)
    )
  }
  out <- NULL
  text <- if (message) {
    paste(utils::capture.output(out <- run()), collapse = "\n")
  } else {
    out <- run()
    NULL
  }
  out$beta <- matrix(out$beta, p, nlam)
  out$x <- matrix(out$x, n, p)
  out$console <- text
  out
}

# The whole console text as one string, line breaks kept (capture.output
# drops the last newline).
quant_console <- function(fit) paste0(fit$console, "\n")

# Gamma of every "Lambda %d: Gamma = %f" line, indexed by lambda number.
quant_gammas <- function(console) {
  m <- regmatches(console, gregexpr("Lambda [0-9]+: Gamma = [0-9.]+", console))[[1]]
  num <- as.integer(sub("Lambda ([0-9]+):.*", "\\1", m))
  val <- as.numeric(sub(".*Gamma = ", "", m))
  stats::setNames(val, num)
}

# Rank and floor of the order statistic that sets gamma.
quant_band <- function(tau, n) {
  if (tau >= 0.05 && tau <= 0.95) list(rank = n %/% 10 + 1, floor = 0.001)
  else list(rank = n %/% 100 + 1, floor = 1e-4)
}

# First derivative of the smoothed loss |r| + c_tau r at band half-width gamma.
quant_d1 <- function(r, gamma, tau) {
  ifelse(abs(r) > gamma, sign(r), r / gamma) + (2 * tau - 1)
}

# Largest violation, in units of the gradient, of the stationarity
# conditions of
#   (1/(2n)) sum smoothed_loss(r) + lambda sum pf_j (alpha |b_j| + (1-alpha)/2 b_j^2)
# at coefficients b of the prepared design Xp.
quant_kkt <- function(Xp, y, b, lambda, gamma, tau, pf, alpha) {
  r <- drop(y - Xp %*% b)
  g <- drop(crossprod(Xp, quant_d1(r, gamma, tau))) / (2 * nrow(Xp))
  pen <- lambda * pf
  viol <- ifelse(
    pf == 0, abs(g),
    ifelse(b != 0,
      abs(g - pen * (alpha * sign(b) + (1 - alpha) * b)),
      pmax(abs(g) - pen * alpha, 0)
    )
  )
  max(viol)
}

# Twice the check loss, summed: the unsmoothed objective of quantreg::rq.
quant_check_loss <- function(r, tau) sum(abs(r) + (2 * tau - 1) * r)
