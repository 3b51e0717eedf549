# Results do not depend on the units of y or of a column of x: the routine
# always sees a unit-scale problem and the fit is mapped back exactly.

# Boston and a design with heavy-tailed noise and inputs.
units_data <- function() {
  data("Boston", package = "MASS", envir = environment())
  set.seed(11)
  hx <- matrix(rt(200 * 8, 3), 200, 8)
  hy <- drop(hx %*% c(2, -1, 1, 0, 0, 0.5, 0, 0)) + rt(200, 1.5)
  list(boston = list(x = as.matrix(Boston[, -14]), y = Boston$medv, col = 5L),
       heavy = list(x = hx, y = hy, col = 1L))
}

# The value of expr with the messages of its warnings.
with_warnings <- Corvane:::collect_warnings

# Largest difference of two paths in the routine's units (slopes times the
# column's sd, over the unit of the response, which for the quantile loss
# puts the band's floor where the routine has it). The routine never
# applies a coordinate step of 1e-6 or less there, which bounds how closely
# two equivalent fits can agree.
unit_gap <- function(a, b, x, y, fit) {
  sdx <- apply(x, 2, pop_sd)
  unit <- if (fit$loss == "quantile") fit$band / Corvane:::quantile_floor(fit$tau) else
    Corvane:::loss_entry(fit$loss)$spread(y, NULL)
  max(abs(a[-1L, ] - b[-1L, ]) * sdx) / unit
}

test_that("coefficients of s * y are s times those of y, at the mapped lambda and alpha", {
  skip_if_not_installed("MASS")
  cases <- expand.grid(loss = c("huber", "quantile", "squared"), alpha = c(1, 0.5, 0),
                       s = c(1e-6, 1e-3, 1e3, 1e6), stringsAsFactors = FALSE)
  for (d in units_data()) for (i in seq_len(nrow(cases))) {
    loss <- cases$loss[i]
    alpha <- cases$alpha[i]
    s <- cases$s[i]
    info <- paste(loss, alpha, s, nrow(d$x))
    gamma <- if (loss == "huber") list(gamma = Corvane:::spread_gamma(d$y))
    scaled <- with_warnings(do.call(corvane, c(
      list(d$x, s * d$y, loss = loss, alpha = alpha, nlambda = 15, eps = 1e-12),
      lapply(gamma, `*`, s))))
    # The equivalent problem on y: lambda and alpha as the objective
    # divided by s^degree gives them.
    map <- Corvane:::unit_map(alpha, s, Corvane:::loss_entry(loss)$degree)
    lambda <- scaled$value$lambda * map$factor
    # For alpha 0 and 1 the default sequence of y is that same sequence.
    # Given values ride on the default path, which is that same sequence up
    # to rounding.
    own <- if (alpha %in% c(0, 1)) list(nlambda = 15) else list(lambda = lambda, nlambda = 15)
    plain <- with_warnings(do.call(corvane, c(
      list(d$x, d$y, loss = loss, alpha = map$alpha, eps = 1e-12), own, gamma)))
    expect_equal(plain$value$lambda, lambda, tolerance = 1e-10, info = info)
    expect_lt(unit_gap(scaled$value$beta / s, plain$value$beta, d$x, d$y, plain$value), 1e-5)
    expect_equal(scaled$value$beta / s, plain$value$beta, tolerance = 1e-4, info = info)
    expect_identical(c(scaled$warnings, plain$warnings), character(0), info = info)
  }
})

test_that("a column of x in other units gets its coefficient in those units", {
  skip_if_not_installed("MASS")
  cases <- expand.grid(loss = c("huber", "quantile", "squared"), alpha = c(1, 0.5, 0),
                       stringsAsFactors = FALSE)
  for (d in units_data()) for (i in seq_len(nrow(cases))) {
    fit <- function(x, ...) {
      with_warnings(corvane(x, d$y, loss = cases$loss[i], alpha = cases$alpha[i],
                            nlambda = 15, eps = 1e-12, ...))
    }
    base <- fit(d$x)$value
    for (c in c(1e-7, 1e7)) {
      info <- paste(cases$loss[i], cases$alpha[i], c, nrow(d$x))
      x <- d$x
      x[, d$col] <- x[, d$col] * c
      # The default Huber gamma comes from a pilot fit, which like any fit
      # is settled only to the routine's tolerance: a column rounded
      # differently moves it in its last digits. The fit is compared at the
      # same gamma.
      scaled <- if (cases$loss[i] == "huber") {
        expect_equal(fit(x)$value$gamma, base$gamma, tolerance = 1e-6, info = info)
        fit(x, gamma = base$gamma)
      } else {
        fit(x)
      }
      b <- scaled$value$beta
      b[d$col + 1L, ] <- b[d$col + 1L, ] * c
      expect_equal(scaled$value$lambda, base$lambda, tolerance = 1e-10, info = info)
      expect_lt(unit_gap(b, base$beta, d$x, d$y, base), 1e-5)
      expect_identical(scaled$warnings, character(0), info = info)
    }
  }
})

test_that("Boston in dollars converges for every loss, to glmnet's squared-loss optimum", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("glmnet")
  data("Boston", package = "MASS", envir = environment())
  x <- as.matrix(Boston[, -14])
  y <- Boston$medv * 1000
  for (loss in c("huber", "quantile", "squared")) {
    expect_identical(with_warnings(corvane(x, y, loss = loss))$warnings, character(0),
                     info = loss)
  }
  fit <- corvane(x, y, loss = "squared", eps = 1e-12)
  ref <- glmnet::glmnet(x, y, lambda = fit$lambda, thresh = 1e-16, maxit = 1e7)
  # the penalty acts on the standardized coefficients, as in glmnet
  sdx <- apply(x, 2, pop_sd)
  objective <- function(b0, b) {
    r <- y - x %*% b - rep(b0, each = length(y))
    colMeans(r^2) / 2 + fit$lambda * colSums(abs(b) * sdx)
  }
  ours <- objective(fit$beta[1, ], fit$beta[-1, ])
  best <- objective(ref$a0, as.matrix(ref$beta))
  expect_lt(max((ours - best) / best), 1e-8)
})

test_that("only columns constant up to rounding are dropped, and they are named", {
  d <- sim_data(n = 40, p = 4)
  x <- d$x
  x[, 2] <- 3
  x[, 3] <- x[, 3] * 1e-9
  expect_warning(fit <- corvane(x, d$y, nlambda = 10), "constant column of 'x'.*'x2'")
  expect_true(all(fit$beta["x2", ] == 0))
  expect_gt(fit$df[length(fit$df)], 1L)
  expect_true(any(fit$beta["x3", ] != 0))
  # A user lambda on a tiny design fits it.
  small <- corvane(d$x * 1e-7, d$y, loss = "squared", lambda = c(0.1, 0.01))
  expect_equal(coef(small)[-1, ] * 1e-7,
               coef(corvane(d$x, d$y, loss = "squared", lambda = c(0.1, 0.01)))[-1, ],
               tolerance = 1e-8)
  # Without preparation the routine's own test drops a column of range 1e-6.
  x <- d$x
  x[, 3] <- x[, 3] * 1e-9
  expect_warning(corvane(x, d$y, preprocess = "none", nlambda = 5),
                 "range of at most 1e-6.*'x3'")
})

test_that("a column too small for a finite coefficient is refused by name", {
  d <- sim_data(n = 40, p = 4)
  # denormal spreads: a coefficient on their scale is beyond the largest double
  for (s in c(4e-320, 3e-310)) {
    for (loss in c("huber", "quantile", "squared")) {
      for (pp in c("standardize", "rescale")) {
        expect_error(corvane(d$x * s, d$y, loss = loss, preprocess = pp, nlambda = 5),
                     "columns 'x1', 'x2', 'x3', 'x4' of 'x' vary too little for a finite coefficient",
                     label = sprintf("%g, %s, %s", s, loss, pp))
      }
    }
  }
  x <- d$x
  x[, 3] <- x[, 3] * 4e-320
  expect_error(cv.corvane(x, d$y, nfolds = 3), "column 'x3' of 'x' varies too little.*power of ten")
  # without preparation the routine drops it as constant, by name
  expect_warning(fit <- corvane(x, d$y, preprocess = "none", nlambda = 5), "'x3'")
  expect_true(all(is.finite(fit$beta)))
  # the check after the mapping, for a coefficient that overflows there only
  expect_error(Corvane:::check_mapped_range(matrix(c(1, Inf, 2, NaN), 2), matrix(c(1, 2, 2, NaN), 2),
                                            c(1L, 3L), colnames(x)),
               "coefficients of 'x3' of 'x' overflow")
})

test_that("what feeds a routine is computed without the BLAS", {
  # R's own product loops accumulate in extended precision, the BLAS in
  # double: a sequence or a path that used %*% or crossprod would differ.
  d <- sim_data(n = 60, p = 5)
  cases <- list(list(loss = "quantile", alpha = 1, penalty.factor = c(0, 1, 1, 1, 1)),
                list(loss = "huber", alpha = 0), list(loss = "quantile", alpha = 0.5))
  for (case in cases) {
    fit <- function(matprod) {
      op <- options(matprod = matprod)
      on.exit(options(op))
      do.call(corvane, c(list(d$x, d$y, nlambda = 8), case))
    }
    blas <- fit("blas")
    own <- fit("internal")
    expect_identical(blas$lambda, own$lambda, info = case$loss)
    expect_identical(blas$beta, own$beta, info = case$loss)
  }
})
