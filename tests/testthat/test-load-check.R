# The check the package makes when it loads: this build reproduces the
# reference paths bit for bit, and a build that does not is told why.

test_that("this build reproduces the load check's pinned paths", {
  expect_true(Corvane:::check_build())
  expect_identical(Corvane:::load_check_values(names(Corvane:::load_pin)),
                   Corvane:::load_pin)
})

test_that("a path one ulp off refuses with the reason and the remedy", {
  pin <- Corvane:::load_pin
  pin$squared[2] <- pin$squared[2] * (1 + 2^-52)
  expect_error(Corvane:::check_build(pin),
               "check path of squared does not reproduce .*FMA.*~/.R/Makevars")
  pin$huber[1] <- -pin$huber[1]
  expect_error(Corvane:::check_build(pin), "check paths of huber and squared do not")
})
