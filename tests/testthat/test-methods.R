# Every fit answers the extractors the same way: one table of the five
# classes, the same calls on each.

test_that("the five classes answer the same calls with the same kind of answer", {
  fx <- methods_fixture()
  d <- fx$data
  newx <- d$x[1:5, ]
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (name in names(fx$objects)) {
    o <- fx$objects[[name]]
    paths <- paths_of(o)
    k <- length(paths)
    co <- coef(o, s = 0.05)
    expect_identical(dim(co), c(5L, k), info = name)
    expect_identical(unname(co), unname(do.call(cbind, lapply(paths, coef, s = 0.05))), info = name)
    expect_identical(predict(o, s = 0.05, type = "coefficients"), co, info = name)
    link <- predict(o, newx, s = 0.05)
    expect_equal(unname(link), unname(cbind(1, newx) %*% co), info = name)
    expect_identical(colnames(link), colnames(co), info = name)
    expect_identical(predict(o, newx, s = 0.05, type = "response"), link, info = name)
    nz <- predict(o, s = 0.05, type = "nonzero")
    expect_identical(unname(nz), lapply(seq_len(k), function(j) unname(which(co[-1, j] != 0))),
                     info = name)
    # several lambdas: a column for each at every level
    two <- predict(o, newx, s = c(0.05, 0.02))
    expect_identical(dim(two), c(5L, 2L * k), info = name)
    expect_equal(unname(two[, 2 * seq_len(k) - 1L, drop = FALSE]), unname(link), info = name)
    # the fit's own data
    fit <- fitted(o, s = 0.05)
    expect_equal(fit, predict(o, d$x, s = 0.05), info = name)
    expect_equal(residuals(o, s = 0.05), d$y - fit, info = name)
    dev <- deviance(o, s = 0.05)
    expect_identical(names(dev), colnames(co), info = name)
    by_hand <- vapply(seq_len(k), function(j) {
      2 * sum(oracle_loss(paths[[j]]$loss, d$y - fit[, j], paths[[j]]$gamma, paths[[j]]$tau))
    }, 0)
    expect_equal(unname(dev), by_hand, info = name)
    # at a fitted lambda, the fit's own training loss, and dev.ratio from it
    at <- paths[[1]]$lambda[3]
    expect_equal(unname(deviance(o, s = at)[1]), 2 * 60 * paths[[1]]$train.loss[3], info = name)
    expect_equal(paths[[1]]$dev.ratio, unname(1 - deviance(paths[[1]]) / paths[[1]]$nulldev),
                 info = name)
    expect_identical(nobs(o), 60L, info = name)
    # the defaults answer as many columns everywhere
    expect_identical(ncol(predict(o, newx)), ncol(coef(o)), info = name)
    expect_identical(length(deviance(o)), ncol(coef(o)), info = name)
    expect_identical(dim(fitted(o)), c(60L, ncol(coef(o))), info = name)
    sm <- summary(o)
    expect_s3_class(sm, "summary.corvane")
    expect_output(print(sm), "Coefficients", info = name)
    expect_output(expect_invisible(print(o)), "Call", info = name)
    expect_invisible(plot(o))
  }
})

test_that("the five classes refuse the same calls with the same error", {
  fx <- methods_fixture()
  newx <- fx$data$x[1:5, ]
  cases <- list(
    list(quote(coef(o, foo = 1)), "unknown argument: foo"),
    list(quote(predict(o, newx, foo = 1)), "unknown argument: foo"),
    list(quote(fitted(o, foo = 1)), "unknown argument: foo"),
    list(quote(residuals(o, foo = 1)), "unknown argument: foo"),
    list(quote(deviance(o, foo = 1)), "unknown argument: foo"),
    list(quote(nobs(o, foo = 1)), "unknown argument: foo"),
    list(quote(summary(o, foo = 1)), "unknown argument: foo"),
    list(quote(print(o, foo = 1)), "unknown argument: foo"),
    list(quote(plot(o, foo = 1)), "unknown argument: foo"),
    list(quote(predict(o)), "'newx' is needed for type = \"link\""),
    list(quote(predict(o, newx, type = "class")), "'type' must be one of"),
    list(quote(predict(o, newx, s = -1)), "'s' must be"),
    list(quote(predict(o, newx[, 1:2])), "'newx' must have 4 columns"),
    list(quote(predict(o, newx, newoffset = 1:5)), "'newoffset' is given, but the fit has no offset"),
    list(quote(predict(o, s = 0.05, type = "nonzero", rearrange = TRUE)),
         "unknown argument: rearrange|'rearrange' applies")
  )
  for (name in names(fx$objects)) {
    o <- fx$objects[[name]]
    for (case in cases) {
      expect_error(eval(case[[1]]), case[[2]], info = paste(name, deparse(case[[1]])))
    }
  }
})

test_that("several levels take s one for all or one per level, and rearrange each lambda", {
  fx <- methods_fixture()
  newx <- fx$data$x[1:9, ]
  for (o in fx$objects[c("tau", "cv.tau")]) {
    paths <- paths_of(o)
    per <- predict(o, newx, s = list(0.1, 0.01))
    expect_identical(colnames(per), c("tau=0.25", "tau=0.75"))
    expect_equal(unname(per), unname(cbind(predict(paths[[1]], newx, s = 0.1),
                                           predict(paths[[2]], newx, s = 0.01))))
    # a list entry may hold several lambdas, or a name for a cross-validation
    expect_identical(colnames(coef(o, s = list(c(0.1, 0.05), 0.01))),
                     c("tau=0.25:s0", "tau=0.25:s1", "tau=0.75"))
    expect_error(coef(o, s = list(0.1)), "one entry per tau \\(2\\)")
    both <- predict(o, newx, s = c(0.2, 0.001), rearrange = TRUE)
    expect_true(all(both[, 3] >= both[, 1] & both[, 4] >= both[, 2]))
    expect_identical(sort(both), sort(predict(o, newx, s = c(0.2, 0.001))))
  }
  cvt <- fx$objects$cv.tau
  expect_identical(coef(cvt, s = list("lambda.min", "lambda.1se")),
                   cbind(`tau=0.25` = coef(cvt$fits[[1]], s = "lambda.min")[, 1],
                         `tau=0.75` = coef(cvt$fits[[2]], s = "lambda.1se")[, 1]))
  expect_identical(predict(cvt, newx), predict(cvt, newx, s = "lambda.1se"))
})

test_that("deviance() and dev.ratio are glmnet's for the squared loss", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("MASS")
  data("Boston", package = "MASS", envir = environment())
  x <- as.matrix(Boston[, -14])
  y <- Boston$medv
  fit <- corvane(x, y, loss = "squared", eps = 1e-12)
  ref <- glmnet::glmnet(x, y, lambda = fit$lambda, thresh = 1e-16, maxit = 1e7)
  expect_equal(fit$nulldev, ref$nulldev, tolerance = 1e-12)
  expect_equal(unname(deviance(fit)), deviance(ref), tolerance = 1e-6)
  expect_equal(fit$dev.ratio, ref$dev.ratio, tolerance = 1e-6)
  expect_equal(fit$dev.ratio, unname(1 - deviance(fit) / fit$nulldev))
})

test_that("a fit too large to keep its x says how to get what needs it", {
  d <- sim_data(n = 40, p = 3)
  old <- options(corvane.keep.x = 100)
  on.exit(options(old))
  fit <- corvane(d$x, d$y, nlambda = 6)
  expect_null(fit$x)
  expect_error(fitted(fit), "did not keep its x .*corvane.keep.x.*predict\\(fit, newx = x\\)")
  # what the fit holds needs no x
  expect_identical(unname(deviance(fit)), 2 * 40 * fit$train.loss)
  expect_output(print(summary(fit, s = 0.01)), "NA")
})

test_that("plots: glmnet's xvar, labels that never overlap, the lambda of a tau plot named", {
  # labels of lines ending near 0 (Boston's rad, black, zn, ...) spread
  # apart, the others left where their lines end
  y <- c(0.01, -0.02, 0, 0.005, 3, -1.5, 0.002)
  at <- Corvane:::spread_labels(y, 0.2, -2, 4)
  expect_true(all(diff(sort(at)) >= 0.2 * (1 - 1e-9)))
  expect_identical(order(at), order(y))
  expect_identical(at[5:6], y[5:6])
  expect_equal(mean(at[-(5:6)]), mean(y[-(5:6)]))
  top <- Corvane:::spread_labels(c(3.9, 3.95, 4), 0.2, -2, 4)
  expect_equal(top, c(3.6, 3.8, 4))
  expect_identical(Corvane:::spread_labels(numeric(), 0.2, 0, 1), numeric())
  d <- sim_data(n = 60, p = 4)
  fit <- corvane(d$x, d$y, nlambda = 10)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (xvar in c("lambda", "norm", "dev")) expect_invisible(plot(fit, xvar = xvar, label = TRUE))
  expect_invisible(plot(fit, col = 1:3, lwd = 2, main = "a path", xlim = c(-8, 1), label = TRUE))
  expect_error(plot(fit, xvar = "df"), "'xvar' must be one of \"lambda\", \"norm\", \"dev\"")
  expect_error(plot(fit, foo = 1), "unknown argument: foo")
  cv <- cv.corvane(d$x, d$y, nlambda = 8, nfolds = 3)
  expect_error(plot(cv, foo = 1), "unknown argument: foo")
  tau <- corvane(d$x, d$y, loss = "quantile", tau = c(0.3, 0.7), nlambda = 8)
  expect_error(plot(tau, s = c(0.1, 0.01)), "'s' must be one lambda for every level")
  expect_error(plot(tau, bar = 2), "unknown argument: bar")
  expect_invisible(plot(tau, s = list(0.1, 0.01), parm = 2:3))
  title <- Corvane:::tau_plot_title
  expect_identical(title(0.01, c(0.01, 0.01), FALSE), "lambda = 0.01")
  expect_identical(title(NULL, c(0.002, 0.0031), FALSE), "the last lambda of each path: 0.0020, 0.0031")
  expect_identical(title("lambda.min", c(0.1, 0.2), TRUE), "lambda.min of each level: 0.1, 0.2")
  expect_identical(title(NULL, c(0.1, 0.2), TRUE), "lambda.1se of each level: 0.1, 0.2")
})
