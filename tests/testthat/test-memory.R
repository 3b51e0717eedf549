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
