# Small calls of all six routines (through the package's adapter) over every flag value, and one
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

# The value of each routine's loss parameter (gamma or tau), if it takes one.
param <- c(huber = 0.8, quantile = 0.3, huber_l2 = 0.8, quantile_l2 = 0.97)
enet <- c("squared", "huber", "quantile")
ridge <- c("squared_l2", "huber_l2", "quantile_l2")

# The .C arguments of routine id, from those of args that it takes.
prepare <- function(id, args) {
  par <- Corvane:::native_param(id)
  if (!is.null(par)) args[[par]] <- param[[id]]
  args <- args[intersect(names(args), Corvane:::native_args(id))]
  do.call(Corvane:::native_prepare, c(list(id), args))
}
run <- function(id, args) {
  out <- NULL
  capture.output(out <- do.call(.C, prepare(id, args)))
  stopifnot(all(is.finite(out$beta)), all(is.finite(out$lambda)))
  out
}

nlam <- 5L
user_lambda <- c(0.5, 0.3, 0.2, 0.1, 0.05)
calls <- 0L
for (id in enet) {
  for (ppflag in 0:2) for (scrflag in 0:2) for (user in 0:1)
    for (message in 0:1) for (intercept in 0:1) {
      # dfmax 2 saturates part of the path; eps 0 with few sweeps runs
      # every column's five updates.
      run(id, list(
        lambda = if (user) user_lambda else double(nlam), x = x0, y = y,
        pf = pf, alpha = if (user) 0.6 else 1, eps = if (message) 0 else 1e-7,
        lambda_min = 0, nlam = nlam, n = n, p = p, ppflag = ppflag,
        scrflag = scrflag, intercept = intercept,
        dfmax = if (intercept) 2L else 10L, max_iter = 20L, user = user,
        message = message
      ))
      calls <- calls + 1L
    }
}
for (id in ridge) {
  for (ppflag in 0:2) for (user in 0:1) for (message in 0:1)
    for (intercept in 0:1) {
      run(id, list(
        lambda = if (user) user_lambda else double(nlam), x = x0, y = y,
        pf = pf, eps = if (message) 0 else 1e-7, lambda_min = 0.01,
        nlam = nlam, n = n, p = p, ppflag = ppflag, intercept = intercept,
        max_iter = 20L, user = user, message = message
      ))
      calls <- calls + 1L
    }
}
# Degenerate shapes: one row, only the intercept column, one lambda.
for (id in enet) {
  for (shape in list(c(1L, 3L), c(12L, 1L))) {
    nn <- shape[1]; pp <- shape[2]
    xx <- cbind(1, matrix(rnorm(nn * (pp - 1)), nn))
    run(id, list(lambda = 0, x = xx, y = rnorm(nn), pf = c(0, rep(1, pp - 1)),
                 alpha = 1, eps = 1e-7, lambda_min = 0.1, nlam = 1L, n = nn,
                 p = pp, ppflag = 1L, scrflag = 1L, intercept = 1L,
                 dfmax = 10L, max_iter = 50L, user = 0L, message = 1L))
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
interrupted <- 0L
for (id in c(enet, ridge)) {
  args <- list(lambda = double(3), x = xi, y = yi, pf = pfi, alpha = 1,
               eps = 0, lambda_min = 0.1, nlam = 3L, n = ni, p = pn,
               ppflag = 1L, scrflag = 0L, intercept = 1L, dfmax = 20L,
               max_iter = 300L, user = 0L, message = 0L)
  cl <- prepare(id, args)
  # the signal goes out once the R side is done, so that the routine meets it
  res <- tryCatch({
    tools::pskill(Sys.getpid(), tools::SIGINT)
    do.call(.C, cl)
  }, interrupt = function(cnd) cnd)
  stopifnot(inherits(res, "interrupt"))
  interrupted <- interrupted + 1L
}
cat("subset:", calls, "calls,", interrupted, "interrupted\nsubset: OK\n")
