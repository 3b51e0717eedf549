# Helpers for the quantile elastic-net tests: data, a caller of C_quantile
# on cbind(1, x), the console's gamma lines and the check loss.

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
# text it printed as one string.
quant_call <- function(x, y, tau, pf = c(0, rep(1, ncol(x))), alpha = 1,
                       eps = 1e-8, lambda_min = 0.05, nlam = 10,
                       ppflag = 1L, scrflag = 0L, intercept = 1L,
                       dfmax = ncol(x) + 1L, max_iter = 1000L,
                       lambda = NULL, message = FALSE) {
  out <- enet_call("quantile", cbind(1, x), y, pf = pf, param = tau,
                   alpha = alpha, eps = eps, lambda_min = lambda_min,
                   nlam = nlam, lambda = lambda, ppflag = ppflag,
                   scrflag = scrflag, intercept = intercept, dfmax = dfmax,
                   max_iter = max_iter, message = message)
  out$console <- if (message) paste(out$console, collapse = "\n")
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

# Twice the check loss, summed: the unsmoothed objective of quantreg::rq.
quant_check_loss <- function(r, tau) sum(abs(r) + (2 * tau - 1) * r)
