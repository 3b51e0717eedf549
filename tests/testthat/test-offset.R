# offset = and intercept = FALSE: the routines fit y less the offset, and
# without an intercept the design scaled in R with no intercept column.

boston <- function() {
  data("Boston", package = "MASS", envir = environment())
  x <- as.matrix(Boston[, -14])
  list(x = x, y = Boston$medv, offset = 3 * sin(seq_len(nrow(x))) + 0.1 * x[, "rm"])
}

# The squared-loss objective (glmnet's), the penalty on the coefficients of
# the columns divided by their population sd.
squared_objective <- function(b, x, y, lambda, alpha, offset = 0) {
  r <- y - offset - x %*% b[-1, , drop = FALSE] - rep(b[1, ], each = nrow(x))
  z <- b[-1, , drop = FALSE] * apply(x, 2, pop_sd)
  colMeans(r^2) / 2 + lambda * colSums(alpha * abs(z) + (1 - alpha) / 2 * z^2)
}

test_that("offset = and intercept = FALSE match glmnet's on Boston for the squared loss", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("MASS")
  d <- boston()
  x <- d$x
  fit <- corvane(x, d$y, loss = "squared", offset = d$offset, eps = 1e-12)
  ref <- glmnet::glmnet(x, d$y, offset = d$offset, lambda = fit$lambda, thresh = 1e-16, maxit = 1e7)
  best <- squared_objective(as.matrix(coef(ref)), x, d$y, fit$lambda, 1, d$offset)
  expect_lt(max((squared_objective(fit$beta, x, d$y, fit$lambda, 1, d$offset) - best) / best), 1e-9)
  expect_equal(unname(fit$beta), unname(as.matrix(coef(ref))), tolerance = 3e-5)
  newoffset <- d$offset[1:50] + 1
  expect_equal(predict(fit, x[1:50, ], newoffset = newoffset),
               predict(ref, x[1:50, ], newoffset = newoffset), ignore_attr = TRUE, tolerance = 1e-6)
  expect_equal(fit$nulldev, ref$nulldev, tolerance = 1e-12)
  expect_equal(unname(deviance(fit)), deviance(ref), tolerance = 1e-6)
  expect_equal(fit$dev.ratio, ref$dev.ratio, tolerance = 1e-6)

  # glmnet scales y by its root mean square without an intercept, which
  # changes the ridge part of the elastic net; a y of unit root mean
  # square makes the objectives equal
  for (alpha in c(1, 0.5)) {
    y <- if (alpha == 1) d$y else d$y / sqrt(mean(d$y^2))
    fit <- corvane(x, y, loss = "squared", alpha = alpha, intercept = FALSE, eps = 1e-12)
    ref <- glmnet::glmnet(x, y, alpha = alpha, intercept = FALSE, lambda = fit$lambda,
                          thresh = 1e-16, maxit = 1e7)
    expect_true(all(fit$beta[1, ] == 0))
    best <- squared_objective(as.matrix(coef(ref)), x, y, fit$lambda, alpha)
    # uncentred columns are nearly collinear: the routine's unapplied small
    # steps leave more of the objective than with an intercept
    expect_lt(max((squared_objective(fit$beta, x, y, fit$lambda, alpha) - best) / best), 1e-6)
    expect_equal(fit$nulldev, ref$nulldev, tolerance = 1e-12)
    expect_equal(unname(deviance(fit)), deviance(ref), tolerance = 1e-5)
    expect_equal(fit$dev.ratio, ref$dev.ratio, tolerance = 1e-5)
    expect_equal(predict(fit, x), predict(ref, x), ignore_attr = TRUE, tolerance = 3e-5)
  }
})

test_that("an offset is an exact shift of the response for every loss and path", {
  d <- sim_data(n = 70, p = 4)
  o <- 2 * cos(seq_len(70))
  newx <- d$x[1:6, ]
  cases <- list(list(loss = "huber"), list(loss = "quantile", tau = 0.3),
                list(loss = "squared"), list(loss = "huber", alpha = 0),
                list(loss = "quantile", alpha = 0.5, intercept = FALSE))
  for (case in cases) {
    with <- do.call(corvane, c(list(d$x, d$y, offset = o, nlambda = 10), case))
    shifted <- do.call(corvane, c(list(d$x, d$y - o, nlambda = 10), case))
    info <- deparse(case)
    for (field in c("beta", "lambda", "iter", "train.loss", "dev.ratio", "nulldev", "gamma")) {
      expect_identical(with[[field]], shifted[[field]], info = paste(info, field))
    }
    expect_identical(predict(with, newx, newoffset = o[1:6]), predict(shifted, newx) + o[1:6], info = info)
    expect_identical(fitted(with), fitted(shifted) + o, info = info)
    expect_equal(residuals(with), residuals(shifted), info = info)
    expect_identical(deviance(with), deviance(shifted), info = info)
    expect_error(predict(with, newx), "'newoffset' is needed", info = info)
    expect_error(predict(with, newx, newoffset = o), "'newoffset' must be 6 finite numbers", info = info)
    expect_identical(coef(with, s = 0.1), coef(shifted, s = 0.1), info = info)
  }
  # the folds of a cross-validation take their own rows of the offset, and
  # several levels of tau the whole of it
  foldid <- rep_len(1:4, 70)
  cv <- cv.corvane(d$x, d$y, offset = o, loss = "squared", nlambda = 10, foldid = foldid)
  ref <- cv.corvane(d$x, d$y - o, loss = "squared", nlambda = 10, foldid = foldid)
  expect_identical(cv$lambda, ref$lambda)
  expect_equal(cv$cvm, ref$cvm)
  expect_identical(predict(cv, newx, newoffset = o[1:6]), predict(ref, newx) + o[1:6])
  grid <- corvane(d$x, d$y, loss = "quantile", tau = c(0.2, 0.6), offset = o, nlambda = 8)
  one <- corvane(d$x, d$y - o, loss = "quantile", tau = 0.6, nlambda = 8)
  expect_identical(grid$fits[[2]]$beta, one$beta)
  expect_identical(fitted(grid)[, 2], fitted(one)[, ncol(one$beta)] + o)
})

test_that("without an intercept the robust paths solve the objective with none", {
  d <- sim_data(n = 120, p = 4, df = 2)
  x <- d$x
  y <- d$y
  z <- sweep(x, 2, apply(x, 2, pop_sd), "/")
  fit <- corvane(x, y, gamma = 1, intercept = FALSE, alpha = 0.8, nlambda = 15, eps = 1e-14)
  expect_true(all(fit$beta[1, ] == 0))
  for (k in c(4, 8, length(fit$lambda))) {
    b <- fit$beta[-1, k] * apply(x, 2, pop_sd)
    v <- oracle_kkt("huber", z, y, b, fit$lambda[k], rep(1, 4), 0.8, gamma = 1)
    expect_lt(max(v), 1e-6)
  }
  # the end of a quantile path nearly attains quantile regression through 0
  skip_if_not_installed("quantreg")
  check <- function(b, tau) sum((y - x %*% b) * (tau - (y - x %*% b < 0)))
  for (tau in c(0.3, 0.8)) {
    top <- corvane(x, y, loss = "quantile", tau = tau, intercept = FALSE, nlambda = 1)$lambda
    fit <- corvane(x, y, loss = "quantile", tau = tau, intercept = FALSE, eps = 1e-12,
                   lambda = 1e-4 * top)
    ref <- coef(quantreg::rq(y ~ x - 1, tau = tau))
    best <- check(ref, tau)
    ours <- check(fit$beta[-1, 1], tau)
    expect_gte(ours, best - 1e-9)
    expect_lt(ours - best, 0.01 * best)
    expect_identical(fit$beta[1, 1], 0)
  }
})
