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

test_that("predict() of a formula fit: NA rows as predict.lm, fitted values without newdata", {
  df <- formula_data()
  df$a[c(4, 9)] <- NA
  nd <- df[1:8, ]
  nd$g[2] <- NA
  for (na in list(na.omit, na.exclude)) {
    f <- corvane(y ~ a + g, df, na.action = na, nlambda = 8)
    ref <- lm(y ~ a + g, df, na.action = na)
    p <- predict(f, nd, s = c(0.1, 0.01))
    expect_identical(dim(p), c(8L, 2L))
    expect_identical(is.na(p[, 1]), is.na(predict(ref, nd)))
    ok <- !is.na(p[, 1])
    expect_identical(p[ok, ], predict(f, nd[ok, ], s = c(0.1, 0.01)))
    # no newdata: the fitted values, padded as lm pads them
    expect_identical(predict(f, s = 0.1), fitted(f, s = 0.1))
    expect_identical(rownames(fitted(f)), names(fitted(ref)))
    expect_identical(is.na(fitted(f, s = 0.1)[, 1]), is.na(fitted(ref)))
    expect_equal(residuals(f, s = 0.1)[, 1] + fitted(f, s = 0.1)[, 1], fitted(ref) + residuals(ref))
  }
  cvf <- cv.corvane(y ~ a + g, df, na.action = na.exclude, nlambda = 8, foldid = rep_len(1:3, 58))
  expect_identical(predict(cvf), fitted(cvf, s = "lambda.1se"))
  expect_identical(nrow(predict(cvf)), 60L)
  # errors name newdata
  expect_error(predict(f, df[, c("b", "g")]), "'newdata': object 'a' not found")
  expect_error(predict(f, as.matrix(df)), "'newdata' must be a data frame")
  expect_error(predict(f, newx = as.matrix(df[, 1:2])), "'newx': .*'newdata'")
  expect_error(predict(f, newdata = df, newoffset = 1), "'newoffset': .*from 'newdata'")
  bad <- nd
  bad$a[1] <- Inf
  expect_error(predict(f, bad), "'newdata' must not contain infinite values")
  expect_error(predict(f, nd, rearrange = TRUE), "unknown argument: rearrange")
  expect_identical(unname(predict(f, nd[2, ], s = 0.1)), matrix(NA_real_))
})

test_that("formula offsets come from data and newdata; intercept = FALSE codes every level", {
  df <- formula_data()
  x <- model.matrix(y ~ a + g, df)[, -1]
  m <- corvane(x, df$y, offset = 2 * df$b, nlambda = 8)
  terms_fit <- corvane(y ~ a + g + offset(2 * b), df, nlambda = 8)
  arg_fit <- corvane(y ~ a + g, df, offset = 2 * b, nlambda = 8)
  nd <- df[5:9, ]
  for (f in list(terms_fit, arg_fit)) {
    expect_identical(f$beta, m$beta)
    expect_identical(predict(f, nd, s = 0.05), predict(m, x[5:9, ], s = 0.05, newoffset = 2 * nd$b))
  }
  # the offset follows subset and na.action with its rows
  df$a[3] <- NA
  f <- corvane(y ~ a + g, df, offset = b, subset = g != "lo", na.action = na.omit, nlambda = 8)
  keep <- df$g != "lo" & !is.na(df$a)
  expect_identical(f$offset, df$b[keep])
  # without an intercept the first factor keeps all its levels, as under lm's - 1
  f <- corvane(y ~ g + a, df, intercept = FALSE, na.action = na.omit, nlambda = 8)
  x0 <- model.matrix(y ~ g + a - 1, df)
  attr(x0, "assign") <- attr(x0, "contrasts") <- NULL
  expect_identical(rownames(f$beta)[-1], colnames(x0))
  expect_identical(fit_core(f), fit_core(corvane(x0, df$y[!is.na(df$a)], intercept = FALSE, nlambda = 8)))
})

test_that("no help page shows raw markdown", {
  db <- tools::Rd_db("Corvane")
  for (name in names(db)) {
    rd <- db[[name]]
    text <- paste(as.character(rd[vapply(rd, attr, "", "Rd_tag") != "\\examples"]), collapse = "")
    expect_false(grepl("`", text, fixed = TRUE), info = name)
    expect_false(grepl("\\[[A-Za-z.]+::", text), info = name)
  }
})
