# Ridge paths of the three losses, called through the adapter.

ridge_param <- list(squared = NULL, huber = 1, quantile = 0.3)

# Shared fixture: three informative columns on different scales and a
# constant column, which every mode drops.
ridge_fix <- local({
  d <- ridge_data(80, 4, seed = 3)
  d$x <- cbind(d$x, 2)
  d$pf <- c(0, 1, 1, 1, 1)
  d
})

test_that("each path is stationary for its objective on the prepared design", {
  d <- ridge_fix
  for (loss in ridge_routines) for (pp in 0:2) {
    info <- paste(loss, "ppflag", pp)
    cap <- ridge_capture(loss, d$x, d$y, param = ridge_param[[loss]],
                         pf = d$pf, ppflag = pp, nlam = 6L, eps = 1e-12,
                         message = 1L)
    res <- cap$res
    prep <- prepare_design(d$x, pp)
    expect_equal(matrix(res$x, nrow(d$x)), prep$x, tolerance = 1e-12,
                 info = info)
    expect_true(all(res$iter < 10000L), info = info)
    # The dropped column is never fitted and keeps the caller's zeros.
    expect_identical(res$beta[5, ], double(6), info = info)

    b <- to_prepared(res$beta, prep)
    upd <- ridge_updated(loss, prep)
    gammas <- if (loss == "quantile") ridge_printed_gamma(cap$text[-1])
    for (l in 1:6) {
      g <- oracle_kkt(loss, prep$x, d$y, b[, l], res$lambda[l], d$pf, 0,
                      gamma = if (loss == "huber") 1 else gammas[l],
                      tau = ridge_param$quantile)
      expect_lt(max(abs(g[upd])), 5e-5, label = paste(info, "lambda", l))
    }
    if (loss == "squared" && pp == 1) {
      # No intercept is fitted: row 0 only undoes the centring.
      expect_equal(b[1, ], double(6), tolerance = 1e-12, info = info)
    }
    if (pp == 1 && loss != "squared") {
      # Column 0 is fitted under standardization too.
      expect_true(all(abs(b[1, ]) > 0.1), info = info)
    }
  }
})

test_that("the computed sequence starts at the loss's bound and steps geometrically", {
  d <- ridge_fix
  tau <- ridge_param$quantile
  for (loss in ridge_routines) for (pp in c(0, 1)) {
    info <- paste(loss, "ppflag", pp)
    res <- ridge_call(loss, d$x, d$y, param = ridge_param[[loss]], pf = d$pf,
                      ppflag = pp, nlam = 7L, lambda_min = 0.02, max_iter = 0L)
    prep <- prepare_design(d$x, pp)
    n <- nrow(d$x)
    cols <- which(prep$keep & d$pf > 0)
    bound <- function(v) max(abs(crossprod(prep$x[, cols], v)) / d$pf[cols])
    lam0 <- switch(loss,
      squared = bound(d$y) / n * 10,
      huber = bound(oracle_psi("huber", d$y, gamma = 1)) / n * 10,
      quantile = {
        band <- oracle_band(tau, n)
        gamma <- max(band[["floor"]], sort(abs(d$y))[band[["rank"]]])
        check <- ifelse(abs(d$y) < 1e-10, 0, sign(d$y)) + 2 * tau - 1
        max(bound(oracle_psi("quantile", d$y, gamma, tau)), bound(check)) /
          (2 * n) * 10
      }
    )
    expect_equal(res$lambda[1], lam0, tolerance = 1e-12, info = info)
    expected <- res$lambda[1]
    for (l in 2:7) expected[l] <- expected[l - 1] * exp(log(0.02) / 6)
    expect_identical(res$lambda, expected, info = info)
  }
})

test_that("lambda_min = 0 means 0.001 and nlam = 1 computes only lambda[0]", {
  d <- ridge_fix
  for (loss in ridge_routines) {
    run <- function(...) ridge_call(loss, d$x, d$y, param = ridge_param[[loss]],
                                    pf = d$pf, ppflag = 1L, ...)
    zero <- run(nlam = 4L, lambda_min = 0)
    expect_identical(ridge_outputs(zero),
                     ridge_outputs(run(nlam = 4L, lambda_min = 0.001)),
                     info = loss)
    expect_equal(zero$lambda[4] / zero$lambda[1], 0.001, tolerance = 1e-12)
    one <- run(nlam = 1L)
    expect_identical(one$lambda, zero$lambda[1], info = loss)
  }
})

test_that("a supplied sequence is used as given, from index 0", {
  d <- ridge_fix
  for (loss in ridge_routines) {
    run <- function(...) ridge_call(loss, d$x, d$y, param = ridge_param[[loss]],
                                    pf = d$pf, ppflag = 2L, ...)
    computed <- run(nlam = 5L)
    supplied <- run(lambda = computed$lambda)
    expect_identical(ridge_outputs(supplied), ridge_outputs(computed),
                     info = loss)
    # Increasing and repeated values are taken as they are.
    odd <- run(lambda = c(0.01, 3, 3))
    expect_identical(odd$lambda, c(0.01, 3, 3), info = loss)
    expect_true(all(odd$iter >= 1L), info = loss)
  }
})

test_that("each lambda starts from the solution of the previous one", {
  d <- ridge_fix
  for (loss in ridge_routines) {
    res <- ridge_call(loss, d$x, d$y, param = ridge_param[[loss]], pf = d$pf,
                      ppflag = 1L, lambda = rep(0.5, 3), eps = 1e-15)
    # Starting at a converged point, one sweep moves nothing.
    expect_gt(res$iter[1], 1L)
    expect_identical(res$iter[2:3], c(1L, 1L), info = loss)
    expect_lte(max(abs(res$beta[, 2:3] - res$beta[, 1])), 1e-6)
  }
})

test_that("iter counts sweeps from the caller's value and stops at max_iter", {
  d <- ridge_fix
  for (loss in ridge_routines) {
    run <- function(...) ridge_call(loss, d$x, d$y, param = ridge_param[[loss]],
                                    pf = d$pf, nlam = 3L, ...)
    none <- run(ppflag = 1L, max_iter = 0L)
    expect_identical(none$iter, integer(3), info = loss)
    expect_identical(none$beta, matrix(0, 5, 3), info = loss)
    expect_identical(none$lambda, run(ppflag = 1L)$lambda, info = loss)
    # With eps = 0 no sweep converges, so every lambda spends the cap.
    expect_identical(run(eps = 0, max_iter = 3L)$iter, rep(3L, 3), info = loss)
    # A lambda whose count is already at the cap gets no sweep.
    preset <- run(max_iter = 4L, iter0 = c(0L, 4L, 0L))
    expect_identical(preset$iter[2], 4L, info = loss)
    expect_identical(preset$beta[, 2], double(5), info = loss)
    expect_true(all(preset$beta[1:4, 3] != 0), info = loss)
  }
})

test_that("progress text follows each routine's formats", {
  x <- cbind(1, c(1, 2, 3, 4, 6))
  y <- c(1.5, -0.5, 2, 3, 4.5)
  eps <- 1e-3
  for (mi in c(100L, 0L)) {
    sq <- ridge_capture("squared", x, y, nlam = 3L, eps = eps, max_iter = mi,
                        message = 1L)
    expect_identical(sq$text, c(sprintf("Threshold = %f", eps * sum(y^2)),
                                sprintf("Lambda %d: # iterations = %d", 1:3,
                                        sq$res$iter)))
    hu <- ridge_capture("huber", x, y, param = 2, nlam = 3L, eps = eps,
                        max_iter = mi, message = 1L)
    null <- sum(ifelse(abs(y) > 2, abs(y) - 1, y^2 / 4))
    expect_identical(hu$text, c(sprintf("Threshold = %f", eps * null),
                                "Gamma = 2.000000",
                                sprintf("Lambda %d: # iterations = %d", 1:3,
                                        hu$res$iter)))
    qu <- ridge_capture("quantile", x, y, param = 0.75, nlam = 3L, eps = eps,
                        max_iter = mi, message = 1L)
    null <- sum(y * 0.5 + abs(y))
    # n = 5: the first gamma is the smallest |y|.
    expect_identical(qu$text[1:2],
                     c(sprintf("Threshold = %f", eps * null),
                       sprintf("Lambda 1: Gamma = 0.500000, # iterations = %d",
                               qu$res$iter[1])))
    for (l in 1:3) {
      expect_match(qu$text[l + 1],
                   sprintf("^Lambda %d: Gamma = [0-9]+\\.[0-9]{6}, # iterations = %d$",
                           l, qu$res$iter[l]))
    }
    expect_length(qu$text, 4)
  }
  expect_length(capture.output(quiet <- ridge_call("squared", x, y, nlam = 3L)),
                0)
})

test_that("the squared ridge path equals the closed-form solution", {
  set.seed(11)
  n <- 30
  x <- cbind(1, rnorm(n), runif(n, -1, 1))
  y <- drop(x %*% c(1, 2, -1)) + rnorm(n)
  pf <- c(0, 1, 2)
  lam <- c(1, 0.1, 0.01)
  for (pp in 0:2) {
    yy <- if (pp == 1) y - mean(y) else y
    res <- ridge_call("squared", x, yy, pf = pf, ppflag = pp, lambda = lam,
                      eps = 1e-14)
    prep <- prepare_design(x, pp)
    fit <- if (pp == 1) 2:3 else 1:3
    X <- prep$x[, fit]
    for (l in 1:3) {
      b <- double(3)
      b[fit] <- solve(crossprod(X) / n + lam[l] * diag(pf[fit]),
                      crossprod(X, yy) / n)
      if (pp %in% 1:2) {
        b[2:3] <- b[2:3] / prep$scale[2:3]
        b[1] <- b[1] - sum(b[2:3] * prep$shift[2:3])
      }
      expect_equal(res$beta[, l], b, tolerance = 1e-5,
                   info = paste("ppflag", pp, "lambda", lam[l]))
    }
  }
})

test_that("Huber with gamma above every residual is the squared path at lambda * gamma", {
  d <- ridge_fix
  y <- d$y - mean(d$y)
  gamma <- 10 * max(abs(y))
  for (pp in 0:2) {
    info <- paste("ppflag", pp)
    hu <- ridge_call("huber", d$x, y, param = gamma, pf = d$pf, ppflag = pp,
                     nlam = 5L, eps = 1e-14)
    sq <- ridge_call("squared", d$x, y, pf = d$pf, ppflag = pp,
                     lambda = hu$lambda * gamma, eps = 1e-14)
    expect_equal(hu$beta, sq$beta, tolerance = 1e-5, info = info)
    sq_lam <- ridge_call("squared", d$x, y, pf = d$pf, ppflag = pp, nlam = 1L,
                         max_iter = 0L)$lambda
    expect_equal(hu$lambda[1] * gamma, sq_lam, tolerance = 1e-12, info = info)
  }
})

test_that("Huber with a small gamma takes the curvature fallback and still converges", {
  d <- ridge_fix
  prep <- prepare_design(d$x, 1)
  for (gamma in c(0.005, 0.01)) {
    res <- ridge_call("huber", d$x, d$y, param = gamma, pf = d$pf, ppflag = 1L,
                      nlam = 5L, eps = 1e-12)
    expect_true(all(res$iter < 10000L))
    b <- to_prepared(res$beta, prep)
    for (l in 1:5) {
      r <- d$y - prep$x %*% b[, l]
      # Few residuals in the quadratic zone, so the fallback fires.
      expect_lt(mean(abs(r) <= gamma), 0.05)
      g <- oracle_kkt("huber", prep$x, d$y, b[, l], res$lambda[l], d$pf, 0,
                      gamma = gamma)
      expect_lt(max(abs(g[prep$keep])), 5e-5)
    }
  }
})

test_that("the quantile gamma starts from the tau row of the table and never rises", {
  set.seed(5)
  n <- 20
  x <- cbind(1, rnorm(n))
  # One zero response: rank 1 gives gamma at the floor, rank 3 gives 0.5.
  y <- c(0, 0.25, -0.5, sample(c(-1, 1), n - 3, TRUE) * runif(n - 3, 1, 3))
  cases <- data.frame(tau = c(0.5, 0.05, 0.95, 0.04, 0.96),
                      first = c("0.500000", "0.500000", "0.500000",
                                "0.000100", "0.000100"),
                      floor = c(1e-3, 1e-3, 1e-3, 1e-4, 1e-4))
  for (k in seq_len(nrow(cases))) {
    cap <- ridge_capture("quantile", x, y, param = cases$tau[k], nlam = 8L,
                         lambda_min = 1e-4, max_iter = 200L, message = 1L)
    lines <- cap$text[-1]
    info <- paste("tau", cases$tau[k])
    expect_match(lines[1], paste0("Gamma = ", cases$first[k], ","), fixed = TRUE,
                 info = info)
    g <- ridge_printed_gamma(lines)
    expect_length(g, 8)
    expect_true(all(diff(g) <= 0), info = info)
    expect_true(all(g >= cases$floor[k]), info = info)
  }
})

test_that("the quantile gamma follows the order statistic of the residuals", {
  d <- ridge_fix
  tau <- 0.5
  prep <- prepare_design(d$x, 2)
  cap <- ridge_capture("quantile", d$x, d$y, param = tau, pf = d$pf,
                       ppflag = 2L, nlam = 8L, lambda_min = 1e-3, eps = 1e-12,
                       message = 1L)
  printed <- ridge_printed_gamma(cap$text[-1])
  band <- oracle_band(tau, nrow(d$x))
  b <- to_prepared(cap$res$beta, prep)
  gamma <- max(band[["floor"]], sort(abs(d$y))[band[["rank"]]])
  for (l in 2:8) {
    r <- d$y - prep$x %*% b[, l - 1]
    gamma[l] <- max(band[["floor"]],
                    min(gamma[l - 1], sort(abs(r))[band[["rank"]]]))
  }
  expect_equal(printed, gamma, tolerance = 1e-5)
  expect_lt(printed[8], printed[1])
})

test_that("calls with n, p or nlam below 1 leave every output as passed", {
  d <- ridge_data(10, 3)
  cases <- list(list(n = 0L), list(p = 0L), list(nlam = 0L), list(n = -1L),
                list(p = -2L), list(nlam = -1L))
  for (loss in ridge_routines) for (cs in cases) {
    info <- paste(loss, names(cs), cs[[1]])
    # sized for the default nlam (5), as the adapter asks
    sentinels <- list(beta0 = rep(7.5, 15), iter0 = 3:7, lambda0 = -(1:5) / 2)
    cap <- do.call(ridge_capture, c(list(loss, d$x, d$y,
                                         param = ridge_param[[loss]],
                                         max_iter = 10L, message = 1L),
                                    sentinels, cs))
    expect_identical(cap$text, character(0), info = info)
    expect_identical(as.vector(cap$res$beta), sentinels$beta0, info = info)
    expect_identical(cap$res$iter, sentinels$iter0, info = info)
    expect_identical(cap$res$lambda, sentinels$lambda0, info = info)
    expect_identical(cap$res$x, as.double(d$x), info = info)
  }
})

test_that("a ppflag other than 1 or 2 gives exactly the plain result", {
  d <- ridge_fix
  for (loss in ridge_routines) {
    run <- function(pp) {
      ridge_outputs(ridge_call(loss, d$x, d$y, param = ridge_param[[loss]],
                               pf = d$pf, ppflag = pp, nlam = 4L))
    }
    plain <- run(0L)
    expect_identical(plain$x, as.double(d$x))
    for (pp in c(3L, -1L, 7L)) expect_identical(run(pp), plain,
                                                info = paste(loss, pp))
  }
})
