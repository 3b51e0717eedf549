# A user interrupt (SIGINT) during a long native fit must end the .C call
# with an R "interrupt" condition once the work memory is freed, and leave R
# able to fit again with unchanged results. A forked helper plays the user.

interrupt_cases <- c("squared", "huber_l2")

# One call of routine id; eps = 0 never converges, so every visited lambda
# runs all max_iter sweeps.
interrupt_call <- function(id, x, y, max_iter, nlam, eps = 0) {
  p <- ncol(x)
  args <- list(x = x, y = y, pf = c(0, rep(1, p - 1)), gamma = 1, alpha = 1,
               eps = eps, lambda_min = 0.05, nlam = nlam, n = nrow(x), p = p,
               ppflag = 1L, scrflag = 0L, intercept = 1L, dfmax = p + 1,
               max_iter = max_iter, user = 0L, message = 0L)
  args <- args[intersect(names(args), Corvane:::native_args(id))]
  do.call(Corvane:::native_call, c(list(id), args))
}

test_that("an interrupted fit signals 'interrupt' and leaves R usable", {
  skip_on_cran()
  skip_if_no_fork()

  set.seed(7)
  n <- 1e5
  p <- 40
  x_big <- cbind(1, matrix(rnorm(n * (p - 1)), n))
  y_big <- drop(x_big %*% rnorm(p)) + rnorm(n)
  x_small <- cbind(1, matrix(rnorm(60 * 4), 60))
  y_small <- drop(x_small %*% c(1, 2, 0, -1, 0.5)) + rnorm(60)
  # About a minute for the whole path, so that a broken poll shows as a
  # failure rather than a hang.
  max_iter <- 500
  nlam <- 6

  for (id in interrupt_cases) {
    small <- function() interrupt_call(id, x_small, y_small, 1000, 8, eps = 1e-8)
    before <- small()

    # Cost of a few sweeps, for a loose estimate of the whole path (the
    # elastic net settles lambda 1 by the unpenalized fit, which sweeps
    # nothing when the design is standardized).
    t_few <- system.time(few <- interrupt_call(id, x_big, y_big, 5, 2))
    sweeps <- sum(if (grepl("_l2$", id)) few$iter else few$iter[-1])
    full_estimate <- t_few[["elapsed"]] / sweeps * max_iter * nlam

    job <- interrupt_later(1)
    t0 <- proc.time()[["elapsed"]]
    res <- tryCatch(interrupt_call(id, x_big, y_big, max_iter, nlam),
                    interrupt = function(cnd) cnd)
    elapsed <- proc.time()[["elapsed"]] - t0
    # Wait for the helper, so that a late signal cannot land elsewhere.
    tryCatch(parallel::mccollect(job, wait = TRUE), interrupt = function(cnd) NULL)

    expect_s3_class(res, "interrupt")
    expect_gt(elapsed, 0.5)
    expect_lt(elapsed, full_estimate / 10)

    # R goes on: the same small fit gives the same bits, twice.
    expect_identical(small(), before, label = id)
    expect_identical(small(), before, label = id)
  }
})
