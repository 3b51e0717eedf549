# Newton steps that overshoot (heavy-tailed or extreme-leverage designs,
# curvature from a handful of residuals): the routines fall back to damped
# steps, so each of these paths, which used to oscillate or run away, ends
# finite, converged and no worse than the constant fit.

# The lowest mean loss of a constant fit.
constant_loss <- function(y, loss, param) {
  value <- Corvane:::loss_table[[loss]]$value
  f <- function(c) mean(value(y - c, param))
  min(optimize(f, range(y), tol = 1e-10)$objective, f(median(y)))
}

expect_sound_path <- function(fit, y, label) {
  expect_true(all(is.finite(fit$beta)), label = label)
  expect_true(all(fit$iter < 10000), label = paste(label, "converged"))
  param <- if (fit$loss == "huber") fit$gamma else fit$tau
  expect_lte(max(fit$train.loss), constant_loss(y, fit$loss, param) * (1 + 1e-3),
             label = paste(label, "worst training loss"))
}

test_that("paths that used to diverge end converged and no worse than the constant fit", {
  set.seed(1)
  cauchy_x <- matrix(rcauchy(6000), 200)
  cauchy_y <- drop(cauchy_x %*% (rnorm(30) * (runif(30) < .5))) + rcauchy(200)
  # entries of 1e-20 beside entries of 1 and 7 on a plain design: the
  # smoothed curvature is tiny but nonzero
  tiny_x <- cbind(c(1e-20, -1e-20, -1, -1e-20, 1e-20, 1e-20, -1e-20, 1e-20, 1e-20, -1e-20),
                  c(1e-20, -1e-20, 1e-20, 7, 1e-20, 1e-20, 1e-20, -1e-20, -1e-20, 1e-20))
  tiny_y <- c(0, 1, 1, 0, 0, 0, 0, 0, 1, 1)
  cases <- expand.grid(design = c("cauchy", "cauchy plain", "tiny"), loss = c("huber", "quantile"),
                       alpha = c(1, 0), stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    label <- paste(cs$design, cs$loss, "alpha", cs$alpha)
    tiny <- cs$design == "tiny"
    x <- if (tiny) tiny_x else cauchy_x
    y <- if (tiny) tiny_y else cauchy_y
    pre <- if (cs$design == "cauchy") "standardize" else "none"
    args <- list(x, y, loss = cs$loss, alpha = cs$alpha, preprocess = pre,
                 nlambda = if (tiny) 16 else 10)
    if (cs$loss == "quantile") args$tau <- 0.9
    fit <- expect_no_warning(do.call(corvane, args))
    expect_sound_path(fit, y, label)
  }
  # the former default gamma (half the mean absolute deviation here)
  fit <- expect_no_warning(corvane(tiny_x, tiny_y, gamma = Corvane:::spread_gamma(tiny_y),
                                   preprocess = "none", nlambda = 16))
  expect_sound_path(fit, tiny_y, "tiny huber, spread gamma")
})

test_that("a cross-validation fold of a wide design with the full data's gamma converges", {
  # 7 of 10 rows, 10000 columns: one lambda's sweeps used to run away to
  # |beta| in the thousands
  set.seed(2)
  x <- matrix(rnorm(10 * 10000), 10)
  y <- rnorm(10)
  out <- sample(rep_len(1:3, 10)) == 3
  fit <- expect_no_warning(corvane(x[!out, ], y[!out], gamma = mad(y) / 2, lambda = 0.76))
  expect_sound_path(fit, y[!out], "fold 3")
  expect_lt(max(abs(fit$beta)), 1)
})
