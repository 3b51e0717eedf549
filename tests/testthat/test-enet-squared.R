# C_squared: elastic-net path of (1/(2n)) sum r^2 + lambda * penalty.

test_that("the path agrees with glmnet on the same objective", {
  skip_if_not_installed("glmnet")
  d <- enet_data(80, 6, seed = 11)
  for (ppflag in c(0, 1)) {
    prep <- prepare_design(d$x, ppflag)
    r <- if (ppflag == 1) d$y else d$y - mean(d$y)
    for (alpha in c(1, 0.5)) {
      lmax <- max(abs(crossprod(prep$x[, -1], r))) / (80 * alpha)
      lam <- lmax * exp(seq(log(0.9), log(0.02), length.out = 12))
      res <- enet_call("squared", d$x, d$y, alpha = alpha, lambda = lam,
        ppflag = ppflag, eps = 1e-14)
      ref <- enet_glmnet(prep$x, d$y, lam, alpha)
      b <- to_prepared(res$beta, prep)
      # Standardized columns are centred: the intercept is not fitted.
      rows <- if (ppflag == 1) -1 else seq_len(6)
      expect_lt(max(abs(b[rows, ] - ref[rows, ])), 1e-6 * max(abs(ref)),
        label = sprintf("ppflag %d alpha %g", ppflag, alpha))
      expect_true(all(res$iter < 1000))
    }
  }
})

test_that("KKT conditions hold at every converged lambda in every mode", {
  d <- enet_data(60, 7, seed = 3)
  x <- d$x
  x[, 5] <- 2.5
  pf <- c(0, 1, 0, 2, 1, 0.5, 1)
  cases <- expand.grid(ppflag = 0:2, alpha = c(1, 0.5))
  for (k in seq_len(nrow(cases))) {
    ppflag <- cases$ppflag[k]
    alpha <- cases$alpha[k]
    paths <- lapply(0:2, function(scrflag) {
      enet_call("squared", x, d$y, pf = pf, alpha = alpha, ppflag = ppflag,
        scrflag = scrflag, nlam = 20, lambda_min = 0.01)
    })
    for (s in 0:2) {
      res <- paths[[s + 1]]
      what <- sprintf("ppflag %d alpha %g scrflag %d", ppflag, alpha, s)
      gaps <- enet_path_gaps(res, "squared", x, d$y, pf, alpha, ppflag, 1000)
      expect_length(gaps, 20)
      expect_lt(max(gaps), 2e-4, label = what)
      # The constant column is never fitted.
      expect_identical(res$beta[5, ], rep(0, 20), label = what)
      expect_equal(res$beta, paths[[1]]$beta, tolerance = 1e-5, label = what)
      expect_equal(res$lambda, paths[[1]]$lambda)
    }
    expect_identical(paths[[1]]$n_violations, 0L)
    # lambda[0] is the smallest level at which the unpenalized fit is optimal.
    prep <- prepare_design(x, ppflag)
    b0 <- to_prepared(paths[[1]]$beta, prep)[, 1]
    expect_equal(paths[[1]]$lambda[1],
      enet_lambda_max("squared", prep$x, d$y, b0, pf, alpha, prep$keep),
      tolerance = 1e-7)
  }
})

test_that("screening violations are found, counted and fixed", {
  f <- enet_violation_fixture()
  lam <- 0.23771 * c(0.5, 0.2, 0.05)
  full <- enet_call("squared", f$x, f$y, lambda = lam)
  expect_identical(full$n_violations, 0L)
  for (scrflag in 1:2) {
    res <- enet_call("squared", f$x, f$y, lambda = lam, scrflag = scrflag)
    expect_gte(res$n_violations, 1L)
    expect_equal(res$beta, full$beta, tolerance = 1e-6)
    expect_lt(max(enet_path_gaps(res, "squared", f$x, f$y,
      c(0, 1, 1, 1), 1, 0, 1000)), 2e-4)
    # Three nonzero before the fix pass dfmax = 2 in the KKT check: the
    # saturating lambda keeps what its sweeps wrote.
    sat <- enet_call_text("squared", f$x, f$y, lambda = lam,
      scrflag = scrflag, dfmax = 2, message = 1)
    expect_identical(sat$saturated, 1L)
    expect_identical(sat$iter, rep(NA_integer_, 3))
    expect_identical(sat$n_violations, 1L)
    expect_true(all(sat$beta[1:3, 1] != 0))
    expect_identical(sat$beta[4, 1], 0)
    expect_identical(sat$beta[, 2:3], matrix(0, 4, 2))
    expect_match(sat$text, paste0("Lambda 1\n\\+V3\n# iterations = [0-9]+\n",
      "Lambda 2\nLambda 3\n# KKT violations detected and fixed: 1\n$"),
      perl = TRUE)
  }
})

test_that("a computed sequence starts at lambda_max and falls geometrically", {
  d <- enet_data(40, 5, seed = 7)
  for (lambda_min in c(0.05, 0)) {
    res <- enet_call("squared", d$x, d$y, nlam = 6, lambda_min = lambda_min)
    lmax <- max(abs(crossprod(d$x[, -1], d$y - mean(d$y)))) / 40
    expect_equal(res$lambda[1], lmax, tolerance = 1e-10)
    ratio <- if (lambda_min == 0) 0.001 else lambda_min
    expect_equal(res$lambda, lmax * ratio^((0:5) / 5), tolerance = 1e-12)
    # Column 0 is the unpenalized fit: the mean, every slope exactly 0.
    expect_equal(res$beta[1, 1], mean(d$y), tolerance = 1e-8)
    expect_identical(res$beta[-1, 1], rep(0, 4))
  }
  one <- enet_call_text("squared", d$x, d$y, nlam = 1, scrflag = 1,
    eps = 1e-6, message = 1)
  expect_identical(one$text, sprintf(paste0("Threshold = %f\nLambda 1\n",
    "# iterations = %d\n# KKT violations detected and fixed: 0\n"),
    1e-6 * sum(d$y^2), one$iter[1]))
  expect_equal(one$lambda, res$lambda[1])
})

test_that("a supplied sequence visits lambda[0] and shares iter[0] with the fit", {
  d <- enet_data(40, 5, seed = 8)
  comp <- enet_call_text("squared", d$x, d$y, nlam = 5, message = 1)
  supp <- enet_call_text("squared", d$x, d$y, lambda = comp$lambda,
    message = 1)
  expect_equal(supp$beta, comp$beta, tolerance = 1e-6)
  expect_gt(supp$iter[1], comp$iter[1])
  expect_identical(supp$iter[-1], comp$iter[-1])
  lines <- function(res, from) {
    paste0(sprintf("Lambda %d\n# iterations = %d\n", from:5,
      res$iter[from:5]), collapse = "")
  }
  thresh <- sprintf("Threshold = %f\n", 1e-10 * sum(d$y^2))
  expect_identical(comp$text, paste0(thresh, lines(comp, 1)))
  expect_identical(supp$text, paste0(thresh, lines(supp, 1)))
  # The fit alone: the supplied lambda[0] never gets a sweep.
  expect_identical(comp$iter[1], enet_call("squared", d$x, d$y,
    nlam = 1)$iter[1])
})

test_that("lambda[0] is skipped when the unpenalized fit used max_iter", {
  d <- enet_data(30, 4, seed = 9)
  lam <- c(0.5, 0.2, 0.1)
  res <- enet_call_text("squared", d$x, d$y, lambda = lam, eps = 0,
    max_iter = 25, message = 1)
  expect_identical(res$iter, rep(25L, 3))
  expect_equal(res$beta[1, 1], mean(d$y), tolerance = 1e-8)
  expect_identical(res$beta[-1, 1], rep(0, 3))
  expect_true(any(res$beta[-1, 2] != 0))
  expect_identical(res$text, paste0("Threshold = 0.000000\nLambda 1\n",
    "Lambda 2\n# iterations = 25\nLambda 3\n# iterations = 25\n"))
})

test_that("standardizing leaves row 0 to the back-transformation", {
  d <- enet_data(50, 5, seed = 4)
  x <- d$x
  x[, 4] <- -1
  x[, 1] <- 1
  for (scrflag in c(0, 2)) {
    res <- enet_call("squared", x, d$y, ppflag = 1, scrflag = scrflag,
      nlam = 8)
    prep <- prepare_design(x, 1)
    expect_identical(prep$keep, c(TRUE, TRUE, TRUE, FALSE, TRUE))
    for (l in 1:8) {
      s <- 0
      for (j in which(prep$keep)[-1]) s <- s + res$beta[j, l] * prep$shift[j]
      expect_identical(res$beta[1, l], 0 - s)
    }
    expect_identical(res$beta[4, ], rep(0, 8))
    # The prepared design comes back in x.
    expect_identical(res$x, prep$x)
  }
})

test_that("saturation gives up the rest of the path but still visits it", {
  d <- enet_data(60, 8, seed = 2)
  for (scrflag in 0:2) {
    res <- enet_call_text("squared", d$x, d$y, nlam = 10, lambda_min = 0.01,
      scrflag = scrflag, dfmax = 3, message = 1)
    what <- sprintf("scrflag %d", scrflag)
    expect_identical(res$saturated, 1L, label = what)
    first <- which(is.na(res$iter))[1]
    expect_true(first > 2 && all(is.na(res$iter[first:10])), label = what)
    expect_false(any(is.na(res$iter[seq_len(first - 1)])), label = what)
    if (first < 10) {
      expect_identical(res$beta[, (first + 1):10],
        matrix(0, 8, 10 - first), label = what)
    }
    # The limit was passed by the last completed lambda or, after a KKT
    # check, by the saturating one itself.
    nz <- colSums(res$beta != 0)
    expect_gt(max(nz[first - 1], if (scrflag) nz[first] else 0), 3,
      label = what)
    if (scrflag == 0) {
      expect_identical(res$beta[, first], rep(0, 8), label = what)
    }
    # From the saturating lambda on only the "Lambda" lines remain.
    tail <- sub(sprintf(".*\nLambda %d\n", first), "", res$text)
    rest <- if (first < 10) {
      paste0(sprintf("Lambda %d\n", (first + 1):10), collapse = "")
    } else {
      ""
    }
    last <- if (scrflag) {
      sprintf("# KKT violations detected and fixed: %d\n", res$n_violations)
    } else {
      ""
    }
    lead <- if (scrflag) "((\\+V[0-9]+)+\n|# iterations = [0-9]+\n)*" else ""
    expect_match(tail, paste0("^", lead, "\\Q", rest, last, "\\E$"),
      perl = TRUE, label = what)
  }
  none <- enet_call_text("squared", d$x, d$y, nlam = 4, dfmax = -1,
    message = 1)
  expect_identical(none$saturated, 1L)
  expect_identical(none$iter[2:4], rep(NA_integer_, 3))
  expect_identical(none$beta[, 2:4], matrix(0, 8, 3))
  expect_equal(none$beta[1, 1], mean(d$y), tolerance = 1e-8)
  expect_identical(none$text, sprintf(paste0("Threshold = %f\nLambda 1\n",
    "# iterations = %d\nLambda 2\nLambda 3\nLambda 4\n"),
    1e-10 * sum(d$y^2), none$iter[1]))
})

test_that("a lambda_max of 0 gives the unpenalized fit at every lambda", {
  # Every penalized column constant, or its product with the residual of
  # the unpenalized fit exactly 0.
  fixtures <- list(
    constant = list(x = cbind(1, rep(3, 6), rep(-1, 6)),
      y = c(1, 4, 2, 8, 5, 7)),
    orthogonal = list(x = cbind(1, c(1, -1, -1, 1)), y = c(1, 2, 3, 4))
  )
  for (name in names(fixtures)) {
    f <- fixtures[[name]]
    for (ppflag in 0:2) for (scrflag in 0:1) {
      what <- sprintf("%s ppflag %d scrflag %d", name, ppflag, scrflag)
      res <- enet_call("squared", f$x, f$y, ppflag = ppflag,
        scrflag = scrflag, nlam = 4)
      expect_identical(res$lambda, rep(0, 4), label = what)
      expect_false(anyNA(res$beta) || anyNA(res$iter), label = what)
      expect_identical(res$beta, res$beta[, rep(1, 4)], label = what)
      if (ppflag != 1) {
        expect_equal(res$beta[1, 1], mean(f$y), tolerance = 1e-8,
          label = what)
      }
    }
  }
})

test_that("the console shows each KKT violation with its 0-based column", {
  f <- enet_violation_fixture()
  lam <- 0.23771 * c(0.5, 0.2, 0.05)
  thresh <- sprintf("Threshold = %f\n", 1e-7 * sum(f$y^2))
  full <- enet_call_text("squared", f$x, f$y, lambda = lam, eps = 1e-7,
    message = 1)
  expect_identical(full$text, paste0(thresh, paste0(sprintf(
    "Lambda %d\n# iterations = %d\n", 1:3, full$iter), collapse = "")))
  for (scrflag in 1:2) {
    res <- enet_call_text("squared", f$x, f$y, lambda = lam, eps = 1e-7,
      scrflag = scrflag, message = 1)
    expect_identical(res$n_violations, 1L)
    pattern <- paste0("^\\Q", thresh, "Lambda 1\n+V3\n\\E",
      "# iterations = [0-9]+\n", sprintf("\\Q# iterations = %d\n\\E",
        res$iter[1]), "\\QLambda 2\n\\E",
      sprintf("\\Q# iterations = %d\nLambda 3\n# iterations = %d\n\\E",
        res$iter[2], res$iter[3]),
      "\\Q# KKT violations detected and fixed: 1\n\\E$")
    expect_match(res$text, pattern, perl = TRUE)
    # Column 3 was left out by the strong rule and is active once fixed.
    expect_true(res$beta[4, 1] != 0)
  }
})
