# Whether a path fits worse than a constant: shared by test-robust.R and the
# R fuzzer (tests/rfuzz/rfuzz.R sources this file).

# The lowest mean loss of a constant fit.
best_constant_loss <- function(y, loss, param) {
  value <- Corvane:::loss_table[[loss]]$value
  f <- function(c) mean(value(y - c, param))
  min(optimize(f, range(y), tol = 1e-10)$objective, f(median(y)), f(mean(y)))
}

# For the lambdas `at` of a fit to y: the training losses and the most a
# sound path may reach, the best constant fit's (plus, for the quantile
# loss, the smoothing band the path starts from, since the routines solve a
# smoothed check loss). Taken in units where the losses cannot overflow
# (the Huber and check losses scale with y).
constant_bound <- function(fit, y, at = seq_along(fit$train.loss)) {
  param <- if (fit$loss == "huber") fit$gamma else fit$tau
  train <- fit$train.loss[at]
  s <- max(abs(y))
  band <- fit$band
  if (fit$loss != "squared" && (s > 1e100 || s < 1e-100)) {
    y <- y / s
    train <- train / s
    if (fit$loss == "huber") param <- param / s
    if (fit$loss == "quantile") band <- band / s
  }
  # the band the path starts from: the rank-th smallest |y - location|, but
  # not below its floor
  slack <- if (fit$loss == "quantile") {
    k <- Corvane:::quantile_rank(length(y), param)
    max(band, sort(abs(y - quantile(y, param, type = 1, names = FALSE)), partial = k)[k])
  } else 0
  best <- best_constant_loss(y, fit$loss, param)
  list(train = train, best = best, limit = best * (1 + 1e-3) + slack + 1e-12)
}
