# The check the package makes when it loads: this build reproduces the
# reference paths bit for bit, and a build that does not is told why.

test_that("this build reproduces the load check's pinned paths", {
  expect_true(Corvane:::check_build())
  expect_identical(Corvane:::load_check_values(names(Corvane:::load_pin)),
                   Corvane:::load_pin)
})

test_that("a path one ulp off refuses, naming the flags that change the arithmetic", {
  pin <- Corvane:::load_pin
  pin$squared[2] <- pin$squared[2] * (1 + 2^-52)
  check <- function(flags) tryCatch(Corvane:::check_build(pin, flags), error = conditionMessage)
  fast <- check("g++ -std=gnu++17 -ffp-contract=off -g -O2 -ffast-math -fpic")
  expect_match(fast, "built with -ffast-math, which changes floating-point arithmetic")
  expect_match(fast, "check path of squared does not reproduce .*without it.*~/.R/Makevars")
  expect_no_match(fast, "FMA")
  expect_match(check("g++ -ffp-contract=off -O3 -ffp-contract=fast -Ofast"),
               "built with -Ofast -ffp-contract=fast, which change floating")
  expect_match(check("g++ -ffp-contract=off -O2"), "none of its compiler flags is known to change")
  expect_match(check(NA_character_), "usual cause .*-ffast-math, -Ofast or -ffp-contract=fast")
  pin$huber[1] <- -pin$huber[1]
  expect_error(Corvane:::check_build(pin, NA_character_), "check paths of huber and squared do not")
  # a recorded build's flags change nothing
  expect_identical(Corvane:::arithmetic_flags(Corvane:::build_flags()), character())
})
