# The quantile loss's smoothing band: its floor in the units of y, the
# default floor, and the fits it gives where the check loss is hard (near
# interpolation, extreme tau).

# Check loss of the exact fit and of the best constant.
rq_check <- function(x, y, tau) {
  mean(oracle_loss("quantile", resid(quantreg::rq(y ~ x, tau = tau)), tau = tau))
}
best_constant_check <- function(y, tau) {
  mean(oracle_loss("quantile", y - quantile(y, tau, type = 1, names = FALSE), tau = tau))
}
last_check <- function(fit, x, y) {
  b <- fit$beta[, length(fit$lambda)]
  mean(oracle_loss("quantile", y - drop(cbind(1, x) %*% b), tau = fit$tau))
}

test_that("near interpolation the fit solves the check loss smoothed with half-width band, in the units of y", {
  set.seed(2)
  x <- matrix(rnorm(60 * 20), 60, 20)
  y <- drop(x[, 1:3] %*% c(2, -1, 1)) + rt(60, 3)
  sd <- apply(x, 2, pop_sd)
  xp <- cbind(1, scale(x, scale = sd))
  for (case in list(list(s = 1, band = NULL), list(s = 1000, band = NULL), list(s = 1, band = 0.05))) {
    info <- paste(case$s, format(case$band))
    ys <- case$s * y
    fit <- do.call(corvane, c(list(x, ys, loss = "quantile", tau = 0.3, eps = 1e-12),
                              if (!is.null(case$band)) list(band = case$band)))
    if (!is.null(case$band)) expect_identical(fit$band, case$band)
    L <- length(fit$lambda)
    # the fit interpolates more than the band's rank (7 of 60) before the
    # last lambda, so there the band is at its floor
    before <- abs(ys - drop(cbind(1, x) %*% fit$beta[, L - 1L]))
    expect_lt(sort(before)[7], fit$band, label = info)
    b <- fit$beta[, L]
    bp <- c(b[1] + sum(b[-1] * colMeans(x)), b[-1] * sd)
    # the scores are dimensionless, and the routine applies no step of
    # band / 1000 or less per standard deviation of a column: 2e-4 here,
    # against 0.03 with half or twice the band
    kkt <- oracle_kkt("quantile", xp, ys, bp, fit$lambda[L], c(0, rep(1, 20)), 1,
                      gamma = fit$band, tau = 0.3)
    expect_lt(max(kkt), 2e-3, label = info)
  }
  # the default band scales with y
  expect_equal(corvane(x, 1000 * y, loss = "quantile", nlambda = 5)$band,
               1000 * corvane(x, y, loss = "quantile", nlambda = 5)$band, tolerance = 1e-10)
})

test_that("where the fit cannot reach the floor the default band is the routine's own on y's spread", {
  set.seed(3)
  x <- matrix(rnorm(2500 * 3), 2500, 3)
  y <- drop(x %*% c(1, -1, 0)) + rnorm(2500)
  expect_identical(corvane(x, y, loss = "quantile", nlambda = 5)$band, 1e-3 * mad(y))
  expect_identical(corvane(x, y, loss = "quantile", tau = 0.01, nlambda = 5)$band, 1e-4 * mad(y))
})

test_that("check losses at lambda = 1e-8 and at the default path's end are within 1% of exact quantile regression", {
  skip_if_not_installed("quantreg")
  sets <- list(mtcars = list(as.matrix(mtcars[, -1]), mtcars$mpg),
               stackloss = list(as.matrix(stackloss[, -4]), stackloss$stack.loss),
               swiss = list(as.matrix(swiss[, -1]), swiss$Fertility))
  for (nm in names(sets)) for (tau in c(0.1, 0.5, 0.9)) {
    x <- sets[[nm]][[1]]
    y <- sets[[nm]][[2]]
    info <- paste(nm, tau)
    exact <- rq_check(x, y, tau)
    at0 <- expect_no_warning(corvane(x, y, loss = "quantile", tau = tau, lambda = 1e-8))
    def <- expect_no_warning(corvane(x, y, loss = "quantile", tau = tau))
    # a quantile path does not end where its explained fraction stands still
    expect_null(def$path.end, info = info)
    expect_lt(last_check(at0, x, y), 1.01 * exact, label = info)
    expect_lt(last_check(def, x, y), 1.01 * exact, label = info)
    expect_equal(def$dev.ratio, 1 - def$train.loss / best_constant_check(y, tau))
  }
})

test_that("extreme tau: a sound fit, or a warning that says why not", {
  skip_if_not_installed("quantreg")
  heavy <- function(seed, p) {
    set.seed(seed)
    x <- matrix(rt(100 * p, 2), 100, p)
    list(x = x, y = 100 + 20 * x[, 1] + 50 * rt(100, 2))
  }
  normal <- function(n, p, seed) {
    set.seed(seed)
    x <- matrix(rnorm(n * p), n, p)
    list(x = x, y = x[, 1] + rnorm(n))
  }
  cases <- list(
    # from the quantile the band would span the gap between the two
    # largest y (the fit lay beyond the data, 52% above the best constant);
    # from the shortest run of y it matches the exact fit
    list(name = "0.999, one column, heavy-tailed y", data = heavy(14, 1), tau = 0.999, exact = TRUE),
    # with two columns the fit can interpolate the band's two residuals, and
    # the band starts at the quantile; here it still reaches across the tail
    list(name = "0.999, two columns, heavy-tailed y", data = heavy(1, 2), tau = 0.999,
         warning = "no better than the best constant fit .*reaches across the tail of 'y'"),
    list(name = "0.999, one column, normal y", data = normal(100, 1, 6), tau = 0.999, exact = TRUE),
    list(name = "0.999, 1000 x 5", data = normal(1000, 5, 7), tau = 0.999, exact = TRUE),
    list(name = "0.99, alpha 1e-8, 9 x 400", data = normal(9, 400, 5), tau = 0.99, alpha = 1e-8),
    list(name = "0.001, 20 x 6", data = normal(20, 6, 2), tau = 0.001),
    list(name = "0.99, 12 x 10", data = normal(12, 10, 3), tau = 0.99))
  for (cs in cases) {
    d <- cs$data
    args <- list(d$x, d$y, loss = "quantile", tau = cs$tau, alpha = if (is.null(cs$alpha)) 1 else cs$alpha)
    warned <- character()
    fit <- withCallingHandlers(do.call(corvane, args), warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    L <- length(fit$lambda)
    if (is.null(cs$warning)) {
      expect_identical(warned, character(), label = cs$name)
      # the smoothed check loss is above the check loss by at most band / 4
      expect_lte(last_check(fit, d$x, d$y), best_constant_check(d$y, cs$tau) + fit$band / 4,
                 label = cs$name)
      if (isTRUE(cs$exact)) expect_lt(last_check(fit, d$x, d$y), 1.01 * rq_check(d$x, d$y, cs$tau))
    } else {
      expect_match(warned, cs$warning, label = cs$name)
      expect_lt(fit$dev.ratio[L], 0, label = cs$name)
    }
  }
})

test_that("folds keep the full fit's band and tolerance", {
  set.seed(4)
  x <- matrix(rnorm(200 * 50), 200, 50)
  y <- drop(x[, 1:5] %*% rep(1, 5)) + rnorm(200)
  foldid <- rep_len(1:3, 200)
  cv <- cv.corvane(x, y, loss = "quantile", foldid = foldid)
  k <- cv$index[["min"]]
  # the full data's default tolerance is 1e-6 (200 * 51 > 1e4); a fold's
  # own would be 1e-9, and its own band another
  per_fold <- vapply(1:3, function(f) {
    out <- foldid == f
    fold <- Corvane:::fit_path(Corvane:::fit_settings(x[!out, ], y[!out], Corvane:::corvane_arguments(
      list(loss = "quantile", band = cv$corvane.fit$band, eps = 1e-6, lambda = cv$lambda))),
      NULL, exact = TRUE)
    mean(oracle_loss("quantile", y[out] - predict(fold, x[out, ])[, k], tau = 0.5))
  }, 0)
  expect_equal(cv$cvm[k], weighted.mean(per_fold, tabulate(foldid)), tolerance = 1e-12)
})
