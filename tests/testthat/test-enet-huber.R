# C_huber: elastic-net path of (1/n) sum H(r) + lambda * penalty, H the
# Huber loss with transition gamma.

test_that("KKT conditions hold for every gamma, preparation and screening", {
  d <- enet_data(60, 6, seed = 21)
  x <- d$x
  x[, 4] <- 1.5
  pf <- c(0, 1, 0.5, 1, 2, 1)
  alpha <- 0.8
  # Residual sd is about 1 and |y| < 9: gamma 0.05 puts nearly every
  # residual in the linear zone, 100 every one in the quadratic zone.
  cases <- expand.grid(gamma = c(0.05, 1, 100), ppflag = 0:2, scrflag = 0:2)
  ref <- list()
  for (k in seq_len(nrow(cases))) {
    gamma <- cases$gamma[k]
    ppflag <- cases$ppflag[k]
    scrflag <- cases$scrflag[k]
    what <- sprintf("gamma %g ppflag %d scrflag %d", gamma, ppflag, scrflag)
    res <- enet_call("huber", x, d$y, pf = pf, param = gamma, alpha = alpha,
      ppflag = ppflag, scrflag = scrflag, nlam = 15, lambda_min = 0.02,
      max_iter = 2000)
    gaps <- enet_path_gaps(res, "huber", x, d$y, pf, alpha, ppflag, 2000,
      gamma = gamma)
    expect_length(gaps, 15)
    expect_lt(max(gaps), 5e-4, label = what)
    expect_identical(res$beta[4, ], rep(0, 15), label = what)
    if (scrflag == 0) expect_identical(res$n_violations, 0L, label = what)
    prep <- prepare_design(x, ppflag)
    b0 <- to_prepared(res$beta, prep)[, 1]
    expect_equal(res$lambda[1], enet_lambda_max("huber", prep$x, d$y, b0,
      pf, alpha, prep$keep, gamma), tolerance = 1e-10, label = what)
    key <- paste(gamma, ppflag)
    if (is.null(ref[[key]])) {
      ref[[key]] <- res
    } else {
      expect_equal(res$beta, ref[[key]]$beta, tolerance = 1e-4, label = what)
    }
  }
})

test_that("with gamma above every residual the path is the squared one", {
  d <- enet_data(50, 5, seed = 12)
  gamma <- 1000
  for (alpha in c(1, 0.5)) {
    sq <- enet_call("squared", d$x, d$y, alpha = alpha, nlam = 10,
      eps = 1e-12)
    hu <- enet_call("huber", d$x, d$y, param = gamma, alpha = alpha,
      nlam = 10, eps = 1e-12)
    expect_equal(hu$lambda * gamma, sq$lambda, tolerance = 1e-10)
    expect_equal(hu$beta, sq$beta, tolerance = 1e-6)
    lam <- sq$lambda[c(2, 5, 9)]
    sq <- enet_call("squared", d$x, d$y, alpha = alpha, lambda = lam,
      eps = 1e-12)
    hu <- enet_call("huber", d$x, d$y, param = gamma, alpha = alpha,
      lambda = lam / gamma, eps = 1e-12)
    expect_equal(hu$beta, sq$beta, tolerance = 1e-6)
  }
})

test_that("gross outliers move the squared-loss fit but not the Huber fit", {
  set.seed(31)
  n <- 60
  z <- matrix(rnorm(n * 2), n)
  x <- cbind(1, z)
  truth <- c(1, 2, -1)
  y <- drop(x %*% truth) + rnorm(n, sd = 0.5)
  bad <- order(z[, 1], decreasing = TRUE)[1:6]
  y[bad] <- y[bad] + 40
  hu <- enet_call("huber", x, y, param = 1, nlam = 10, lambda_min = 0.001)
  sq <- enet_call("squared", x, y, nlam = 10, lambda_min = 0.001)
  expect_lt(max(abs(hu$beta[, 10] - truth)), 0.5)
  expect_gt(max(abs(sq$beta[, 10] - truth)), 2)
})

test_that("the console text of C_huber", {
  # |y| = gamma counts as quadratic: null loss 0.125 + 1.5 + 0.5; one
  # Newton step of the intercept, (0.5/3) / (2/3), settles the fit (0.5
  # if y = 1 were linear), and lambda_max is |0 - 1 + 2.25| / 3.
  x <- cbind(1, c(0, 1, 3))
  y <- c(0.5, -2, 1)
  res <- enet_call_text("huber", x, y, param = 1, eps = 1, nlam = 3,
    scrflag = 1, message = 1)
  expect_identical(res$beta[, 1], c(0.25, 0))
  expect_identical(res$iter[1], 1L)
  expect_equal(res$lambda[1], 1.25 / 3, tolerance = 1e-15)
  expect_identical(res$text, paste0(
    "Threshold = 2.125000\nGamma = 1.000000\n",
    sprintf("Lambda 1\n# iterations = %d\n", res$iter[1]),
    sprintf("Lambda %d\n# iterations = %d\n", 2, res$iter[2]),
    sprintf("Lambda %d\n# iterations = %d\n", 3, res$iter[3]),
    "# violations detected and fixed: 0\n"))
  quiet <- enet_call_text("huber", x, y, param = 1, eps = 1, nlam = 3,
    message = 0)
  expect_identical(quiet$text, "")
  expect_identical(quiet$beta, res$beta)

  f <- enet_violation_fixture()
  lam <- 0.23771 * c(0.5, 0.2, 0.05) / 2
  for (scrflag in 1:2) {
    res <- enet_call_text("huber", f$x, f$y, param = 1, lambda = lam,
      eps = 1e-7, scrflag = scrflag, message = 1)
    expect_identical(res$n_violations, 1L)
    pattern <- paste0("^\\Q", sprintf("Threshold = %f\nGamma = 1.000000\n",
      1e-7 * sum(ifelse(abs(f$y) > 1, abs(f$y) - 0.5, f$y^2 / 2))),
      "Lambda 1\n+V3\n\\E# iterations = [0-9]+\n",
      sprintf("\\Q# iterations = %d\nLambda 2\n# iterations = %d\n\\E",
        res$iter[1], res$iter[2]),
      sprintf("\\QLambda 3\n# iterations = %d\n\\E", res$iter[3]),
      "\\Q# violations detected and fixed: 1\n\\E$")
    expect_match(res$text, pattern, perl = TRUE)
  }
})
