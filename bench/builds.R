# Times corvane() and its native calls under the installed build against
# another build's native library, in one process, rounds interleaved
# (A B A B ...). Both sides run the installed package's R layer; only the
# shared object the routines come from differs, so the ratio is what the
# native change gives. Each side's results are checked to be identical.
#   R_LIBS=NEW Rscript bench/builds.R OTHER_LIB [rounds] [cases]
# OTHER_LIB is a library holding the other build (e.g. one that
# tools/dev-install.sh filled from an older commit).
suppressMessages(library(Corvane))
source(file.path(dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))),
                 "common.R"))
a <- commandArgs(trailingOnly = TRUE)
other <- a[1]
rounds <- if (length(a) >= 2) as.integer(a[2]) else 5L
only <- if (length(a) >= 3) strsplit(a[3], ",")[[1]] else NULL

# The other build under a name of its own: R then runs no initialisation
# for it, and its routines are found by their C names.
so <- file.path(other, "Corvane", "libs", "Corvane.so")
copy <- file.path(tempdir(), "Corvane_other.so")
invisible(file.copy(so, copy, overwrite = TRUE))
dll <- dyn.load(copy)
ids <- Corvane:::native_routines
ns <- asNamespace("Corvane")
mine <- mget(paste0("C_", ids), envir = ns)
theirs <- lapply(paste0("C_", ids), getNativeSymbolInfo, PACKAGE = dll)
names(theirs) <- names(mine)
use <- function(syms) for (s in names(syms)) {
  unlockBinding(s, ns)
  assign(s, syms[[s]], envir = ns)
  lockBinding(s, ns)
}
with_build <- function(syms, f) function() {
  use(syms)
  on.exit(use(mine))
  f()
}

cases <- list(
  huber_1000x100 = list(n = 1000, p = 100, loss = "huber"),
  squared_1000x100 = list(n = 1000, p = 100, loss = "squared"),
  huber_100000x50 = list(n = 100000, p = 50, loss = "huber"),
  squared_100000x50 = list(n = 100000, p = 50, loss = "squared"),
  huber_1000x10000 = list(n = 1000, p = 10000, loss = "huber"),
  squared_1000x10000 = list(n = 1000, p = 10000, loss = "squared"))
if (!is.null(only)) cases <- cases[only]

build_id <- function(lib) readLines(file.path(lib, "Corvane", "build-id"), warn = FALSE)[1]
cpu <- grep("^model name", readLines("/proc/cpuinfo", warn = FALSE), value = TRUE)[1]
cat(sprintf("this build %s, the other %s; %s, %s\n",
            build_id(find.package("Corvane", quiet = TRUE) |> dirname()), build_id(other),
            sub(".*: *", "", cpu), R.version.string))
cat(sprintf("corvane() at its defaults (lasso) and the native calls it makes, %d interleaved rounds,\n", rounds))
cat("medians in seconds; ratio = this build / the other, median of the rounds' ratios\n\n")
cat(sprintf("%-20s %6s %10s %10s %7s %10s %10s %7s\n", "case", "calls", "fit other",
            "fit this", "ratio", "nat other", "nat this", "ratio"))
for (nm in names(cases)) {
  cs <- cases[[nm]]
  d <- make_data(cs$n, cs$p, heavy = cs$loss != "squared", seed = 90)
  fit <- function() corvane(d$x, d$y, loss = cs$loss)
  calls <- capture_native(fit())
  replay <- function() lapply(calls, function(a) do.call(Corvane:::native_call, a))
  fns <- list(fit_other = with_build(theirs, fit), fit_this = fit,
              nat_other = with_build(theirs, replay), nat_this = replay)
  t <- interleave(fns, rounds)
  v <- attr(t, "value")
  same <- identical(v$fit_other$beta, v$fit_this$beta) &&
    identical(lapply(v$nat_other, `[[`, "beta"), lapply(v$nat_this, `[[`, "beta")) &&
    identical(lapply(v$nat_other, `[[`, "iter"), lapply(v$nat_this, `[[`, "iter"))
  if (!same) stop(nm, ": the two builds give different results")
  med <- apply(t, 2, median)
  cat(sprintf("%-20s %6d %10.4f %10.4f %7.3f %10.4f %10.4f %7.3f\n", nm, length(calls),
              med[["fit_other"]], med[["fit_this"]], median(t[, "fit_this"] / t[, "fit_other"]),
              med[["nat_other"]], med[["nat_this"]], median(t[, "nat_this"] / t[, "nat_other"])))
}
