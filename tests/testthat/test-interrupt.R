# A user interrupt (SIGINT) during a long native fit must end the .C call
# with an R "interrupt" condition once the work memory is freed, and leave R
# able to fit again with unchanged results. A forked helper plays the user.

interrupt_cases <- list(
  list(name = "C_squared", routine = Corvane:::C_squared, enet = TRUE),
  list(name = "C_huber_l2", routine = Corvane:::C_huber_l2, enet = FALSE)
)

# Arguments of one .C call; eps = 0 never converges, so every visited lambda
# runs all max_iter sweeps.
interrupt_args <- function(case, x, y, max_iter, nlam, eps = 0) {
  n <- nrow(x)
  p <- ncol(x)
  pf <- c(0, rep(1, p - 1))
  common_tail <- list(
    eps = eps, lambda_min = 0.05, nlam = as.integer(nlam), n = as.integer(n),
    p = as.integer(p), ppflag = 1L
  )
  if (case$enet) {
    c(list(case$routine,
      beta = double(p * nlam), iter = integer(nlam), lambda = double(nlam),
      saturated = 0L, n_violations = 0L, x = x, y = y, pf = pf, alpha = 1
    ), common_tail, list(
      scrflag = 0L, intercept = 1L, dfmax = as.integer(p + 1),
      max_iter = as.integer(max_iter), user = 0L, message = 0L
    ))
  } else {
    c(list(case$routine,
      beta = double(p * nlam), iter = integer(nlam), lambda = double(nlam),
      x = x, y = y, pf = pf, gamma = 1
    ), common_tail, list(
      intercept = 1L, max_iter = as.integer(max_iter), user = 0L, message = 0L
    ))
  }
}

test_that("an interrupted fit signals 'interrupt' and leaves R usable", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not(.Platform$OS.type == "unix" && capabilities("fifo"))
  skip_if(inherits(try(parallel::mcparallel(0, silent = TRUE), silent = TRUE),
                   "try-error"), "cannot fork")
  parallel::mccollect(wait = TRUE)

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

  for (case in interrupt_cases) {
    small <- interrupt_args(case, x_small, y_small, 1000, 8, eps = 1e-8)
    before <- do.call(.C, small)

    # Cost of a few sweeps, for a loose estimate of the whole path (the
    # elastic net settles lambda 1 by the unpenalized fit, which sweeps
    # nothing when the design is standardized).
    t_few <- system.time(few <- do.call(.C, interrupt_args(case, x_big, y_big, 5, 2)))
    sweeps <- sum(if (case$enet) few$iter[-1] else few$iter)
    full_estimate <- t_few[["elapsed"]] / sweeps * max_iter * nlam

    long <- interrupt_args(case, x_big, y_big, max_iter, nlam)
    job <- interrupt_later(1)
    t0 <- proc.time()[["elapsed"]]
    res <- tryCatch(do.call(.C, long), interrupt = function(cnd) cnd)
    elapsed <- proc.time()[["elapsed"]] - t0
    # Wait for the helper, so that a late signal cannot land elsewhere.
    tryCatch(parallel::mccollect(job, wait = TRUE), interrupt = function(cnd) NULL)

    expect_s3_class(res, "interrupt")
    expect_gt(elapsed, 0.5)
    expect_lt(elapsed, full_estimate / 10)

    # R goes on: the same small fit gives the same bits, twice.
    expect_identical(do.call(.C, small), before, label = case$name)
    expect_identical(do.call(.C, small), before, label = case$name)
  }
})
