test_that("predict, coef and interpolation between fitted lambdas", {
  d <- sim_data(n = 60, p = 5)
  for (alpha in c(1, 0)) {
    fit <- corvane(d$x, d$y, loss = "huber", alpha = alpha, nlambda = 12)
    newx <- d$x[1:7, ]
    expect_equal(predict(fit, newx), cbind(1, newx) %*% coef(fit), ignore_attr = TRUE)
    lam <- fit$lambda
    s <- c(lam[3], (lam[4] + lam[5]) / 2, sqrt(lam[8] * lam[9]))
    b <- coef(fit, s = s)
    expect_identical(unname(b[, 1]), unname(fit$beta[, 3]))
    for (k in 2:3) {
      nb <- list(4:5, 8:9)[[k - 1]]
      lo <- pmin(fit$beta[, nb[1]], fit$beta[, nb[2]])
      hi <- pmax(fit$beta[, nb[1]], fit$beta[, nb[2]])
      expect_true(all(b[, k] >= lo - 1e-12 & b[, k] <= hi + 1e-12))
    }
    w <- (s[2] - lam[5]) / (lam[4] - lam[5])
    expect_equal(unname(b[, 2]), unname(w * fit$beta[, 4] + (1 - w) * fit$beta[, 5]))
    # beyond the ends: the nearest end of the path
    L <- length(lam)
    expect_identical(unname(coef(fit, s = c(10 * lam[1], lam[L] / 10))),
                     unname(fit$beta[, c(1, L)]))
    expect_equal(predict(fit, newx, s = s), cbind(1, newx) %*% b, ignore_attr = TRUE)
  }
  fit <- corvane(d$x, d$y, loss = "squared", nlambda = 12)
  nz <- predict(fit, type = "nonzero")
  L <- length(fit$lambda)
  expect_length(nz, L)
  expect_identical(nz[[L]], unname(which(fit$beta[-1, L] != 0)))
  expect_identical(unname(lengths(nz)), fit$df)
  expect_error(predict(fit, d$x[, 1:2]), "'newx'")
  expect_error(predict(fit), "'newx'")
})

test_that("cv.corvane: measures, lambda.min and lambda.1se, serial equals parallel", {
  d <- sim_data(n = 60, p = 5, df = 2)
  foldid <- rep_len(1:4, 60)
  cv <- cv.corvane(d$x, d$y, loss = "quantile", tau = 0.7, nlambda = 15, foldid = foldid)
  expect_s3_class(cv, "cv.corvane")
  expect_identical(cv$lambda, cv$corvane.fit$lambda)
  # the measure, recomputed by hand for one lambda
  k <- 9
  per_fold <- sapply(1:4, function(f) {
    out <- foldid == f
    # a fold fits the full data's sequence as it is, from its first value
    set <- Corvane:::fit_settings(d$x[!out, ], d$y[!out], Corvane:::corvane_arguments(
      list(loss = "quantile", tau = 0.7, band = cv$corvane.fit$band, lambda = cv$lambda)))
    ff <- Corvane:::fit_path(set, NULL, exact = TRUE)
    r <- d$y[out] - predict(ff, d$x[out, ])[, k]
    mean(r * (0.7 - (r < 0)))
  })
  expect_equal(cv$cvm[k], mean(per_fold))
  expect_equal(cv$cvsd[k], sqrt(mean((per_fold - mean(per_fold))^2) / 3))
  imin <- which.min(cv$cvm)
  expect_identical(cv$lambda.min, cv$lambda[imin])
  expect_identical(cv$lambda.1se, max(cv$lambda[cv$cvm <= cv$cvm[imin] + cv$cvsd[imin]]))
  expect_identical(coef(cv, s = "lambda.min"), coef(cv$corvane.fit, s = cv$lambda.min))
  expect_identical(predict(cv, d$x[1:3, ]), predict(cv$corvane.fit, d$x[1:3, ], s = cv$lambda.1se))

  cl <- parallel::makeCluster(2)
  on.exit(parallel::stopCluster(cl))
  for (loss in c("huber", "squared")) {
    serial <- cv.corvane(d$x, d$y, loss = loss, nlambda = 10, foldid = foldid, type.measure = "mae")
    par <- cv.corvane(d$x, d$y, loss = loss, nlambda = 10, foldid = foldid, type.measure = "mae",
                      cluster = cl)
    serial$call <- par$call <- serial$corvane.fit$call <- par$corvane.fit$call <- NULL
    expect_identical(par, serial)
    # the full path, fitted beside the folds, is corvane()'s own
    alone <- corvane(d$x, d$y, loss = loss, nlambda = 10)
    alone$call <- NULL
    expect_identical(par$corvane.fit, alone)
  }
})

test_that("print and plot methods run", {
  d <- sim_data(n = 40, p = 3)
  fit <- corvane(d$x, d$y, nlambda = 5)
  expect_output(print(fit), "Lambda")
  cv <- cv.corvane(d$x, d$y, nlambda = 5, nfolds = 3)
  expect_output(print(cv), "1se")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(fit, label = TRUE))
  expect_invisible(plot(fit, xvar = "norm"))
  expect_invisible(plot(cv))
})
