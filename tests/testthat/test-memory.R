# A native allocation that fails raises an R error, which jumps over the
# routine's C++ destructors: nothing may be held at that point. Run in a
# child R under `ulimit -v`, with a fixed malloc mmap threshold so that freed
# blocks leave the address space at once and VmSize shows what is held.

child_code <- '
a <- commandArgs(TRUE)
n <- as.integer(a[2])
suppressPackageStartupMessages(library(Corvane))
vm <- function(field) {
  s <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", s)) * 1024
}
x <- cbind(1, sin(seq_len(n)))
y <- cos(seq_len(n))
fit <- function(rows) {
  i <- seq_len(rows)
  Corvane:::native_call("quantile", x = x[i, , drop = FALSE], y = y[i], pf = c(0, 1),
                        tau = 0.5, alpha = 1, eps = 1e-7, lambda_min = 0.1, nlam = 1L,
                        n = rows, p = 2L, ppflag = 0L, scrflag = 0L, intercept = 1L,
                        dfmax = 10L, max_iter = 1L, user = 0L, message = 0L)
}
invisible(gc())
before <- vm("VmSize")
if (a[1] == "probe") {
  fit(n)
  cat(before, vm("VmPeak") - before, "\\n")
} else {
  held <- numeric(3)
  err <- character(3)
  for (k in 1:3) {
    err[k] <- tryCatch({ fit(n); "no error" }, error = function(e) conditionMessage(e))
    invisible(gc())
    held[k] <- vm("VmSize") - before
  }
  later <- tryCatch({ fit(1000); "ok" }, error = function(e) conditionMessage(e))
  cat(held, "\\n", sep = " ")
  cat(err, later, sep = "\\n")
}
'

test_that("a failed work allocation holds nothing, and a later call succeeds", {
  skip_on_cran()
  skip_if_not(file.exists("/proc/self/status"), "no /proc/self/status")
  sh <- Sys.which("sh")
  skip_if(sh == "", "no sh")
  skip_if_not(suppressWarnings(system2(sh, c("-c", shQuote("ulimit -v 8000000")))) == 0,
              "ulimit -v not available")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(child_code, script)
  n <- 2e6
  run <- function(mode, limit = "unlimited") {
    cmd <- sprintf("ulimit -v %s && MALLOC_MMAP_THRESHOLD_=131072 R_LIBS=%s %s %s %s %d",
                   limit, shQuote(paste(.libPaths(), collapse = .Platform$path.sep)),
                   shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script), mode, n)
    suppressWarnings(system2(sh, c("-c", shQuote(cmd)), stdout = TRUE, stderr = FALSE))
  }
  probe <- as.numeric(strsplit(trimws(run("probe")[1]), " ")[[1]])
  skip_if(length(probe) != 2 || anyNA(probe), "the probe did not run")
  # The limit falls 2.5 n-vectors short of the call's peak: the copies .C
  # makes fit, the routine's work memory (about 6 n-vectors) does not.
  limit <- floor((probe[1] + probe[2] - 2.5 * 8 * n) / 1024)
  out <- run("fail", limit)
  held <- as.numeric(strsplit(trimws(out[1]), " +")[[1]])
  err <- out[2:4]
  expect_match(err, "could not allocate")
  expect_identical(err[2:3], err[c(1, 1)])  # the same call fails the same way
  expect_true(all(held < 16e6), info = paste("bytes held after each failed call:",
                                               paste(held, collapse = ", ")))
  expect_identical(out[5], "ok")
})

test_that("a fit that cannot fit in memory is refused before it allocates, naming what to change", {
  room <- Corvane:::memory_room()
  skip_if(!is.finite(room), "no estimate of free memory on this system")
  d <- sim_data(n = 40, p = 5, seed = 2)
  # enough lambdas to exceed what is free, whatever the machine
  big <- max(3e8, 2 * ceiling(room / 8 / 6 / 10))
  skip_if(big > floor(.Machine$integer.max / 6), "this machine has more memory than a path can index")
  invisible(gc(reset = TRUE))
  before <- sum(gc()[, "max used"])
  t0 <- proc.time()[["elapsed"]]
  err <- tryCatch(corvane(d$x, d$y, nlambda = big, lambda.min.ratio = 0.5), error = identity)
  elapsed <- proc.time()[["elapsed"]] - t0
  expect_match(conditionMessage(err), paste0(
    "'nlambda' = ", sprintf("%.0f", big), " asks for more memory than is free: the path's coefficients alone take ",
    ".* GB .*give a smaller 'nlambda'"))
  if (big == 3e8) expect_match(conditionMessage(err), "alone take 13.4 GB")
  expect_lt(elapsed, 1)
  # nothing of the path's size was taken (max used counts cells, 8 bytes at most)
  expect_lt(sum(gc()[, "max used"]) - before, 1e6)
  expect_error(corvane(d$x, d$y, nlambda = big - 2, lambda = c(1, 0.5)),
               "'nlambda \\+ length\\(lambda\\)' = .*\\(nlambda \\+ length\\(lambda\\)\\) x \\(ncol\\(x\\) \\+ 1\\).*fewer 'lambda' values")
  expect_error(cv.corvane(d$x, d$y, nlambda = big, nfolds = 3), "'nlambda' = .*give a smaller 'nlambda'")
  # a design whose copies do not fit names x
  n <- ceiling(room / 8 / 6 / 4) + 1
  expect_error(Corvane:::check_memory(n, 5, 100),
               sprintf("'x' \\(%.0f x 5\\) is too large for the memory that is free.*fewer rows or columns", n))
  # an ordinary fit is far from the limit
  expect_silent(Corvane:::check_memory(1e4, 100, 100))
})
