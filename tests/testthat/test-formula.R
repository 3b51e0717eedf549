# The formula front end builds the matrix interface's x and y.

formula_data <- function(n = 60, seed = 3) {
  set.seed(seed)
  df <- data.frame(a = rnorm(n), b = runif(n), g = factor(sample(c("lo", "mid", "hi"), n, TRUE)))
  df$y <- 1 + 2 * df$a - df$b + c(lo = -1, mid = 0, hi = 1.5)[as.character(df$g)] + rt(n, 3)
  df
}

# The fields of a fit without the ones only the formula front end adds.
fit_core <- function(fit) {
  unclass(fit)[setdiff(names(fit), c("call", "terms", "xlevels", "contrasts", "na.action"))]
}

test_that("formula and matrix front ends give identical fits on a data frame with a factor", {
  df <- formula_data()
  x <- model.matrix(y ~ a + b + g, df)[, -1]
  foldid <- rep_len(1:4, nrow(df))
  for (loss in c("huber", "quantile", "squared")) {
    f <- corvane(y ~ ., data = df, loss = loss, nlambda = 10)
    m <- corvane(x, df$y, loss = loss, nlambda = 10)
    expect_identical(fit_core(f), fit_core(m), info = loss)
    expect_identical(rownames(f$beta), c("(Intercept)", "a", "b", "glo", "gmid"))
    expect_identical(predict(f, newdata = df[1:5, ]), predict(m, x[1:5, ]), info = loss)
    cvf <- cv.corvane(y ~ ., df, loss = loss, nlambda = 10, foldid = foldid)
    cvm <- cv.corvane(x, df$y, loss = loss, nlambda = 10, foldid = foldid)
    expect_identical(cvf$cvm, cvm$cvm, info = loss)
    expect_identical(predict(cvf, df[6:8, ], s = "lambda.min"),
                     predict(cvm, x[6:8, ], s = "lambda.min"), info = loss)
  }
  expect_identical(f$call[[1L]], quote(corvane))
  expect_identical(coef(f, s = 0.1), coef(m, s = 0.1))
})

test_that("the formula front end follows na.action, subset and the fit's factor levels", {
  df <- formula_data()
  df$a[c(4, 9)] <- NA
  keep <- !is.na(df$a)
  x <- model.matrix(y ~ a + g, df[keep, ])[, -1]
  f <- corvane(y ~ a + g, df, na.action = na.omit, nlambda = 8)
  expect_identical(fit_core(f), fit_core(corvane(x, df$y[keep], nlambda = 8)))
  expect_identical(unname(c(f$na.action)), c(4L, 9L))
  expect_error(corvane(y ~ a + g, df, na.action = na.fail), "missing values")
  s <- corvane(y ~ b + g, df, subset = b > 0.3, nlambda = 8)
  expect_identical(s$nobs, sum(df$b > 0.3))
  # new data with a subset of the levels still gets the fit's dummy columns
  nd <- df[df$g == "mid", ][1:3, ]
  nd$g <- factor(as.character(nd$g))
  expect_identical(predict(f, nd, s = 0.05),
                   predict(f, df[df$g == "mid", ][1:3, ], s = 0.05))
  nd$g <- factor("other")
  expect_error(predict(f, nd), "new level")
  expect_error(corvane(~ a + b, df), "'formula' must have a response")
  # the intercept is the fit's own, also under - 1
  expect_identical(fit_core(corvane(y ~ b + g - 1, df, nlambda = 8)),
                   fit_core(corvane(y ~ b + g, df, nlambda = 8)))
})
