# Every bad argument is refused with an error naming it, before any routine
# runs: with trace = TRUE a routine would print its threshold line.
expect_refused <- function(call, pattern, info = NULL, env = parent.frame()) {
  out <- capture.output(err <- tryCatch(eval(call, env), error = function(e) e))
  expect_s3_class(err, "error")
  expect_match(conditionMessage(err), pattern, info = info)
  expect_identical(out, character(0), info = info)
}

test_that("bad arguments of corvane() are refused before any routine runs", {
  d <- sim_data(n = 20, p = 3)
  x <- d$x
  y <- d$y
  x_na <- x; x_na[2, 2] <- NA
  x_nan <- x; x_nan[3, 1] <- NaN
  x_inf <- x; x_inf[1, 3] <- -Inf
  y_na <- y; y_na[4] <- NA
  y_inf <- y; y_inf[5] <- Inf
  cases <- list(
    list(quote(corvane(as.data.frame(x), y, trace = TRUE)), "'x'"),
    list(quote(corvane(matrix(letters[1:6], 3), y[1:3], trace = TRUE)), "'x'"),
    list(quote(corvane(x_na, y, trace = TRUE)), "'x'.*NA"),
    list(quote(corvane(x_nan, y, trace = TRUE)), "'x'.*NaN"),
    list(quote(corvane(x_inf, y, trace = TRUE)), "'x'.*infinite"),
    list(quote(corvane(x, as.character(y), trace = TRUE)), "'y'"),
    list(quote(corvane(x, y_na, trace = TRUE)), "'y'.*NA"),
    list(quote(corvane(x, y_inf, trace = TRUE)), "'y'.*infinite"),
    list(quote(corvane(x, y[-1], trace = TRUE)), "length\\(y\\)"),
    list(quote(corvane(x[1, , drop = FALSE], y[1], trace = TRUE)), "at least 2 rows"),
    list(quote(corvane(x, y, loss = "quantile", tau = 0, trace = TRUE)), "'tau'"),
    list(quote(corvane(x, y, loss = "quantile", tau = 1.2, trace = TRUE)), "'tau'"),
    # a level of a grid meets the range of one level
    list(quote(corvane(x, y, loss = "quantile", tau = c(5e-4, 0.5), trace = TRUE)),
         "'tau' must be numbers in \\[0.001, 0.999\\]"),
    list(quote(corvane(x, y, gamma = 0, trace = TRUE)), "'gamma'"),
    list(quote(corvane(x, y, gamma = Inf, trace = TRUE)), "'gamma'"),
    list(quote(corvane(x, y, alpha = -0.1, trace = TRUE)), "'alpha'"),
    list(quote(corvane(x, y, alpha = 1.5, trace = TRUE)), "'alpha'"),
    list(quote(corvane(x, y, nlambda = 0, trace = TRUE)), "'nlambda'"),
    list(quote(corvane(x, y, lambda.min.ratio = 0, trace = TRUE)), "'lambda.min.ratio'"),
    list(quote(corvane(x, y, lambda = c(1, -1), trace = TRUE)), "'lambda'.*positive"),
    list(quote(corvane(x, y, lambda = c(1, NA), trace = TRUE)), "'lambda'"),
    list(quote(corvane(x, y, lambda = c(1, Inf), trace = TRUE)), "'lambda'"),
    list(quote(corvane(x, y, lambda = c(0.1, 1), trace = TRUE)), "'lambda'.*decreasing"),
    list(quote(corvane(x, y, lambda = c(1, 1), trace = TRUE)), "'lambda'.*decreasing"),
    list(quote(corvane(x, y, penalty.factor = c(1, 1), trace = TRUE)), "'penalty.factor'"),
    list(quote(corvane(x, y, penalty.factor = c(1, -1, 1), trace = TRUE)), "'penalty.factor'"),
    list(quote(corvane(x, y, penalty.factor = c(1, NaN, 1), trace = TRUE)), "'penalty.factor'"),
    list(quote(corvane(x, y, penalty.factor = c(0, 0, 0), trace = TRUE)), "'penalty.factor'"),
    list(quote(corvane(x, y, max.iter = 0, trace = TRUE)), "'max.iter'"),
    list(quote(corvane(x, y, eps = 0, trace = TRUE)), "'eps'"),
    list(quote(corvane(x, y, dfmax = -1, trace = TRUE)), "'dfmax'"),
    list(quote(corvane(x, y, offset = 1:3, trace = TRUE)), "'offset' must be a numeric vector of length"),
    list(quote(corvane(x, y, offset = c(NA, y[-1]), trace = TRUE)), "'offset' must not contain NA"),
    list(quote(corvane(x, y, offset = y, trace = TRUE)), "'y' less 'offset' is constant"),
    list(quote(corvane(x, y, intercept = NA, trace = TRUE)), "'intercept' must be TRUE or FALSE"),
    list(quote(corvane(x, 0 * y, intercept = FALSE, trace = TRUE)), "'y' is zero"),
    list(quote(corvane(x, y, loss = "absolute", trace = TRUE)), "'loss' must be one of"),
    list(quote(corvane(x, y, loss = "gaussian", trace = TRUE)), "'loss'.*\"gaussian\" is \"squared\""),
    list(quote(corvane(x, y, preprocess = "scale", trace = TRUE)), "'preprocess' must be one of"),
    list(quote(cv.corvane(x, y, loss = "gaussian", trace = TRUE)), "'loss'"),
    list(quote(cv.corvane(x, y, nfolds = 2, trace = TRUE)), "'nfolds'"),
    list(quote(cv.corvane(x, y, nfolds = 21, trace = TRUE)), "'nfolds'"),
    list(quote(cv.corvane(x, y, foldid = rep(1:3, 6), trace = TRUE)), "'foldid'"),
    list(quote(cv.corvane(x, y, foldid = rep(1:2, 10), trace = TRUE)), "'foldid'"),
    list(quote(cv.corvane(x, y, loss = "squared", type.measure = "huber", trace = TRUE)),
         "'type.measure'"),
    list(quote(cv.corvane(x, y, cluster = "two", trace = TRUE)), "'cluster'"),
    list(quote(cv.corvane(x, y, tau = 2, loss = "quantile", trace = TRUE)), "'tau'")
  )
  x0 <- x
  y0 <- y
  for (case in cases) expect_refused(case[[1]], case[[2]], info = deparse(case[[1]]))
  expect_identical(x, x0)
  expect_identical(y, y0)
})

test_that("all-zero penalty factors are fine with a given lambda", {
  d <- sim_data(n = 30, p = 3)
  fit <- corvane(d$x, d$y, loss = "squared", penalty.factor = rep(0, 3), lambda = c(1, 0.5))
  ls_fit <- unname(coef(lm(d$y ~ d$x)))
  expect_equal(unname(fit$beta[, 2]), ls_fit, tolerance = 1e-6)
})

test_that("the default Huber gamma of a wide ridge fit comes from a lasso pilot, quietly", {
  set.seed(1)
  x <- matrix(rnorm(50 * 80), 50)
  y <- x[, 1] + rnorm(50)
  ridge <- expect_no_warning(corvane(x, y, alpha = 0, nlambda = 5))
  expect_identical(ridge$gamma, corvane(x, y, nlambda = 5)$gamma)
  expect_false(isTRUE(all.equal(ridge$gamma, Corvane:::spread_gamma(y))))
})
