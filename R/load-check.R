# The routines' results are fixed to the bit, so a*b+c must never be
# contracted into an FMA. configure refuses compiler flags that contract,
# but a build can come from elsewhere; so when the package loads, one small
# Huber path and one squared path of the elastic-net engine (the robust and
# the plain coordinate kernels; the ridge engine runs the same kernels) are
# compared bit for bit with the reference build's (R/load-pin.R, written by
# tools/make-golden.R), and a build whose arithmetic differs refuses to
# load.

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

# Stops with the reason when a pinned path moved, naming the compiler
# flags of the build (`flags`, as configure recorded them) that change
# floating-point arithmetic.
check_build <- function(pin = load_pin, flags = build_flags()) {
  got <- load_check_values(names(pin))
  same <- mapply(identical, got, pin, MoreArgs = list(num.eq = FALSE))
  if (all(same)) return(invisible(TRUE))
  moved <- names(pin)[!same]
  what <- sprintf("the check %s of %s %s not reproduce the reference values bit for bit",
                  if (length(moved) > 1) "paths" else "path",
                  paste(moved, collapse = " and "), if (length(moved) > 1) "do" else "does")
  culprits <- arithmetic_flags(flags)
  reason <- if (length(culprits)) {
    sprintf(paste("Corvane was built with %s, which change%s floating-point arithmetic and so its",
                  "results: %s. Reinstall Corvane without %s (see CXX17FLAGS in ~/.R/Makevars,",
                  "and R CMD config CXX17FLAGS). It was compiled with: %s"),
            paste(culprits, collapse = " "), if (length(culprits) > 1) "" else "s", what,
            if (length(culprits) > 1) "them" else "it", flags)
  } else if (!is.na(flags)) {
    sprintf(paste("Corvane's native code computes other results than the reference build: %s,",
                  "although none of its compiler flags is known to change floating-point",
                  "arithmetic. It was compiled with: %s. The compiler itself may evaluate",
                  "floating point otherwise; reinstall Corvane with another compiler."),
            what, flags)
  } else {
    sprintf(paste("Corvane was built with arithmetic that changes its results: %s. The usual",
                  "cause is a compiler flag that changes floating-point arithmetic, such as",
                  "-ffast-math, -Ofast or -ffp-contract=fast (a*b+c contracted into FMA",
                  "instructions), in CXX17FLAGS of ~/.R/Makevars. Reinstall Corvane without it."),
            what)
  }
  stop(reason, call. = FALSE)
}

# The compile command configure recorded, or NA.
build_flags <- function() {
  file <- system.file("build-flags", package = "Corvane")
  if (!nzchar(file)) return(NA_character_)
  line <- readLines(file, n = 1L, warn = FALSE)
  if (length(line)) line else NA_character_
}

# The flags in a compile command that change floating-point results; an
# -ffp-contract= counts when the last one given is not "off".
arithmetic_flags <- function(flags) {
  if (is.na(flags)) return(character())
  words <- strsplit(flags, "[[:space:]]+")[[1L]]
  unsafe <- c("-ffast-math", "-Ofast", "-funsafe-math-optimizations", "-fassociative-math",
              "-freciprocal-math", "-ffinite-math-only", "-fno-signed-zeros", "-fcx-limited-range")
  contract <- grep("^-ffp-contract=", words, value = TRUE)
  unique(c(words[words %in% unsafe],
           if (length(contract) && contract[length(contract)] != "-ffp-contract=off") contract[length(contract)]))
}

.onLoad <- function(libname, pkgname) {
  # tools/make-golden.R loads a build whose pins it is about to rewrite
  if (!nzchar(Sys.getenv("CORVANE_SKIP_LOAD_CHECK"))) check_build()
}
