test_that("squared-loss paths match glmnet's gaussian fit", {
  skip_if_not_installed("glmnet")
  skip_if_not_installed("MASS")
  data("Boston", package = "MASS", envir = environment())
  x <- as.matrix(Boston[, -14])
  y <- Boston$medv
  # glmnet scales y to unit variance internally, which changes the ridge part
  # of the elastic net; a y with unit population sd makes the objectives equal.
  y1 <- y / pop_sd(y)
  sdx <- apply(x, 2, pop_sd)
  for (case in list(list(alpha = 1, y = y), list(alpha = 0.5, y = y1))) {
    a <- case$alpha
    fit <- corvane(x, case$y, loss = "squared", alpha = a, eps = 1e-12)
    ref <- glmnet::glmnet(x, case$y, alpha = a, lambda = fit$lambda,
                          thresh = 1e-16, maxit = 1e7)
    # Both penalize the coefficients of the standardized columns.
    objective <- function(b) {
      r <- case$y - x %*% b[-1, ] - rep(b[1, ], each = length(y))
      z <- b[-1, ] * sdx
      colMeans(r^2) / 2 + fit$lambda * colSums(a * abs(z) + (1 - a) / 2 * z^2)
    }
    best <- objective(as.matrix(coef(ref)))
    expect_lt(max((objective(fit$beta) - best) / best), 1e-9)
    # The routine leaves coordinate moves of 1e-6 or less (in units of the
    # response's spread) unapplied, which limits how closely the
    # coefficients themselves agree.
    expect_equal(unname(fit$beta), unname(as.matrix(coef(ref))), tolerance = 3e-5)
  }
})

test_that("squared ridge equals the closed-form solution on the standardized design", {
  d <- sim_data(n = 60, p = 5)
  lam <- c(2, 0.5, 0.01)
  fit <- corvane(d$x, d$y, loss = "squared", alpha = 0, lambda = lam, eps = 1e-14)
  n <- nrow(d$x)
  m <- colMeans(d$x)
  s <- apply(d$x, 2, pop_sd)
  z <- sweep(sweep(d$x, 2, m), 2, s, "/")
  for (k in seq_along(lam)) {
    b <- solve(crossprod(z) / n + lam[k] * diag(ncol(z)), crossprod(z, d$y - mean(d$y)) / n)
    slope <- unname(drop(b) / s)
    expect_equal(unname(fit$beta[, k]), c(mean(d$y) - sum(slope * m), slope), tolerance = 1e-6)
  }
})

test_that("Huber elastic net satisfies its optimality conditions", {
  d <- sim_data(n = 100, p = 8, df = 1.5)
  alpha <- 0.7
  fit <- corvane(d$x, d$y, loss = "huber", alpha = alpha, gamma = 1, nlambda = 20, eps = 1e-14)
  s <- apply(d$x, 2, pop_sd)
  z <- sweep(sweep(d$x, 2, colMeans(d$x)), 2, s, "/")
  for (k in c(5, 12, length(fit$lambda))) {
    r <- d$y - fit$beta[1, k] - drop(d$x %*% fit$beta[-1, k])
    psi <- oracle_psi("huber", r, 1)
    lam <- fit$lambda[k]
    b <- fit$beta[-1, k] * s                    # slopes on the prepared scale
    g <- drop(crossprod(z, psi)) / nrow(z)
    # moves below 1e-6 are not applied, so stationarity holds to about that
    expect_lt(abs(mean(psi)), 1e-6)              # intercept
    on <- b != 0
    expect_lt(max(abs(g[on] - lam * (alpha * sign(b[on]) + (1 - alpha) * b[on]))), 1e-6)
    expect_true(all(abs(g[!on]) <= lam * alpha + 1e-6))
  }
})

test_that("the end of a quantile path nearly attains the exact quantile-regression loss", {
  skip_if_not_installed("quantreg")
  d <- sim_data(n = 150, p = 4, seed = 3)
  check <- function(b, tau) {
    r <- d$y - cbind(1, d$x) %*% b
    mean(r * (tau - (r < 0)))
  }
  for (tau in c(0.25, 0.5, 0.9)) {
    # the smallest default lambda, past where the default path ends
    top <- corvane(d$x, d$y, loss = "quantile", tau = tau, nlambda = 1)$lambda
    fit <- corvane(d$x, d$y, loss = "quantile", tau = tau, eps = 1e-12, lambda = 1e-4 * top)
    ref <- coef(quantreg::rq(d$y ~ d$x, tau = tau))
    best <- check(ref, tau)
    ours <- check(fit$beta[, ncol(fit$beta)], tau)
    expect_gte(ours, best - 1e-12)
    expect_lt(ours - best, 0.01 * best)
    expect_equal(unname(fit$beta[, ncol(fit$beta)]), unname(ref), tolerance = 0.1)
  }
})

test_that("default sequences run from intercept-only to nearly unpenalized, wherever y sits", {
  d <- sim_data(n = 120, p = 6, df = 5)
  ls_fit <- unname(coef(lm(d$y ~ d$x)))
  cases <- expand.grid(loss = c("huber", "quantile", "squared"), alpha = c(1, 0.5, 0),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    loss <- cases$loss[i]
    alpha <- cases$alpha[i]
    fit <- corvane(d$x, d$y, loss = loss, alpha = alpha, nlambda = 30)
    far <- corvane(d$x, d$y + 1000, loss = loss, alpha = alpha, nlambda = 30)
    info <- paste(loss, alpha)
    expect_equal(far$lambda, fit$lambda, tolerance = 1e-8, info = info)
    expect_equal(far$beta[-1, ], fit$beta[-1, ], tolerance = 1e-6, info = info)
    expect_equal(far$beta[1, ] - 1000, fit$beta[1, ], tolerance = 1e-6, info = info)
    first <- fit$beta[-1, 1]
    if (alpha > 0) {
      expect_equal(fit$df[1], 0L, info = info)
      expect_gt(fit$df[2], 0L)
    } else {
      expect_lt(max(abs(first)), 0.01 * max(abs(ls_fit[-1])), label = info)
    }
    # the last fit is close to the unpenalized one (lm for the squared loss)
    last <- fit$beta[, ncol(fit$beta)]
    if (loss == "squared") expect_equal(unname(last), ls_fit, tolerance = 0.02, info = info)
    expect_equal(fit$df[length(fit$df)], 6L, info = info)
  }
})

test_that("the first lambda is the routine's own bound, also from a call on the columns near it", {
  set.seed(11)
  n <- 40
  x <- matrix(rnorm(n * 400), n, 400) * rep(c(1, 1e-4, 300, 1), each = n * 100)
  x[, 7] <- x[, 5]  # a tie for the largest score
  y <- 3 * x[, 5] + rt(n, 2) + 50
  cases <- expand.grid(loss = c("huber", "squared"), alpha = c(1, 0.4),
                       preprocess = c("standardize", "rescale", "none"), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    a <- Corvane:::corvane_arguments(as.list(cases[i, ]))
    s <- Corvane:::fit_settings(x, y, a)
    prob <- Corvane:::unit_problem(s, warn = FALSE)
    whole <- Corvane:::unit_call(prob, s, NULL, 1L, 0.01, message = 0L)$lambda
    expect_identical(Corvane:::routine_bound(prob, s, 0.01), whole, info = paste(cases[i, ]))
  }
  # tight: nothing enters at the bound, something just below it (one of
  # the tied columns, or both)
  fit <- corvane(x, y, nlambda = 200, lambda.min.ratio = 0.999)
  expect_identical(fit$df[1], 0L)
  expect_true(fit$df[2] %in% 1:2)
})

test_that("the fit reports path, names and training loss", {
  d <- sim_data()
  fit <- corvane(d$x, d$y, loss = "quantile", tau = 0.3, nlambda = 10)
  expect_s3_class(fit, "corvane")
  expect_identical(rownames(fit$beta), c("(Intercept)", colnames(d$x)))
  expect_length(fit$lambda, if (is.null(fit$path.end)) 10 else fit$path.end$after)
  r <- d$y - cbind(1, d$x) %*% fit$beta
  expect_equal(fit$train.loss, unname(colMeans(r * (0.3 - (r < 0)))))
  expect_equal(fit$df, unname(colSums(fit$beta[-1, ] != 0)))
  # the routine minimises a smoothed check loss, so the check loss itself
  # may rise by a hair where the penalty no longer holds the fit
  expect_true(all(diff(fit$train.loss) <= 1e-3 * fit$train.loss[-1]))
  unnamed <- corvane(unname(d$x), d$y, nlambda = 3)
  expect_identical(rownames(unnamed$beta)[2:3], c("V1", "V2"))
})

test_that("saturation and the sweep cap are reported", {
  d <- sim_data(n = 60, p = 10)
  expect_warning(fit <- corvane(d$x, d$y, loss = "squared", dfmax = 2, nlambda = 30), "dfmax = 2")
  expect_true(fit$saturated)
  expect_lt(length(fit$lambda), 30)
  expect_false(anyNA(fit$iter))
  expect_true(all(fit$df <= 3))
  expect_warning(corvane(d$x, d$y, loss = "huber", max.iter = 1, nlambda = 5), "max.iter = 1")
})

test_that("trace shows the routine's progress; x and y are left as they were", {
  d <- sim_data(n = 40, p = 3)
  x0 <- d$x
  y0 <- d$y
  for (alpha in c(1, 0)) {
    out <- capture.output(corvane(d$x, d$y, alpha = alpha, nlambda = 3, trace = TRUE))
    expect_match(out[1], "^Threshold = ")
    expect_identical(d$x, x0)
    expect_identical(d$y, y0)
  }
  expect_length(capture.output(quiet <- corvane(d$x, d$y, nlambda = 3)), 0)
})
