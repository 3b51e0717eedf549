# Where default paths end, fits at given lambda values, and convergence at
# the defaults on small well-known data.

test_that("a value on the default path gives the path's fit there, for every loss", {
  d <- sim_data(n = 50, p = 5, seed = 2)
  for (loss in c("huber", "quantile", "squared")) {
    fit <- corvane(d$x, d$y, loss = loss, nlambda = 20)
    for (l in fit$lambda) {
      one <- corvane(d$x, d$y, loss = loss, nlambda = 20, lambda = l)
      ref <- coef(fit, s = l)
      expect_lte(max(abs(coef(one) - ref)) / max(abs(ref)), 1e-6, label = paste(loss, l))
    }
    # a short sequence between path values: just those values come back
    mid <- sqrt(fit$lambda[c(4, 9)] * fit$lambda[c(5, 10)])
    expect_identical(corvane(d$x, d$y, loss = loss, nlambda = 20, lambda = mid)$lambda, mid)
  }
})

test_that("a default path ends as glmnet's does, says so, and keeps the full path's values", {
  x <- as.matrix(mtcars[, -1])
  y <- mtcars$mpg
  fit <- corvane(x, y, loss = "squared")
  end <- fit$path.end
  expect_false(is.null(end))
  expect_identical(length(fit$lambda), end$after)
  dev <- fit$dev.ratio
  k <- end$after
  expect_true(dev[k] > 0.999 || dev[k] - dev[k - 1] < 1e-5 * dev[k])
  expect_true(all(dev[5:(k - 1)] <= 0.999 & diff(dev)[4:(k - 2)] >= 1e-5 * dev[6:k - 1]))
  expect_output(print(fit), sprintf("The path ended after lambda %d of 100", k))
  # the values kept are those of the path fitted to its last lambda
  full <- corvane(x, y, loss = "squared", lambda = fit$lambda[1] * 1e-4)
  expect_identical(fit$lambda, corvane(x, y, loss = "squared", lambda = fit$lambda)$lambda)
  expect_equal(coef(corvane(x, y, loss = "squared", lambda = fit$lambda)), coef(fit),
               ignore_attr = TRUE)
  expect_null(full$path.end)
  # cross-validation chooses among the kept values only
  cv <- cv.corvane(x, y, loss = "squared", foldid = rep_len(1:4, nrow(x)))
  expect_identical(cv$lambda, fit$lambda)
})

test_that("robust elastic nets at p >= n end at their default dfmax, and say so", {
  set.seed(3)
  x <- matrix(rnorm(60 * 80), 60, 80)
  y <- drop(x[, 1:3] %*% c(2, -1, 1)) + rnorm(60)
  # half of n for both
  for (case in list(list(loss = "quantile", dfmax = 30L), list(loss = "huber", dfmax = 30L))) {
    info <- case$loss
    expect_silent(fit <- corvane(x, y, loss = case$loss))
    expect_identical(fit$dfmax, case$dfmax, info = info)
    # it stops at the first lambda past dfmax (that one kept when its
    # sweeps passed dfmax, not when a check of the columns left out did)
    L <- length(fit$df)
    expect_true(all(fit$df[-L] <= case$dfmax), info = info)
    expect_match(fit$path.end$reason, sprintf("dfmax = %d", case$dfmax), info = info)
    expect_output(print(fit), "The path ended after lambda")
    # given values get the whole path, with no default dfmax
    deep <- corvane(x, y, loss = case$loss, lambda = fit$lambda[L] / 2)
    expect_gt(deep$df, case$dfmax)
    # the whole path on request, the same up to the default end
    all <- corvane(x, y, loss = case$loss, dfmax = ncol(x))
    expect_gt(length(all$lambda), L)
    expect_identical(all$beta[, 1:L], fit$beta, info = info)
    # cross-validation chooses among the kept values only
    cv <- cv.corvane(x, y, loss = case$loss, foldid = rep_len(1:5, 60))
    expect_identical(cv$lambda, fit$lambda, info = info)
  }
  # below p = n, and for the squared loss, no default dfmax
  expect_identical(corvane(x[, 1:50], y, loss = "huber")$dfmax, 50L)
  expect_identical(corvane(x, y, loss = "squared")$dfmax, 80L)
})

test_that("cross-validation says when lambda.min sits at a default dfmax end", {
  # every column carries signal: the best fit lies past n / 2 nonzeros
  set.seed(5)
  x <- matrix(rnorm(60 * 80), 60, 80)
  y <- drop(x %*% rnorm(80)) + rnorm(60)
  folds <- rep_len(1:5, 60)
  expect_warning(cv <- cv.corvane(x, y, foldid = folds),
                 "lambda.min is the last lambda of the path, which ended at the default dfmax = 30")
  expect_identical(cv$lambda.min, min(cv$lambda))
  # on the whole path it lies beyond, and nothing is said
  expect_silent(all <- cv.corvane(x, y, foldid = folds, dfmax = ncol(x)))
  expect_lt(all$lambda.min, cv$lambda.min)
})

test_that("a quantile ridge path at p >= n ends where the band reaches its floor", {
  set.seed(3)
  x <- matrix(rnorm(60 * 80), 60, 80)
  y <- drop(x[, 1:3] %*% c(2, -1, 1)) + rnorm(60)
  expect_silent(fit <- corvane(x, y, loss = "quantile", alpha = 0))
  expect_match(fit$path.end$reason, "smoothing band reached its floor")
  L <- length(fit$lambda)
  # the band's level after each kept lambda: above the floor but at the last
  level <- apply(abs(y - predict(fit, x)), 2, function(v) sort(v)[7])
  expect_true(all(level[-L] > fit$band * (1 - 1e-6)))
  expect_lte(level[L], fit$band * (1 + 1e-6))
  # the pieces give the bits of one call through the same values
  one <- corvane(x, y, loss = "quantile", alpha = 0, lambda = fit$lambda)
  expect_identical(coef(one), coef(fit))
  # cross-validation keeps the full fit's values; folds stop at their own end
  cv <- cv.corvane(x, y, loss = "quantile", alpha = 0, foldid = rep_len(1:4, 60))
  expect_identical(cv$lambda, fit$lambda)
})

test_that("the max.iter warning says what to do", {
  d <- sim_data(n = 50, p = 5)
  expect_warning(corvane(d$x, d$y, loss = "quantile", max.iter = 2, nlambda = 5),
                 "raise 'max.iter', end the path sooner.*check the scaling of 'x'")
})
