# Grids of the loss parameter in cross-validation, rearrangement, progress.

test_that("cv.corvane over tau levels: each level is its own cv.corvane on the same folds", {
  d <- sim_data(n = 60, p = 4)
  foldid <- rep_len(1:4, 60)
  taus <- c(0.25, 0.75)
  for (cluster in list(NULL, 2L)) {
    grid <- cv.corvane(d$x, d$y, loss = "quantile", tau = taus, nlambda = 8,
                       foldid = foldid, cluster = cluster)
    expect_s3_class(grid, "cv.corvane.tau")
    for (k in seq_along(taus)) {
      single <- cv.corvane(d$x, d$y, loss = "quantile", tau = taus[k], nlambda = 8, foldid = foldid)
      fit <- grid$fits[[k]]
      expect_identical(fit$call$tau, taus[k])
      fit$call <- fit$corvane.fit$call <- single$call <- single$corvane.fit$call <- NULL
      expect_identical(fit, single)
    }
    expect_identical(coef(grid, s = "lambda.min")[, 2], coef(grid$fits[[2]], s = "lambda.min")[, 1])
  }
})

test_that("cv.corvane over gammas picks the least cvm and equals the single-gamma run there", {
  set.seed(1)
  x <- matrix(rnorm(100 * 3), 100, 3)
  y <- 1 + 3 * x[, 1] - x[, 2] + rnorm(100) + 8 * (runif(100) < 0.15)
  foldid <- rep_len(1:5, 100)
  cases <- list(list(gamma = c(6, 0.5, 1.5), type.measure = "mae", alpha = 1),
                list(gamma = "grid", type.measure = "mse", alpha = 0.5))
  for (case in cases) {
    cv <- cv.corvane(x, y, gamma = case$gamma, type.measure = case$type.measure,
                     alpha = case$alpha, nlambda = 10, foldid = foldid)
    tab <- cv$by.gamma
    expect_identical(tab$gamma, sort(tab$gamma))
    expect_identical(cv$gamma, tab$gamma[which.min(tab$cvm)])
    expect_identical(min(cv$cvm), min(tab$cvm))
    single <- cv.corvane(x, y, gamma = cv$gamma, type.measure = case$type.measure,
                         alpha = case$alpha, nlambda = 10, foldid = foldid)
    for (k in seq_len(nrow(tab))) {
      one <- cv.corvane(x, y, gamma = tab$gamma[k], type.measure = case$type.measure,
                        alpha = case$alpha, nlambda = 10, foldid = foldid)
      expect_identical(unlist(tab[k, -1]), c(cvm = min(one$cvm), lambda.min = one$lambda.min,
                                            lambda.1se = one$lambda.1se))
    }
    same <- c("lambda", "cvm", "cvsd", "nzero", "lambda.min", "lambda.1se", "index", "foldid")
    expect_identical(unclass(cv)[same], unclass(single)[same])
    expect_identical(cv$corvane.fit$beta, single$corvane.fit$beta)
  }
  # the grid is the default gamma times 1/4 ... 8
  expect_identical(cv$by.gamma$gamma, corvane(x, y, alpha = 0.5, nlambda = 2)$gamma * 2^(-2:3))
  expect_error(cv.corvane(x, y, gamma = c(1, 2), type.measure = "huber", foldid = foldid),
               "'type.measure'.*several gamma")
  expect_error(cv.corvane(x, y, gamma = c(1, -2), foldid = foldid), "'gamma'")
  expect_error(corvane(x, y, gamma = "grid"), "'gamma'")
})

test_that("rearranged quantiles never cross on engel", {
  skip_if_not_installed("quantreg")
  data("engel", package = "quantreg", envir = environment())
  x <- cbind(income = engel$income)
  taus <- seq(0.05, 0.95, by = 0.05)
  fits <- corvane(x, engel$foodexp, loss = "quantile", tau = taus)
  grid <- cbind(income = seq(min(x), max(x), length.out = 200))
  raw <- predict(fits, grid)
  tidy <- predict(fits, grid, rearrange = TRUE)
  expect_identical(dim(tidy), c(200L, length(taus)))
  expect_true(all(diff(t(tidy)) >= 0))
  # rearrangement only reorders each row
  expect_identical(t(apply(raw, 1, sort)), unname(tidy[, , drop = TRUE]), ignore_attr = TRUE)
  # each level's least penalized fit is near the exact quantile regression
  # in check loss
  check <- function(r, tau) sum(r * (tau - (r < 0)))
  exact <- quantreg::rq(foodexp ~ income, tau = taus, data = engel)
  ours <- engel$foodexp - predict(fits, x)
  gap <- sapply(seq_along(taus), function(k) {
    check(ours[, k], taus[k]) / check(residuals(exact)[, k], taus[k]) - 1
  })
  expect_true(all(gap >= -1e-12 & gap < 1e-2))
})

test_that("progress bars count jobs only when asked, and change no result", {
  d <- sim_data(n = 40, p = 3)
  foldid <- rep_len(1:3, 40)
  quiet <- capture.output(a <- cv.corvane(d$x, d$y, nlambda = 5, foldid = foldid))
  expect_identical(quiet, character(0))
  for (cluster in list(NULL, 2L)) {
    shown <- capture.output(b <- cv.corvane(d$x, d$y, nlambda = 5, foldid = foldid,
                                            cluster = cluster, progress = TRUE))
    expect_match(paste(shown, collapse = ""), "100%")
    expect_identical(b$cvm, a$cvm)
  }
  old <- options(corvane.progress = TRUE)
  on.exit(options(old))
  shown <- capture.output(corvane(d$x, d$y, loss = "quantile", tau = c(0.2, 0.8), nlambda = 5))
  expect_match(paste(shown, collapse = ""), "100%")
  expect_identical(capture.output(invisible(corvane(d$x, d$y, loss = "quantile", tau = c(0.2, 0.8),
                                                    nlambda = 5, progress = FALSE))),
                   character(0))
  expect_error(cv.corvane(d$x, d$y, progress = NA), "'progress'")
})
