# The default Huber gamma: a pilot Huber fit that outliers in y cannot
# pull, a scale that far outliers do not move, and Huber's k unless the
# residuals show outliers.

test_that("outliers in y do not inflate the default gamma, however large", {
  # a long design (the pilot refits on every column) and a wide one (two
  # paths, on the columns of the largest scores)
  shapes <- list(list(n = 400, p = 5, seed = 2), list(n = 100, p = 200, seed = 2))
  for (shape in shapes) {
    set.seed(shape$seed)
    n <- shape$n
    x <- matrix(rnorm(n * shape$p), n, shape$p)
    y <- drop(x[, 1:5] %*% c(3, -2, 1, 1, -1)) + rnorm(n)
    clean <- corvane(x, y, nlambda = 5)$gamma
    # normal errors of scale 1: near Huber's 1.345 times it
    expect_true(clean > 1.2 && clean < 1.6, info = shape$p)
    out <- seq(1, n, by = 10)
    gammas <- vapply(c(1e3, 1e6), function(shift) {
      z <- y
      z[out] <- z[out] + shift
      corvane(x, z, nlambda = 5)$gamma
    }, 0)
    # 10% on one side: a smaller k; and the pilot converges as far for
    # outliers a thousand times further out, so gamma stays where it was
    expect_true(all(gammas > 0.4 & gammas < clean), info = shape$p)
    expect_equal(gammas[2], gammas[1], tolerance = 1e-4, info = shape$p)
  }
})

test_that("a signal far stronger than the noise leaves the default gamma at the noise's scale", {
  # the pilot's gamma, a share of the spread of y, is then wide enough for
  # the outliers to pull: the pilot is fitted again (long design, with bad
  # leverage rows too) or a second path follows (wide design)
  for (shape in list(list(n = 400, p = 5, lev = TRUE), list(n = 200, p = 400, lev = FALSE))) {
    set.seed(5)
    n <- shape$n
    x <- matrix(rnorm(n * shape$p), n, shape$p)
    y <- 100 * drop(x[, 1:5] %*% c(3, -2, 1, 1, -1)) + rnorm(n)
    out <- seq(1, n, by = 10)
    y[out] <- y[out] + 10
    lev <- seq(5, n, by = 20)
    if (shape$lev) x[lev, 1] <- x[lev, 1] + 3
    g <- corvane(x, y, nlambda = 5)$gamma
    expect_true(g > 0.4 && g < 1.6, info = shape$p)
  }
})

test_that("the default gamma follows the units of y and ignores its location", {
  set.seed(3)
  wide <- matrix(rnorm(60 * 100), 60, 100)
  fixtures <- list(sim_data(n = 120, p = 6, seed = 3, df = 2),
                   list(x = wide, y = drop(wide[, 1:4] %*% c(2, -1, 1, 1)) + rt(60, 2)))
  for (d in fixtures) {
    g <- corvane(d$x, d$y, nlambda = 5)$gamma
    for (s in c(1e-3, 1e4)) {
      expect_equal(corvane(d$x, 5 + s * d$y, nlambda = 5)$gamma, s * g, tolerance = 1e-8)
    }
    # a column in other units by a power of two prepares to the same bits
    x <- d$x
    x[, 2] <- x[, 2] * 2^20
    expect_identical(corvane(x, d$y, nlambda = 5)$gamma, g)
  }
})

test_that("Huber's k stays at 1.345 for a normal sample and comes down with outliers on one side", {
  z <- qnorm(ppoints(1000))
  expect_identical(Corvane:::gamma_k(z, 10, 1000), 1.345)
  k_of <- function(n, outliers) {
    Corvane:::gamma_k(c(qnorm(ppoints(0.9 * n)), outliers(0.1 * n)), 10, n)
  }
  one_sided <- function(m) rep(10, m)
  symmetric <- function(m) rep(c(-10, 10), m / 2)
  # the bias of one-sided outliers counts the more, the more rows there
  # are against the coefficients' variance; symmetric ones pull no bias
  expect_lt(k_of(2000, one_sided), k_of(200, one_sided))
  expect_lt(k_of(200, one_sided), k_of(200, symmetric))
  expect_lt(k_of(200, symmetric), 1.345)
  for (k in c(k_of(2000, one_sided), k_of(200, symmetric))) expect_true(k >= 0.5 && k <= 1.345)
})

test_that("the normal moments of psi are those of numerical integration", {
  psi <- function(u, k) pmax(-k, pmin(k, u))
  for (tk in list(c(0, 1.345), c(0.3, 0.5), c(-1, 1), c(2, 0.7))) {
    t <- tk[1]
    k <- tk[2]
    num <- c(m1 = integrate(function(z) psi(z - t, k) * dnorm(z), -Inf, Inf, rel.tol = 1e-10)$value,
             m2 = integrate(function(z) psi(z - t, k)^2 * dnorm(z), -Inf, Inf, rel.tol = 1e-10)$value,
             d = integrate(function(z) dnorm(z), t - k, t + k, rel.tol = 1e-10)$value)
    expect_equal(unlist(Corvane:::normal_psi(t, k))[names(num)], num, tolerance = 1e-7)
  }
})

test_that("the residual scale estimates the normal scale and far outliers leave it", {
  core <- 3 * qnorm(ppoints(450))
  plain <- Corvane:::residual_scale(core)
  expect_equal(plain[["scale"]], 3, tolerance = 0.02)
  far <- Corvane:::residual_scale(c(core, rep(50, 50)))
  expect_equal(far[["scale"]], plain[["scale"]], tolerance = 0.02)
  expect_equal(far[["center"]], plain[["center"]], tolerance = 1e-8)
  # ties: a MAD of 0 starts from the mean absolute deviation
  expect_gt(Corvane:::residual_scale(c(rep(0, 60), 1:40))[["scale"]], 0)
  expect_identical(Corvane:::residual_scale(rep(2, 10))[["scale"]], c(scale = 0)[["scale"]])
})

test_that("the default gamma is found, or falls back, on awkward data", {
  set.seed(4)
  x <- matrix(rnorm(40), 20, 2)
  cases <- list(
    list(x = x, y = c(rep(0, 15), 1:5)),                          # MAD of y is 0
    list(x = x[1:4, , drop = FALSE], y = c(1, 3, 2, 5)),           # four rows
    list(x = x, y = x[, 1] + rnorm(20), penalty.factor = c(0, 0), lambda = 0.1),
    list(x = cbind(x, 1), y = x[, 1] + rnorm(20)),                 # a constant column
    list(x = x, y = x[, 1] + rnorm(20), alpha = 0))                # ridge: a lasso pilot
  for (case in cases) {
    fit <- suppressWarnings(do.call(corvane, c(case, nlambda = 5)))
    expect_true(is.finite(fit$gamma) && fit$gamma > 0, info = deparse(case$y))
  }
  # a constant y (lambda given) has nothing to scale: gamma 1
  expect_identical(corvane(x, rep(2, 20), lambda = 0.1)$gamma, 1)
})
