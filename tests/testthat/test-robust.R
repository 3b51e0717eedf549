# Calls that used to hang, run away or answer wrongly without a word, each
# in its smallest form. Every row ends in a clear error that names the
# argument, or in a result that is finite, converged and no worse than the
# best constant fit. (Interrupts on a user's cluster and the build check of
# its workers: test-cluster.R; a failed allocation under a memory limit:
# test-memory.R. Times: bench/.)

# What is wrong with a returned path (character(0) when nothing is); that
# it converged shows as the absence of a max.iter warning.
path_faults <- function(fit, y) {
  b <- constant_bound(fit, y)
  as.character(c(if (!all(is.finite(fit$beta))) "coefficients not finite",
                 if (any(!is.finite(b$train) | b$train > b$limit))
                   "a training loss above the best constant fit's"))
}

cauchy_data <- function() {
  set.seed(1)
  x <- matrix(rcauchy(6000), 200)
  list(x = x, y = drop(x %*% (rnorm(30) * (runif(30) < .5))) + rcauchy(200))
}
small_data <- function() {
  set.seed(1)
  x <- matrix(rnorm(200), 40)
  list(x = x, y = x[, 1] + rnorm(40))
}
# a column of tiny scale with one point of huge leverage
leverage_data <- function() {
  set.seed(24)
  x <- matrix(rnorm(200), 40)
  x[, 1] <- x[, 1] * 1e-3
  x[sample.int(40, 1), 1] <- 50
  list(x = x, y = drop(x[, 2:3] %*% c(1, -1)) + rt(40, 2))
}
boston_data <- function() list(x = as.matrix(MASS::Boston[, -14]), y = MASS::Boston$medv)
airquality_data <- function() {
  aq <- na.omit(airquality)
  list(x = as.matrix(aq[, -1]), y = aq$Ozone)
}
folds5 <- rep(1:5, length.out = 40)

# item: the number in the report these came from; run(d) on data(); then
# `error` (a pattern the message must match), or the allowed `warning`
# pattern (NULL: none) and an optional extra `check(result, d)`.
robust_cases <- list(
  list(item = 1, name = "heavy-tailed design and noise", data = cauchy_data,
       run = function(d) corvane(d$x, d$y, nlambda = 10)),
  list(item = 1, name = "a 7 x 10000 fold with the full data's gamma", data = function() {
         set.seed(2)
         x <- matrix(rnorm(10 * 10000), 10)
         y <- rnorm(10)
         out <- sample(rep_len(1:3, 10)) == 3
         list(x = x[!out, ], y = y[!out], gamma = mad(y) / 2)
       },
       run = function(d) corvane(d$x, d$y, gamma = d$gamma, lambda = 0.76),
       check = function(fit, d) expect_lt(max(abs(fit$beta)), 1)),
  list(item = 2, name = "folds that reach max.iter are left out by name", data = leverage_data,
       run = function(d) cv.corvane(d$x, d$y, nlambda = 8, max.iter = 6, foldid = folds5),
       warning = "max.iter = 6|left out of the average.*fold 1 at lambda 1-5",
       check = function(cv, d) {
         expect_false(anyNA(cv$cvm[1:2]))
         expect_false(is.na(cv$cvm[cv$index[["min"]]]))
       }),
  list(item = 2, name = "no fold solves any lambda", data = leverage_data,
       run = function(d) cv.corvane(d$x, d$y, nlambda = 8, max.iter = 2, foldid = folds5),
       error = "no fold solved any lambda"),
  list(item = 2, name = "a leverage point on a plain design", data = leverage_data,
       run = function(d) cv.corvane(d$x, d$y, preprocess = "none", nlambda = 20, foldid = folds5),
       check = function(cv, d) expect_lt(max(cv$cvm[1:3]), 2)),
  list(item = 5, name = "the same bits whichever matrix product R uses", data = small_data,
       run = function(d) {
         fits <- lapply(c("internal", "default"), function(m) {
           op <- options(matprod = m)
           on.exit(options(op))
           corvane(d$x, d$y, loss = "quantile", alpha = 0, nlambda = 10)
         })
         expect_identical(fits[[1]]$lambda, fits[[2]]$lambda)
         fits[[1]]
       }),
  list(item = 7, name = "dfmax = .Machine$integer.max", data = small_data,
       run = function(d) corvane(d$x, d$y, dfmax = .Machine$integer.max, nlambda = 10)),
  list(item = 7, name = "nlambda = 1e10", data = small_data,
       run = function(d) corvane(d$x, d$y, nlambda = 1e10), error = "'nlambda'.*at most 357913941"),
  list(item = 7, name = "(p + 1) * nlambda above 2^31", data = small_data,
       run = function(d) corvane(d$x, d$y, nlambda = 4e8), error = "'nlambda'.*2\\^31 - 1"),
  list(item = 7, name = "alpha = 1e-320", data = small_data,
       run = function(d) corvane(d$x, d$y, alpha = 1e-320, loss = "quantile"),
       error = "'alpha'.*1e-8"),
  list(item = 7, name = "x * 1e300", data = small_data,
       run = function(d) corvane(d$x * 1e300, d$y, nlambda = 10),
       check = function(fit, d) {
         ref <- corvane(d$x, d$y, nlambda = 10)
         expect_equal(fit$beta[-1, ] * 1e300, ref$beta[-1, ], tolerance = 1e-12)
       }),
  list(item = 7, name = "x * 1e-300", data = small_data,
       run = function(d) corvane(d$x * 1e-300, d$y, nlambda = 10)),
  list(item = 7, name = "x * 1e300 on a plain design", data = small_data,
       run = function(d) corvane(d$x * 1e300, d$y, preprocess = "none"),
       error = "'x' has entries beyond 1e150"),
  list(item = 7, name = "y * 1e300, Huber loss", data = function() {
         d <- small_data()
         d$y <- d$y * 1e300
         d
       },
       run = function(d) corvane(d$x, d$y, nlambda = 10)),
  list(item = 7, name = "y * 1e300, squared loss", data = small_data,
       run = function(d) corvane(d$x, d$y * 1e300, loss = "squared"),
       error = "'y' ranges over .*1e-150 to 1e150"),
  list(item = 8, name = "gamma = 1e-10", data = boston_data,
       run = function(d) corvane(d$x, d$y, gamma = 1e-10), error = "'gamma'.*at least 1e-04 times the spread"),
  list(item = 8, name = "gamma at its floor converges", data = small_data,
       run = function(d) corvane(d$x, d$y, gamma = 2e-4 * mad(d$y), nlambda = 10)),
  list(item = 9, name = "tau = 1e-12", data = small_data,
       run = function(d) corvane(d$x, d$y, loss = "quantile", tau = 1e-12),
       error = "'tau'.*\\[0.001, 0.999\\]"),
  list(item = 9, name = "tau = 0.999: nothing penalized enters at lambda_max", data = boston_data,
       run = function(d) corvane(d$x, d$y, loss = "quantile", tau = 0.999, nlambda = 1),
       check = function(fit, d) expect_identical(fit$df[1], 0L)),
  # the band spans the gap to the 6th smallest y, and the smoothed constant
  # lies below min(y): said so
  list(item = 9, name = "tau = 0.001: nothing penalized enters at lambda_max", data = boston_data,
       run = function(d) corvane(d$x, d$y, loss = "quantile", tau = 0.001, nlambda = 1),
       warning = "no better than the best constant fit .*reaches across the tail of 'y'",
       check = function(fit, d) expect_identical(fit$df[1], 0L)),
  list(item = 9, name = "an unpenalized column: only it is nonzero at lambda_max",
       data = airquality_data,
       run = function(d) corvane(d$x, d$y, loss = "quantile", penalty.factor = c(0, 1, 1, 1, 1),
                                 nlambda = 3),
       check = function(fit, d) expect_identical(unname(fit$beta[-1, 1] != 0), c(TRUE, rep(FALSE, 4)))),
  list(item = 10, name = "predict on one row", data = small_data,
       run = function(d) {
         fit <- corvane(d$x, d$y, nlambda = 10)
         expect_identical(predict(fit, d$x[3, , drop = FALSE]), predict(fit, d$x)[3, , drop = FALSE])
         fit
       }),
  list(item = 10, name = "leave-one-out cross-validation", data = function() {
         d <- small_data()
         list(x = d$x[1:12, ], y = d$y[1:12])
       },
       run = function(d) cv.corvane(d$x, d$y, nfolds = 12, nlambda = 10)),
  list(item = 10, name = "predict names newx", data = small_data,
       run = function(d) predict(corvane(d$x, d$y, nlambda = 5), rbind(d$x[1, ], NA)),
       error = "'newx' must not contain NA"),
  list(item = 10, name = "constant y with given lambdas", data = small_data,
       run = function(d) corvane(d$x, rep(3, 40), lambda = c(1, 0.1)),
       check = function(fit, d) {
         expect_identical(unname(fit$beta[1, ]), c(3, 3))
         expect_true(all(fit$beta[-1, ] == 0))
       }),
  list(item = 10, name = "gamma with the squared loss", data = small_data,
       run = function(d) corvane(d$x, d$y, loss = "squared", gamma = -1),
       error = "'gamma' applies only to loss = \"huber\""),
  list(item = 10, name = "tau with the Huber loss", data = small_data,
       run = function(d) corvane(d$x, d$y, tau = 5), error = "'tau' applies only to loss = \"quantile\""),
  list(item = 10, name = "exact = TRUE in predict", data = small_data,
       run = function(d) predict(corvane(d$x, d$y, nlambda = 5), d$x, exact = TRUE),
       error = "unknown argument: exact")
)

test_that("each reproducer ends in a clear error or a sound result", {
  for (cs in robust_cases) {
    label <- sprintf("item %d, %s", cs$item, cs$name)
    d <- cs$data()
    warned <- character()
    res <- tryCatch(withCallingHandlers(cs$run(d), warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    }), error = function(e) e)
    if (!is.null(cs$error)) {
      expect_s3_class(res, "error")
      expect_match(conditionMessage(res), cs$error, label = label)
      next
    }
    expect_false(inherits(res, "error"),
                 label = paste(label, if (inherits(res, "error")) conditionMessage(res)))
    if (inherits(res, "error")) next
    if (is.null(cs$warning)) {
      expect_identical(warned, character(), label = label)
    } else {
      expect_match(warned, cs$warning, label = label)
    }
    fit <- if (inherits(res, "cv.corvane")) res$corvane.fit else res
    if (inherits(fit, "corvane")) {
      expect_identical(path_faults(fit, d$y), character(), label = label)
    }
    if (!is.null(cs$check)) cs$check(res, d)
  }
})
