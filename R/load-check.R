# The routines' results are fixed to the bit, so a*b+c must never be
# contracted into an FMA. configure refuses compiler flags that contract,
# but a build can come from elsewhere; so when the package loads, one small
# path of each engine kind is compared bit for bit with the reference
# build's (R/load-pin.R, written by tools/make-golden.R), and a build whose
# arithmetic differs refuses to load.

# A fixed problem of integer-derived values, with the lambdas given: no
# random numbers and no libm call (only sqrt, which IEEE rounds exactly),
# so every correct build on every platform computes the same bits.
load_check_args <- function(id) {
  n <- 16L
  i <- seq_len(n)
  x <- cbind(1, (i * 7 %% 11) / 4 - 1, ((i * i) %% 13) / 8, (i %% 5) - 2.5)
  y <- x[, 2] * 1.5 - x[, 3] + ((i * 5) %% 7) / 3
  args <- list(x = x, y = y, pf = c(0, 1, 1, 1), gamma = 0.75, tau = 0.3,
               alpha = 0.5, eps = 1e-7, lambda = c(0.25, 0.125, 0.0625),
               lambda_min = 0.05, nlam = 3L, n = n, p = 4L, ppflag = 1L,
               scrflag = 1L, intercept = 1L, dfmax = 5L, max_iter = 1000L,
               user = 1L, message = 0L)
  args[intersect(names(args), native_args(id))]
}

# The coefficients of each pinned path.
load_check_values <- function(ids = c("huber", "squared")) {
  vals <- lapply(ids, function(id) do.call(native_call, c(list(id), load_check_args(id)))$beta)
  names(vals) <- ids
  vals
}

# Stops with the reason when a pinned path moved.
check_build <- function(pin = load_pin) {
  got <- load_check_values(names(pin))
  same <- mapply(identical, got, pin, MoreArgs = list(num.eq = FALSE))
  if (!all(same)) {
    moved <- names(pin)[!same]
    stop(sprintf(paste(
      "Corvane was built with arithmetic that changes its results: the",
      "check %s of %s %s not reproduce the reference values bit for bit.",
      "The usual cause is a*b+c contracted into FMA instructions by a",
      "compiler flag such as -ffp-contract=fast in CXX17FLAGS of ~/.R/Makevars",
      "(R passes it after the package's -ffp-contract=off).",
      "Reinstall Corvane without that flag."),
      if (length(moved) > 1) "paths" else "path",
      paste(moved, collapse = " and "), if (length(moved) > 1) "do" else "does"),
      call. = FALSE)
  }
  invisible(TRUE)
}

.onLoad <- function(libname, pkgname) {
  # tools/make-golden.R loads a build whose pins it is about to rewrite
  if (!nzchar(Sys.getenv("CORVANE_SKIP_LOAD_CHECK"))) check_build()
}
