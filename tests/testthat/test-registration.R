test_that("exactly the six .C routines are registered, with their argument counts", {
  reg <- getDLLRegisteredRoutines("Corvane")
  counts <- vapply(reg$.C, function(r) r$numParameters, integer(1))
  expect_identical(counts, c(C_huber = 22L, C_quantile = 22L, C_squared = 21L,
                             C_huber_l2 = 17L, C_quantile_l2 = 17L,
                             C_squared_l2 = 16L))
  expect_length(reg$.Call, 0)
  expect_length(reg$.Fortran, 0)
  expect_length(reg$.External, 0)
})

test_that("a .C call with the wrong number of arguments is refused before it runs", {
  counts <- c(C_huber = 22, C_quantile = 22, C_squared = 21, C_huber_l2 = 17,
              C_quantile_l2 = 17, C_squared_l2 = 16)
  for (name in names(counts)) {
    sym <- get(name, envir = asNamespace("Corvane"))
    for (k in counts[[name]] + c(-1, 1)) {
      # The trailing message flag is 1, so a routine that ran would print.
      a <- rep(list(0), k)
      a[[k]] <- 1L
      out <- capture.output(
        expect_error(do.call(.C, c(list(sym), a)),
                     sprintf("Incorrect number of arguments \\(%d\\), expecting %d",
                             k, counts[[name]]))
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
  args <- list(double(4), integer(2), double(2), as.double(d$x), d$y, c(0, 1),
               1e-4, 0.1, 2L, 8L, 2L, 0L, 1L, 100L, 0L, 0L)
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
