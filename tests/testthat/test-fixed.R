# What R computes for the routines adds plain doubles in index order, so
# that every machine gives the same bits: R's own sums and its internal
# product accumulate in long double (80 bits on x86-64, 128 on aarch64
# Linux, 64 on Apple arm64), the BLAS in whatever order it likes.

# Columns whose sums a wider accumulator rounds differently: in double,
# 1 + 1e16 rounds to 1e16, so the plain sum of c(1, 1e16, -1e16, 1) is 1
# where the exact sum, and any accumulator of 64 bits or more, gives 2.
cancelling_design <- function(n) {
  i <- seq_len(n)
  base <- c(1, 1e16, -1e16, 1)
  cbind(rep_len(base, n), rep_len(base * 3, n) + i / 8, ((i * 7L) %% 11L) / 3 - 1,
        rep_len(c(2^-30, 1, -1, 2^-30), n) * 1e8, ((i %% 13L)^2 %% 13) / 8)
}
loop_colsums <- function(x) vapply(seq_len(ncol(x)), function(j) index_sum(x[, j]), 0)
loop_crossprod <- function(x, v) vapply(seq_len(ncol(x)), function(j) index_sum(x[, j] * v), 0)
loop_product <- function(x, b) {
  out <- matrix(0, nrow(x), ncol(b))
  for (l in seq_len(ncol(b))) for (i in seq_len(nrow(x))) out[i, l] <- index_sum(x[i, ] * b[, l])
  out
}

test_that("the design's data are ones a longer accumulator rounds differently", {
  x <- cancelling_design(12)
  expect_identical(loop_colsums(x[1:4, 1, drop = FALSE]), 1)
  if (capabilities("long.double") && .Machine$longdouble.digits > 53) {
    expect_false(identical(unname(colSums(x)), loop_colsums(x)))
    op <- options(matprod = "internal")
    on.exit(options(op))
    expect_false(identical(drop(crossprod(x, rep(1, 12))), loop_crossprod(x, rep(1, 12))))
  }
})

test_that("sums, means and products equal plain double loops in index order", {
  # column by column (few columns, or many rows), by rowsum() in one block,
  # and in blocks of 512 columns with a short last one
  cases <- list(narrow = cancelling_design(12), one_block = cancelling_design(12)[, rep(1:5, 4)],
                blocks = cancelling_design(4096)[, rep(1:5, 104)], tall = cancelling_design(2^18))
  for (k in names(cases)) {
    x <- cases[[k]]
    v <- rep_len(c(1, -3, 0.5, 1e16, 1), nrow(x))
    expect_identical(Corvane:::fixed_colsums(x), loop_colsums(x), label = k)
    expect_identical(Corvane:::fixed_crossprod(x, v), loop_crossprod(x, v), label = k)
    expect_identical(Corvane:::fixed_sum(x[, 2]), index_sum(x[, 2]), label = k)
    expect_identical(Corvane:::fixed_mean(x[, 1]), index_sum(x[, 1]) / nrow(x), label = k)
  }
  x <- cancelling_design(12)
  b <- cbind(c(1, 1, 0, 2, -1), 0, c(0, 0, 0, 0, 3))
  expect_identical(Corvane:::fixed_product(x, b), loop_product(x, b))
  # with the intercept apart
  expect_identical(Corvane:::fixed_fitted(x, c(0.5, b[, 1])),
                   drop(loop_product(cbind(1, x), cbind(c(0.5, b[, 1])))))
})

test_that("the lambda bounds' scores are plain double sums of the design", {
  x <- cbind(1, cancelling_design(12))
  v <- rep_len(c(0.25, -1, 1, 1), 12)
  prob <- list(design = x, shift = c(1e16, 0, 0.5, 1, 0), scale = c(3, 1, 2, 1e8, 0.25), n = 12,
               pf = c(0, 1, 2, 0, 1, 1))
  want <- abs((loop_crossprod(x, v)[-1] - prob$shift * index_sum(v)) / prob$scale) / (2 * 12)
  want <- ifelse(prob$pf[-1] > 0, want / prob$pf[-1], 0)
  expect_identical(Corvane:::penalized_scores(prob, v, 2), want)
})

test_that("the unit map's powers of the spread take no pow()", {
  s <- c(3, 0.1, 7e-5, 2^40 + 1)
  expect_identical(Corvane:::fixed_power(s, -1), 1 / s)
  expect_identical(Corvane:::fixed_power(s, 0), rep(1, 4))
  expect_identical(Corvane:::fixed_power(s, 1), s)
  expect_identical(Corvane:::fixed_power(s, 2), s * s)
})

test_that("the median and MAD are stats' own, without a longer accumulator", {
  # the two middle values' mean, rounded once (R's mean() rounds twice here
  # on x86-64, and overflows their sum where long double is double)
  cases <- list(c(1, 2^-53 + 2^-70), c(1.5e308, 1.7e308), c(3, -1, 4, 1, 5), c(2, 7, 1, 8),
                c(0.1, 0.2, 0.3, 0.7))
  want <- c(0.5 + 2^-53, 1.5e308 / 2 + 1.7e308 / 2, 3, 4.5, 0.25)
  for (k in seq_along(cases)) expect_identical(Corvane:::fixed_median(cases[[k]]), want[k])
  set.seed(3)
  y <- rt(101, 3)
  expect_identical(Corvane:::fixed_mad(y), mad(y))
})

test_that("the root finder meets uniroot() within its tolerance", {
  f <- function(b) sum(pmin(1, pmax(-1, c(0.3, 1.1, 4, -2, 0.7) - b)))
  expect_lt(abs(Corvane:::fixed_root(f, -3, 5, 1e-12) - uniroot(f, c(-3, 5), tol = 1e-14)$root), 1e-11)
  # steep on one side of the root, flat and cubic on the other
  g <- function(b) if (b < 1) 1e6 * (1 - b) else -(b - 1)^3
  expect_lt(abs(Corvane:::fixed_root(g, -10, 10, 1e-10) - 1), 1e-9)
  expect_identical(Corvane:::fixed_root(function(b) 2 - b, 2, 5, 1e-10), 2)
})
