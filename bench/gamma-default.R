# The default Huber gamma under gross outliers with a strong signal, against
# MASS::rlm (Huber M-estimation, its default k = 1.345 on a MAD scale).
# n = 500, y = 1 + 10 x1 + 5 x2 + N(0, 1), 10% of the points shifted by +8;
# 50 replications. Each fit is taken at the least penalized lambda of its
# default path (nearly unpenalized, like rlm). The error is the summed
# squared error of (intercept, b1, b2). The old default (half the MAD of y)
# is shown beside the current one.
# Usage: Rscript bench/gamma-default.R [output file]
# (with the package installed, e.g. R_LIBS=/tmp/lib Rscript ...)
suppressPackageStartupMessages({
  library(Corvane)
  library(MASS)
})

args <- commandArgs(trailingOnly = TRUE)
truth <- c(1, 10, 5)
reps <- 50
n <- 500

one_rep <- function(seed) {
  set.seed(seed)
  x <- cbind(x1 = rnorm(n), x2 = rnorm(n))
  y <- drop(truth[1] + x %*% truth[-1]) + rnorm(n)
  out <- sample(n, n / 10)
  y[out] <- y[out] + 8
  sse <- function(b) sum((b - truth)^2)
  end_coef <- function(fit) fit$beta[, ncol(fit$beta)]
  default <- corvane(x, y)
  old <- corvane(x, y, gamma = Corvane:::spread_gamma(y))
  c(gamma_default = default$gamma, gamma_old = old$gamma,
    sse_default = sse(end_coef(default)), sse_old = sse(end_coef(old)),
    sse_rlm = sse(unname(coef(rlm(cbind(1, x), y)))))
}

res <- t(vapply(seq_len(reps), one_rep, numeric(5)))
m <- colMeans(res)
lines <- c(
  sprintf("Corvane %s at %s, R %s, %s", packageVersion("Corvane"),
          tryCatch(system("git rev-parse --short HEAD", intern = TRUE, ignore.stderr = TRUE),
                   error = function(e) "?"),
          getRversion(), format(Sys.time(), "%Y-%m-%d %H:%M %Z")),
  sprintf("n = %d, y = 1 + 10 x1 + 5 x2 + N(0,1), 10%% shifted by +8, %d reps", n, reps),
  "",
  sprintf("%-32s %10s %12s", "", "mean gamma", "mean SSE"),
  sprintf("%-32s %10.3f %12.4f", "corvane, default gamma", m[["gamma_default"]], m[["sse_default"]]),
  sprintf("%-32s %10.3f %12.4f", "corvane, old default (MAD(y)/2)", m[["gamma_old"]], m[["sse_old"]]),
  sprintf("%-32s %10s %12.4f", "MASS::rlm (Huber, k = 1.345)", "", m[["sse_rlm"]]),
  "",
  sprintf("default / rlm SSE ratio: %.3f (goal: at most 2)", m[["sse_default"]] / m[["sse_rlm"]]),
  sprintf("old default / rlm SSE ratio: %.3f", m[["sse_old"]] / m[["sse_rlm"]]))
writeLines(lines)
if (length(args)) writeLines(lines, args[1])
