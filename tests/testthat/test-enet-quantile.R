# C_quantile: the smoothed quantile elastic-net path.

test_that("every converged lambda is stationary for the smoothed objective", {
  d <- quant_data(n = 60, p = 6, seed = 1)
  cases <- list(
    list(tau = 0.1, alpha = 1, pf = c(0, 1, 1, 1, 1, 1), ppflag = 1),
    list(tau = 0.5, alpha = 1, pf = c(0, 1, 1, 1, 1, 1), ppflag = 2),
    list(tau = 0.9, alpha = 1, pf = c(0, 1, 1, 1, 1, 1), ppflag = 0),
    list(tau = 0.25, alpha = 0.5, pf = c(0, 1, 2, 0.5, 1, 0), ppflag = 1),
    list(tau = 0.75, alpha = 0.5, pf = c(0, 1, 2, 0.5, 1, 0), ppflag = 1)
  )
  for (cs in cases) {
    prep <- prepare_design(cbind(1, d$x), cs$ppflag)
    for (scr in 0:2) {
      label <- sprintf("tau %g alpha %g ppflag %d scrflag %d",
                       cs$tau, cs$alpha, cs$ppflag, scr)
      f <- quant_call(d$x, d$y, cs$tau, pf = cs$pf, alpha = cs$alpha,
                      ppflag = cs$ppflag, scrflag = scr, nlam = 10,
                      message = TRUE)
      expect_equal(f$x, prep$x, label = label)
      gam <- quant_gammas(f$console)
      expect_length(gam, 10)
      # Column 1 is the unpenalized fit at the initial gamma: lambda_max
      # makes every penalized column satisfy its condition at zero.
      for (l in which(f$iter < 1000)) {
        b <- to_prepared(f$beta[, l], prep)
        v <- max(oracle_kkt("quantile", prep$x, d$y, b, f$lambda[l], cs$pf,
                            cs$alpha, gamma = gam[l], tau = cs$tau))
        expect_lt(v, 2e-4, label = paste(label, "lambda", l))
      }
      expect_true(any(f$beta[-1, 10] != 0), label = label)
    }
  }
})

test_that("the three screening modes reach the same path", {
  d <- quant_data(n = 60, p = 6, seed = 1)
  pf <- c(0, 1, 2, 0.5, 1, 0)
  fits <- lapply(0:2, function(scr)
    quant_call(d$x, d$y, 0.75, pf = pf, alpha = 0.5, scrflag = scr))
  expect_equal(fits[[1]]$n_violations, 0L)
  for (f in fits[-1]) {
    expect_equal(f$lambda, fits[[1]]$lambda)
    expect_equal(f$beta, fits[[1]]$beta, tolerance = 1e-4)
  }
})

test_that("a small lambda comes close to exact quantile regression", {
  skip_if_not_installed("quantreg")
  d <- quant_data(n = 200, p = 4, seed = 3)
  X <- cbind(1, d$x)
  for (tau in c(0.1, 0.5, 0.9)) {
    q <- stats::coef(quantreg::rq.fit(X, d$y, tau = tau))
    best <- quant_check_loss(d$y - X %*% q, tau)
    path <- quant_call(d$x, d$y, tau, nlam = 20, lambda_min = 1e-4,
                       message = TRUE)
    one <- quant_call(d$x, d$y, tau, lambda = 1e-5, message = TRUE)
    for (f in list(path, one)) {
      b <- f$beta[, ncol(f$beta)]
      gam <- utils::tail(quant_gammas(f$console), 1)
      # The smoothing shifts the fit by no more than the band half-width.
      expect_lt(max(abs(b - q)), gam, label = paste("tau", tau))
      expect_lt(quant_check_loss(d$y - X %*% b, tau) / best, 1.01,
                label = paste("tau", tau))
    }
  }
})

test_that("a computed path starts from the intercept-only smoothed fit", {
  d <- quant_data(n = 60, p = 4, seed = 2)
  for (tau in c(0.2, 0.5, 0.8)) {
    for (shift in c(0, 100)) {
      y <- d$y + shift
      f <- quant_call(d$x, y, tau, nlam = 3, ppflag = 0, message = TRUE)
      band <- oracle_band(tau, length(y))
      gamma0 <- max(band$floor, sort(abs(y))[band$rank])
      expect_equal(quant_gammas(f$console)[[1]], gamma0, tolerance = 1e-6)
      # Root of the mean smoothed derivative in the intercept alone.
      root <- stats::uniroot(
        function(b0) mean(oracle_psi("quantile", y - b0, gamma0, tau)),
        range(y) + c(-2, 2) * gamma0, tol = 1e-12)$root
      label <- sprintf("tau %g shift %g", tau, shift)
      expect_equal(f$beta[1, 1], root, tolerance = 1e-5, label = label)
      expect_equal(f$beta[-1, 1], rep(0, 3), label = label)
      expect_gt(f$iter[1], 0L)
      # lambda_max: the larger bound of the smoothed and the plain derivative.
      r <- y - f$beta[1, 1]
      X <- cbind(1, d$x)
      m1 <- max(abs(crossprod(X[, -1], oracle_psi("quantile", r, gamma0, tau))))
      m2 <- max(abs(crossprod(X[, -1], sign(r) + 2 * tau - 1)))
      expect_equal(f$lambda[1], max(m1, m2) / (2 * length(y)),
                   tolerance = 1e-6, label = label)
    }
  }
  # A response far from 0 at the median: the intercept is fitted, not left
  # at 0; with a small band it sits at the sample quantile.
  f <- quant_call(d$x, d$y + 100, 0.5, nlam = 2, ppflag = 0)
  expect_lt(abs(f$beta[1, 1] - stats::median(d$y + 100)), 0.5)
  for (tau in c(0.2, 0.8)) {
    f <- quant_call(d$x, d$y, tau, nlam = 2, ppflag = 0)
    expect_lt(abs(f$beta[1, 1] - stats::quantile(d$y, tau)), 0.25)
  }
  # With no unpenalized column nothing is fitted before the path.
  f <- quant_call(d$x, d$y + 100, 0.5, pf = rep(1, 4), nlam = 3, ppflag = 0)
  expect_equal(f$beta[, 1], rep(0, 4))
  expect_equal(f$iter[1], 0L)
})

test_that("gamma follows the residuals down and stops at its floor", {
  set.seed(5)
  n <- 80
  x <- matrix(rnorm(n * 3), n)
  near <- drop(1 + x %*% c(2, -1, 0.5))
  cases <- list(
    list(y = near + 1e-5 * rnorm(n), tau = 0.5, floor_hit = TRUE),
    list(y = near + rt(n, 3), tau = 0.3, floor_hit = FALSE),
    list(y = near + rt(n, 3), tau = 0.97, floor_hit = TRUE)
  )
  X <- cbind(1, x)
  for (cs in cases) {
    band <- oracle_band(cs$tau, n)
    f <- quant_call(x, cs$y, cs$tau, nlam = 15, lambda_min = 1e-4,
                    max_iter = 300, message = TRUE)
    g <- quant_gammas(f$console)
    expect_equal(names(g), as.character(1:15))
    expect_true(all(diff(g) <= 0))
    expect_true(all(g >= band$floor))
    # Before each lambda: the previous gamma lowered to the rank-th smallest
    # absolute residual of the previous solution, never below the floor.
    for (l in 2:15) {
      r <- cs$y - X %*% f$beta[, l - 1]
      want <- max(band$floor, min(g[[l - 1]], sort(abs(r))[band$rank]))
      # beta is within 1e-6 of the working coefficients that set gamma.
      expect_lt(abs(g[[l]] - want), 5e-6, label = paste("lambda", l))
    }
    expect_equal(g[[15]] == band$floor, cs$floor_hit)
  }
  # A supplied sequence runs the schedule before its first lambda too.
  y <- cases[[2]]$y
  band <- oracle_band(0.3, n)
  start <- quant_call(x, y, 0.3, nlam = 2)$beta[, 1]
  f <- quant_call(x, y, 0.3, lambda = c(0.2, 0.1), message = TRUE)
  want <- max(band$floor, min(sort(abs(y))[band$rank],
                              sort(abs(y - X %*% start))[band$rank]))
  expect_lt(abs(quant_gammas(f$console)[[1]] - want), 5e-6)
})

test_that("tau picks the rank and the floor of the initial gamma", {
  # 25 tiny responses (k * 3e-4) among larger ones, so that the initial
  # gamma names the rank; the small-n rows name the floor.
  set.seed(7)
  big <- 0.05 + abs(rnorm(175))
  tiny <- (1:25) * 3e-4
  y200 <- sample(c(tiny, big) * rep_len(c(1, -1), 200))
  y5 <- c(5e-5, -0.3, 0.8, -1.2, 2)
  cases <- data.frame(
    n = c(200, 200, 200, 200, 200, 5, 5, 5),
    tau = c(0.05, 0.95, 0.5, 0.04, 0.96, 0.5, 0.04, 0.96),
    gamma = c("0.006300", "0.006300", "0.006300", "0.000900", "0.000900",
              "0.001000", "0.000100", "0.000100")
  )
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    y <- if (cs$n == 200) y200 else y5
    set.seed(i)
    x <- matrix(rnorm(cs$n * 2), cs$n)
    f <- quant_call(x, y, cs$tau, nlam = 2, message = TRUE)
    expect_match(f$console, paste0("Lambda 1: Gamma = ", cs$gamma, "\n"),
                 fixed = TRUE, label = sprintf("n %d tau %g", cs$n, cs$tau))
  }
})

test_that("the console shows the path in the library's own words", {
  d <- quant_data(n = 60, p = 6, seed = 1)
  tau <- 0.75
  eps <- 1e-4
  thr <- eps * sum(d$y * (2 * tau - 1) + abs(d$y))
  gamma0 <- max(0.001, sort(abs(d$y))[7])

  f <- quant_call(d$x, d$y, tau, eps = eps, nlam = 1, scrflag = 1,
                  message = TRUE)
  expect_equal(quant_console(f), sprintf(paste0(
    "Threshold = %f\nLambda 1: Gamma = %f\n# iterations = %d\n",
    "# KKT violations detected and fixed: 0\n"), thr, gamma0, f$iter[1]))

  # A screened path with a KKT violation: per lambda its gamma line, then
  # one iteration count per KKT pass, violations listed before the count.
  pf <- c(0, 1, 2, 0.5, 1, 0)
  f <- quant_call(d$x, d$y, tau, pf = pf, alpha = 0.5, scrflag = 1,
                  nlam = 10, message = TRUE)
  expect_gt(f$n_violations, 0L)
  lines <- strsplit(f$console, "\n", fixed = TRUE)[[1]]
  expect_equal(lines[1], sprintf("Threshold = %f", 1e-8 *
    sum(d$y * (2 * tau - 1) + abs(d$y))))
  expect_equal(lines[2], sprintf("Lambda 1: Gamma = %f", gamma0))
  expect_equal(lines[3], sprintf("# iterations = %d", f$iter[1]))
  expect_equal(utils::tail(lines, 1), sprintf(
    "# KKT violations detected and fixed: %d", f$n_violations))
  body <- lines[4:(length(lines) - 1)]
  expect_true(all(grepl(
    "^(Lambda [0-9]+: Gamma = [0-9]+\\.[0-9]{6}|# iterations = [0-9]+|(\\+V[0-9]+)+)$",
    body)))
  starts <- grep("^Lambda ", body)
  expect_equal(sub(":.*", "", body[starts]), paste("Lambda", 2:10))
  blocks <- split(body, cumsum(seq_along(body) %in% starts))
  for (k in seq_along(blocks)) {
    b <- blocks[[k]]
    counts <- grep("^# iterations", b)
    expect_equal(utils::tail(b, 1), sprintf("# iterations = %d", f$iter[k + 1]))
    # Every violation line is followed by the count of its pass.
    expect_true(all(grepl("^# iterations", b[grep("^\\+V", b) + 1])))
    expect_equal(length(counts), length(grep("^\\+V", b)) + 1)
  }
  v <- regmatches(f$console, gregexpr("\\+V[0-9]+", f$console))[[1]]
  expect_length(v, f$n_violations)
  expect_true(all(pf[as.integer(sub("+V", "", v, fixed = TRUE)) + 1] > 0))
})

test_that("saturation keeps printing the gamma lines with NA iterations", {
  d <- quant_data(n = 60, p = 6, seed = 1)
  for (scr in 0:2) {
    f <- quant_call(d$x, d$y, 0.5, nlam = 12, dfmax = 2L, scrflag = scr,
                    message = TRUE)
    label <- paste("scrflag", scr)
    expect_equal(f$saturated, 1L, label = label)
    first <- which(is.na(f$iter))[1]
    expect_false(is.na(first), label = label)
    expect_true(all(is.na(f$iter[first:12])), label = label)
    expect_true(all(!is.na(f$iter[seq_len(first - 1)])), label = label)
    g <- quant_gammas(f$console)
    expect_equal(names(g), as.character(1:12), label = label)
    expect_lt(first, 12L)
    later <- (first + 1):12
    # The residuals no longer move, so neither does gamma.
    expect_equal(unname(g[later]), rep(g[[first + 1]], length(later)),
                 label = label)
    lines <- strsplit(f$console, "\n", fixed = TRUE)[[1]]
    after <- lines[grep(sprintf("^Lambda %d:", first + 1), lines):length(lines)]
    expect_false(any(grepl("^# iterations", after)), label = label)
    # No solution is written past the lambda that saturated.
    expect_true(all(f$beta[, later] == 0), label = label)
  }
})
