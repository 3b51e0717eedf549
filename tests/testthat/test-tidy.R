# tidy() and glance() for the generics of package generics.

test_that("tidy() and glance() give broom's glmnet columns for the five classes", {
  skip_if_not_installed("generics")
  fx <- methods_fixture()
  curve <- c("lambda", "estimate", "std.error", "conf.low", "conf.high", "nzero")
  for (name in names(fx$objects)) {
    o <- fx$objects[[name]]
    levels <- !is.null(o$tau)
    td <- generics::tidy(o)
    gl <- generics::glance(o)
    expect_s3_class(td, "data.frame")
    expect_s3_class(gl, "data.frame")
    cv <- inherits(o, c("cv.corvane", "cv.corvane.tau"))
    front <- c(if (levels) "tau", if (inherits(o, "cv.corvane.gamma")) "gamma")
    expect_identical(names(td), c(front, if (cv) curve else c("term", "step", "estimate", "lambda", "dev.ratio")),
                     info = name)
    expect_identical(names(gl), c(if (levels) "tau",
                                  if (cv) c("lambda.min", "lambda.1se", "nobs") else c("nulldev", "npasses", "nobs"),
                                  if (inherits(o, "cv.corvane.gamma")) "gamma"), info = name)
    expect_identical(nrow(gl), if (levels) 2L else 1L, info = name)
    expect_error(generics::tidy(o, foo = 1), "unknown argument: foo", info = name)
    expect_error(generics::glance(o, foo = 1), "unknown argument: foo", info = name)
  }
  # the values: a path's nonzero coefficients, a cross-validation's curve
  path <- fx$objects$path
  td <- generics::tidy(path)
  b <- path$beta
  expect_identical(nrow(td), sum(b != 0))
  expect_identical(td$estimate, t(b)[t(b) != 0])
  expect_identical(td$lambda, path$lambda[td$step])
  expect_identical(td$dev.ratio, path$dev.ratio[td$step])
  expect_identical(td$term[1], "(Intercept)")
  expect_identical(nrow(generics::tidy(path, return_zeros = TRUE)), length(b))
  expect_identical(generics::glance(path),
                   data.frame(nulldev = path$nulldev, npasses = sum(path$iter), nobs = 60L))
  cv <- fx$objects$cv
  tc <- generics::tidy(cv)
  expect_identical(tc$estimate, cv$cvm)
  expect_identical(tc$conf.high, cv$cvup)
  expect_identical(tc$nzero, cv$nzero)
  g <- fx$objects$cv.gamma
  tg <- generics::tidy(g)
  chosen <- tg[tg$gamma == g$gamma, -1]
  rownames(chosen) <- NULL
  expect_identical(chosen, generics::tidy(structure(g, class = "cv.corvane")))
  expect_identical(sort(unique(tg$gamma)), g$by.gamma$gamma)
  expect_identical(generics::glance(g)$gamma, g$gamma)
  tau <- fx$objects$tau
  tt <- generics::tidy(tau)
  upper <- tt[tt$tau == 0.75, -1]
  rownames(upper) <- NULL
  expect_identical(upper, generics::tidy(tau$fits[[2]]))
})
