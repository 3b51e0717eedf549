# The adapter to the routines: the routine table, the argument lists and the
# checks native_call makes before .C runs.

# test-registration.R checks the table against the registered routines.
test_that("native_id and native_param name the routine of a loss and its parameter", {
  expect_identical(Corvane:::native_id("quantile", 0.5), "quantile")
  expect_identical(Corvane:::native_id("huber", 0), "huber_l2")
  expect_identical(Corvane:::native_param("quantile_l2"), "tau")
  expect_identical(Corvane:::native_param("huber"), "gamma")
  expect_null(Corvane:::native_param("squared_l2"))
})

test_that("native_call names, types and sizes the arguments as .C needs them", {
  d <- ridge_data(12, 3)
  base <- list(x = d$x, y = d$y, pf = c(0, 1, 1), eps = 1e-8, lambda_min = 0.1,
               nlam = 4, n = 12, p = 3, ppflag = 1, intercept = TRUE,
               max_iter = 100, user = 0, message = 0)
  res <- do.call(Corvane:::native_call, c(list("squared_l2"), base))
  direct <- .C(Corvane:::C_squared_l2, double(12), integer(4), double(4),
               d$x, d$y, c(0, 1, 1), 1e-8, 0.1, 4L, 12L, 3L, 1L, 1L,
               100L, 0L, 0L)
  expect_identical(unname(res), direct)
  expect_identical(names(res), Corvane:::native_args("squared_l2"))

  call <- function(id, ...) do.call(Corvane:::native_call, c(list(id), ...))
  expect_error(call("squared_l2", base, list(alpha = 1)), "takes no argument 'alpha'")
  expect_error(call("squared_l2", base[-1]), "needs 'x'")
  expect_error(call("squared_l2", base, list(beta = double(3))), "'beta' has length 3")
  expect_error(call("squared_l2", modifyList(base, list(eps = c(1, 2)))), "single value")
  expect_error(call("squared_l2", modifyList(base, list(eps = "a"))), "'eps' must be numeric")
  expect_error(call("lasso", base), "unknown native routine id")
  expect_error(Corvane:::native_call("squared_l2", 1), "must be named")
})
