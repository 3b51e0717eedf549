# Peak memory of one fit, measured in a process of its own:
#   Rscript bench/memory.R n p loss [R]   ->   prints "peak_extra_bytes x_bytes"
# The kernel's high-water mark is reset once x and y are in place, so the
# peak counts what the fit adds (the design, the .C copies and the
# library's arrays, and whatever R keeps). With "R" the fit is corvane() at
# its defaults (the default Huber gamma and quantile band, with their
# pilots); otherwise the bare native call of a path on a design made
# beforehand.
a <- commandArgs(trailingOnly = TRUE)
n <- as.integer(a[1]); p <- as.integer(a[2]); loss <- a[3]
via_r <- identical(a[4], "R")
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))))
source(file.path(here, "common.R"))
suppressPackageStartupMessages(library(Corvane))
d <- make_data(n, p, heavy = loss != "squared", seed = 70)
x <- if (via_r) d$x else d$x1
y <- if (loss == "squared" && !via_r) d$y - mean(d$y) else d$y
rm(d)
invisible(gc(full = TRUE))
kb <- function(field) {
  s <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", s)) * 1024
}
writeLines("5", "/proc/self/clear_refs")  # reset VmHWM to the current RSS
base <- kb("VmRSS")
fit <- if (via_r) {
  Corvane::corvane(x, y, loss = loss)
} else {
  corvane_enet(loss, x, y, param = switch(loss, huber = 1.345, quantile = 0.5), lambda_min = 0.05)
}
peak <- kb("VmHWM")
cat(peak - base, 8 * (if (via_r) length(x) else length(x) - n), "\n")
