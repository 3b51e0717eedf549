# Reads a Google Benchmark CSV of corvane_micro and states each coordinate
# pass in ns per row and as a multiple of the dot-product floor.
#   Rscript bench/native/summary.R micro.csv [before.csv]
# With a second CSV (the same benchmark built against another library and
# run side by side), it also prints the two runs' figures next to each other.
a <- commandArgs(trailingOnly = TRUE)
unit_ns <- c(ns = 1, us = 1e3, ms = 1e6, s = 1e9)

summarise <- function(file) {
  lines <- readLines(file)
  d <- read.csv(text = lines[grep("^name,", lines)[1]:length(lines)])
  # With --benchmark_repetitions (best with
  # --benchmark_enable_random_interleaving), the fastest repetition of each:
  # on a loaded machine the others carry the load.
  d <- d[!grepl("_(mean|median|stddev|cv)$", d$name), ]
  # Kernels the measured library lacks were skipped.
  d <- d[is.finite(d$real_time), ]
  rt <- d$real_time * unit_ns[d$time_unit]
  runs <- split(seq_len(nrow(d)), factor(d$name, levels = unique(d$name)))
  d <- d[vapply(runs, function(i) i[which.min(rt[i])], 1L), ]
  d$kernel <- sub("^BM_", "", sub("/.*", "", d$name))
  d$n <- as.integer(sub(".*/", "", d$name))
  # The same order whether or not the repetitions ran interleaved.
  d <- d[order(d$kernel != "floor_dot", d$kernel, d$n), ]
  # The scores are timed per row and column: eight products a row.
  d$ns_per_row <- d$real_time * unit_ns[d$time_unit] / d$n /
    ifelse(d$kernel == "scores8", 8, 1)
  floor <- d[d$kernel == "floor_dot", c("n", "ns_per_row")]
  d$x_floor <- d$ns_per_row / floor$ns_per_row[match(d$n, floor$n)]
  # Passes over the rows: a fused step is one (with or without the next
  # column's sums), a step that applies its update on its own is two, and so
  # is a fused step that takes the curvature fallback.
  d$passes <- ifelse(grepl("fallback", d$kernel) |
                       (grepl("_step", d$kernel) & !grepl("fused", d$kernel)), 2, 1)
  step <- grepl("_step", d$kernel)
  d$goal_met <- ifelse(step, d$x_floor / d$passes <= 1.5, NA)
  d[is.finite(d$ns_per_row), ]
}

d <- summarise(a[1])
cat("\nCoordinate passes, ns per row and multiple of the strict dot-product floor\n")
cat("(goal: each step, applied update included, within 1.5x the floor per pass)\n")
out <- d[, c("kernel", "n", "passes", "ns_per_row", "x_floor", "goal_met")]
out$ns_per_row <- signif(out$ns_per_row, 3)
out$x_floor <- signif(out$x_floor, 3)
print(out, row.names = FALSE)
write.csv(d[, c("kernel", "n", "iterations", "passes", "ns_per_row", "x_floor", "goal_met")],
          sub("\\.csv$", "-summary.csv", a[1]), row.names = FALSE)

if (length(a) >= 2) {
  b <- summarise(a[2])
  key <- paste(d$kernel, d$n)
  i <- match(key, paste(b$kernel, b$n))
  fmt <- function(ns, x) ifelse(is.na(ns), "        --       ",
                                sprintf("%7.3f (%5.2fx)", ns, x))
  cat("\nns per row (multiple of the floor): before =", a[2], "\n")
  cat(sprintf("%-30s %7s   %-17s %-17s\n", "kernel", "n", "before", "after"))
  cat(sprintf("%-30s %7d   %s %s\n", d$kernel, d$n, fmt(b$ns_per_row[i], b$x_floor[i]),
              fmt(d$ns_per_row, d$x_floor)), sep = "")
}
