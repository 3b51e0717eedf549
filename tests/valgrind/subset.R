# Small .C calls of all six routines over every flag value, and one
# interrupted call of each, for a run under valgrind
# (tools/check-valgrind.sh). The data are tiny so that the run is dominated
# by R's own start-up; what matters is that every branch of the native code
# touches its memory once. Prints "subset: OK" at the end.
library(Corvane)

set.seed(3)
n <- 23L
p <- 6L
x0 <- cbind(1, matrix(rnorm(n * (p - 1)), n))
x0[, 4] <- 2.5 # a constant column, dropped by every preparation
y <- drop(x0 %*% c(1, 2, -1, 0, 0.5, 0)) + rt(n, 2)
pf <- c(0, 1, 1, 1, 0, 2) # column 4 unpenalized

enet <- list(
  squared = list(Corvane:::C_squared, NULL),
  huber = list(Corvane:::C_huber, 0.8),
  quantile = list(Corvane:::C_quantile, 0.3)
)
ridge <- list(
  squared = list(Corvane:::C_squared_l2, NULL),
  huber = list(Corvane:::C_huber_l2, 0.8),
  quantile = list(Corvane:::C_quantile_l2, 0.97)
)

run <- function(routine, args) {
  out <- NULL
  capture.output(out <- do.call(.C, c(list(routine), args)))
  stopifnot(all(is.finite(out$beta)), all(is.finite(out$lambda)))
  out
}

nlam <- 5L
user_lambda <- c(0.5, 0.3, 0.2, 0.1, 0.05)
calls <- 0L
for (loss in names(enet)) {
  for (ppflag in 0:2) for (scrflag in 0:2) for (user in 0:1)
    for (message in 0:1) for (intercept in 0:1) {
      # dfmax 2 saturates part of the path; eps 0 with few sweeps runs
      # every column's five updates.
      dfmax <- if (intercept) 2L else 10L
      eps <- if (message) 0 else 1e-7
      head <- list(
        beta = double(p * nlam), iter = integer(nlam),
        lambda = if (user) user_lambda else double(nlam),
        saturated = 0L, n_violations = 0L, x = x0, y = y, pf = pf
      )
      param <- if (is.null(enet[[loss]][[2]])) list() else
        list(param = enet[[loss]][[2]])
      tail <- list(
        alpha = if (user) 0.6 else 1, eps = eps, lambda_min = 0,
        nlam = nlam, n = n, p = p, ppflag = ppflag, scrflag = scrflag,
        intercept = intercept, dfmax = dfmax, max_iter = 20L,
        user = user, message = message
      )
      run(enet[[loss]][[1]], c(head, param, tail))
      calls <- calls + 1L
    }
}
for (loss in names(ridge)) {
  for (ppflag in 0:2) for (user in 0:1) for (message in 0:1)
    for (intercept in 0:1) {
      head <- list(
        beta = double(p * nlam), iter = integer(nlam),
        lambda = if (user) user_lambda else double(nlam),
        x = x0, y = y, pf = pf
      )
      param <- if (is.null(ridge[[loss]][[2]])) list() else
        list(param = ridge[[loss]][[2]])
      tail <- list(
        eps = if (message) 0 else 1e-7, lambda_min = 0.01, nlam = nlam,
        n = n, p = p, ppflag = ppflag, intercept = intercept,
        max_iter = 20L, user = user, message = message
      )
      run(ridge[[loss]][[1]], c(head, param, tail))
      calls <- calls + 1L
    }
}
# Degenerate shapes: one row, only the intercept column, one lambda.
for (r in list(enet$squared, enet$huber, enet$quantile)) {
  for (shape in list(c(1L, 3L), c(12L, 1L))) {
    nn <- shape[1]; pp <- shape[2]
    xx <- cbind(1, matrix(rnorm(nn * (pp - 1)), nn))
    head <- list(beta = double(pp), iter = 0L, lambda = 0, saturated = 0L,
                 n_violations = 0L, x = xx, y = rnorm(nn), pf = c(0, rep(1, pp - 1)))
    param <- if (is.null(r[[2]])) list() else list(param = r[[2]])
    tail <- list(alpha = 1, eps = 1e-7, lambda_min = 0.1, nlam = 1L, n = nn,
                 p = pp, ppflag = 1L, scrflag = 1L, intercept = 1L,
                 dfmax = 10L, max_iter = 50L, user = 0L, message = 1L)
    run(r[[1]], c(head, param, tail))
    calls <- calls + 1L
  }
}
# Interrupted calls: the pending SIGINT is seen at the first poll, after
# about 2^24 units of work (some 90 sweeps here); everything must be freed
# before R unwinds.
set.seed(5)
ni <- 4000L
pn <- 10L
xi <- cbind(1, matrix(rnorm(ni * (pn - 1)), ni))
yi <- rnorm(ni)
pfi <- c(0, rep(1, pn - 1))
routines <- c(enet, ridge)
interrupted <- 0L
for (k in seq_along(routines)) {
  r <- routines[[k]]
  param <- if (is.null(r[[2]])) list() else list(param = r[[2]])
  args <- if (k <= length(enet)) {
    c(list(beta = double(pn * 3), iter = integer(3), lambda = double(3),
           saturated = 0L, n_violations = 0L, x = xi, y = yi, pf = pfi),
      param,
      list(alpha = 1, eps = 0, lambda_min = 0.1, nlam = 3L, n = ni, p = pn,
           ppflag = 1L, scrflag = 0L, intercept = 1L, dfmax = 20L,
           max_iter = 300L, user = 0L, message = 0L))
  } else {
    c(list(beta = double(pn * 3), iter = integer(3), lambda = double(3),
           x = xi, y = yi, pf = pfi),
      param,
      list(eps = 0, lambda_min = 0.1, nlam = 3L, n = ni, p = pn, ppflag = 1L,
           intercept = 1L, max_iter = 300L, user = 0L, message = 0L))
  }
  res <- tryCatch({
    tools::pskill(Sys.getpid(), tools::SIGINT)
    do.call(.C, c(list(r[[1]]), args))
  }, interrupt = function(cnd) cnd)
  stopifnot(inherits(res, "interrupt"))
  interrupted <- interrupted + 1L
}
cat("subset:", calls, "calls,", interrupted, "interrupted\nsubset: OK\n")
