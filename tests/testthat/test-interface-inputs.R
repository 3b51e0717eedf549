# Inputs beyond a plain double matrix: logical and Matrix designs.

test_that("a logical matrix fits like its 0/1 double form, and is left as it was", {
  set.seed(11)
  xl <- matrix(runif(60 * 4) > 0.5, 60, 4)
  y <- drop(xl %*% c(2, 0, -1, 0)) + rnorm(60)
  xl_before <- xl
  xd <- xl
  storage.mode(xd) <- "double"
  for (loss in c("huber", "squared")) {
    a <- corvane(xl, y, loss = loss, nlambda = 8)
    b <- corvane(xd, y, loss = loss, nlambda = 8)
    expect_identical(a$beta, b$beta, info = loss)
  }
  expect_identical(predict(a, xl[1:3, ]), predict(b, xd[1:3, ]))
  expect_identical(xl, xl_before)
})

test_that("a sparse Matrix is made dense with a message, or refused when too large", {
  skip_if_not_installed("Matrix")
  d <- sim_data(n = 40, p = 4)
  xs <- d$x
  xs[abs(xs) < 0.7] <- 0
  sp <- Matrix::Matrix(xs, sparse = TRUE)
  expect_message(a <- corvane(sp, d$y, nlambda = 8), "sparse 40 x 4 Matrix: made dense")
  expect_identical(a$beta, corvane(xs, d$y, nlambda = 8)$beta)
  expect_message(p <- predict(a, sp[1:2, ]), "made dense")
  expect_identical(p, predict(a, xs[1:2, ]))
  # a dense Matrix converts without a word
  expect_silent(corvane(Matrix::Matrix(d$x), d$y, nlambda = 4))
  old <- options(corvane.dense.limit = 1000)
  on.exit(options(old))
  expect_error(corvane(sp, d$y), "'x' is a sparse 40 x 4 Matrix.*1.25 kB.*corvane.dense.limit")
})

test_that("deviance() is twice the summed training loss at every lambda", {
  d <- sim_data(n = 50, p = 4)
  for (loss in c("huber", "quantile", "squared")) {
    fit <- corvane(d$x, d$y, loss = loss, nlambda = 6)
    r <- d$y - predict(fit, d$x)
    sums <- switch(loss, squared = colSums(r^2) / 2,
                   huber = colSums(ifelse(abs(r) > fit$gamma, abs(r) - fit$gamma / 2,
                                          r^2 / (2 * fit$gamma))),
                   quantile = colSums(r * (fit$tau - (r < 0))))
    expect_equal(unname(deviance(fit)), 2 * unname(sums), info = loss)
  }
})
