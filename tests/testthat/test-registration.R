# What R sees of the library: the six registered .C routines, each with the
# argument count of the adapter's list, and nothing else reachable.

routine_counts <- vapply(Corvane:::native_routines,
                         function(id) length(Corvane:::native_args(id)), integer(1))
names(routine_counts) <- paste0("C_", names(routine_counts))

test_that("exactly the six .C routines are registered, in the adapter's order and counts", {
  reg <- getDLLRegisteredRoutines("Corvane")
  counts <- vapply(reg$.C, function(r) r$numParameters, integer(1))
  expect_identical(counts, routine_counts)
  expect_length(reg$.Call, 0)
  expect_length(reg$.Fortran, 0)
  expect_length(reg$.External, 0)
})

test_that("a .C call with the wrong number of arguments is refused before it runs", {
  for (name in names(routine_counts)) {
    sym <- get(name, envir = asNamespace("Corvane"))
    for (k in routine_counts[[name]] + c(-1, 1)) {
      # The trailing message flag is 1, so a routine that ran would print.
      a <- rep(list(0), k)
      a[[k]] <- 1L
      out <- capture.output(
        expect_error(do.call(.C, c(list(sym), a)),
                     sprintf("Incorrect number of arguments \\(%d\\), expecting %d",
                             k, routine_counts[[name]]))
      )
      expect_identical(out, character(0), info = paste(name, k))
    }
  }
})

test_that("unregistered functions of the library are not reachable", {
  for (name in c("standardize", "maxprod", "ksav", "init_squared")) {
    expect_error(.C(name, 0, PACKAGE = "Corvane"), "not available", info = name)
    expect_false(is.loaded(name, PACKAGE = "Corvane"), info = name)
  }
})

test_that("a routine named by a character string is not resolved", {
  d <- ridge_data(8, 2)
  named <- list(beta = double(4), iter = integer(2), lambda = double(2),
                x = as.double(d$x), y = d$y, pf = c(0, 1), eps = 1e-4,
                lambda_min = 0.1, nlam = 2L, n = 8L, p = 2L, ppflag = 0L,
                intercept = 1L, max_iter = 100L, user = 0L, message = 0L)
  args <- unname(named[Corvane:::native_args("squared_l2")])
  # The same arguments through the registered object do run.
  ok <- do.call(.C, c(list(Corvane:::C_squared_l2), args))
  expect_gt(ok[[3]][1], 0)
  for (name in c("C_squared_l2", "C_huber")) {
    expect_error(do.call(.C, c(list(name), args, PACKAGE = "Corvane")),
                 "not available", info = name)
    expect_error(do.call(.C, c(list(name), args)), "not in load table",
                 info = name)
  }
})
