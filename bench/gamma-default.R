# The default Huber gamma against its alternatives, as users call them:
# cv.corvane() at the default gamma, with gamma = "grid", with
# gamma = 1.345 sigma (sigma the scale of the clean noise, 1 here), the
# squared loss, and conquer::conquer.cv.reg(tau = 0.5) at its defaults
# (OMP_NUM_THREADS=1). Each is taken at lambda.min.
#
# Data: an AR(0.5) Gaussian design, 10 true nonzeros (as bench/common.R),
# no intercept, and four kinds of noise:
#   gaussian  N(0, 1)
#   t2        t with 2 degrees of freedom
#   yout      N(0, 1), 10% of y shifted by +10
#   lev       yout, plus 5% bad-leverage rows (other rows than the shifted
#             ones): x moved by +3 in each of the first five columns
#             (Mahalanobis distance about 4.6) while y stays where it was,
#             4.5 to 5.25 below the model there
# n in {200, 1000}, p in {10, 50, 500}, 30 replications each. The Corvane
# fits of one replication share fixed folds (10); conquer draws its own.
#
# Measures, against the clean model: prediction error
#   PE = b0^2 + (b - beta)' Sigma (b - beta)  (E (x'b + b0 - x'beta)^2 for a
#   new row of the design, Sigma its covariance), and estimation error
#   EE = |b - beta|^2 (slopes).
# Goals: in every contaminated scenario (t2, yout, lev) the default's mean
# PE within 1.25 x that of "grid"; under gaussian noise, the efficiency
# PE(squared) / PE(default) at least 0.9; the pilot that sets the default
# at most 30% of the Huber fit's time (corvane() at the default's gamma,
# interleaved with the pilot, 7 rounds, median ratio).
#
# Usage (installed package):
#   Rscript bench/gamma-default.R [--workers 5] [--reps 30] [--cache DIR]
#                                 [--out bench/results] [--quick]
# Each replication is a job of its own, run in --workers processes; its
# result is kept in the cache directory (default gamma-default-cache/, one
# subdirectory per build of the package), so a run that stops resumes
# where it was. --quick: 3 replications, no n = 1000, p = 500.
args <- commandArgs(trailingOnly = TRUE)
# conquer's threads are fixed when its library loads: without
# OMP_NUM_THREADS=1 in the environment, run again with it.
if (Sys.getenv("OMP_NUM_THREADS") != "1") {
  script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  status <- system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), shQuote(args)),
                    env = "OMP_NUM_THREADS=1")
  quit(save = "no", status = status)
}
suppressPackageStartupMessages({
  library(Corvane)
  library(conquer)
  library(parallel)
})

opt <- function(name, default) {
  at <- which(args == name)
  if (length(at)) args[at[1] + 1L] else default
}
quick <- "--quick" %in% args
workers <- as.integer(opt("--workers", "5"))
reps <- as.integer(opt("--reps", if (quick) "3" else "30"))
out_dir <- opt("--out", "bench/results")
build <- tryCatch(strsplit(readLines(system.file("build-id", package = "Corvane")), " ")[[1]][2],
                  error = function(e) "unknown")
# the commit checked out when the run starts (it may move during a long run)
commit <- Sys.getenv("CORVANE_COMMIT", tryCatch(
  system("git rev-parse --short HEAD", intern = TRUE, ignore.stderr = TRUE),
  error = function(e) "unknown"))
cache <- file.path(opt("--cache", "gamma-default-cache"), substr(build, 1, 12))
dir.create(cache, showWarnings = FALSE, recursive = TRUE)
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

noises <- c("gaussian", "t2", "yout", "lev")
sizes <- list(c(200, 10), c(200, 50), c(200, 500), c(1000, 10), c(1000, 50), c(1000, 500))
if (quick) sizes <- sizes[-6]
rho <- 0.5

scenario_data <- function(noise, n, p, seed) {
  set.seed(seed)
  x <- matrix(0, n, p)
  x[, 1] <- rnorm(n)
  s <- sqrt(1 - rho^2)
  for (j in seq_len(p)[-1]) x[, j] <- rho * x[, j - 1] + s * rnorm(n)
  beta <- numeric(p)
  support <- round(seq(1, p, length.out = min(10, p)))
  beta[support] <- rep(c(1.5, -1, 0.75, -0.5, 1), length.out = length(support))
  e <- if (noise == "t2") rt(n, 2) else rnorm(n)
  y <- drop(x %*% beta) + e
  if (noise %in% c("yout", "lev")) {
    shifted <- sample.int(n, n %/% 10)
    y[shifted] <- y[shifted] + 10
    if (noise == "lev") {
      rest <- setdiff(seq_len(n), shifted)
      lev <- rest[sample.int(length(rest), n %/% 20)]
      cols <- seq_len(min(p, 5))
      x[lev, cols] <- x[lev, cols] + 3
    }
  }
  list(x = x, y = y, beta = beta, sigma = rho^abs(outer(seq_len(p), seq_len(p), "-")))
}

errors <- function(coef, d) {
  b <- coef[-1L] - d$beta
  c(pe = coef[[1L]]^2 + drop(crossprod(b, d$sigma %*% b)), ee = sum(b^2))
}

at_min <- function(cv) cv$corvane.fit$beta[, cv$index[1L]]

methods <- c("default", "grid", "huber1.345", "squared", "conquer")

# One replication: every method's PE and EE, the default gamma and the
# gamma "grid" chose.
one_rep <- function(job) {
  file <- file.path(cache, sprintf("%s-%d-%d-%02d.rds", job$noise, job$n, job$p, job$rep))
  if (file.exists(file)) return(readRDS(file))
  seed <- 1000L * job$rep + match(job$noise, noises) * 100L + job$n %/% 100L + job$p
  d <- scenario_data(job$noise, job$n, job$p, seed)
  set.seed(seed + 1L)
  foldid <- sample(rep_len(1:10, job$n))
  fits <- list(
    default = function() cv.corvane(d$x, d$y, foldid = foldid),
    grid = function() cv.corvane(d$x, d$y, gamma = "grid", foldid = foldid),
    huber1.345 = function() cv.corvane(d$x, d$y, gamma = 1.345, foldid = foldid),
    squared = function() cv.corvane(d$x, d$y, loss = "squared", foldid = foldid),
    conquer = function() {
      set.seed(seed + 2L)
      conquer.cv.reg(d$x, d$y, tau = 0.5)
    })
  row <- list(noise = job$noise, n = job$n, p = job$p, rep = job$rep)
  for (m in methods) {
    res <- tryCatch(suppressWarnings(fits[[m]]()), error = function(e) e)
    err <- if (inherits(res, "error")) c(pe = NA, ee = NA) else
      errors(if (m == "conquer") res$coeff.min else at_min(res), d)
    row[[paste0("pe_", m)]] <- err[["pe"]]
    row[[paste0("ee_", m)]] <- err[["ee"]]
    if (m == "default" && !inherits(res, "error")) row$gamma_default <- res$corvane.fit$gamma
    if (m == "grid" && !inherits(res, "error")) row$gamma_grid <- res$gamma
  }
  row <- as.data.frame(row)
  tmp <- paste0(file, ".tmp")
  saveRDS(row, tmp)
  file.rename(tmp, file)
  row
}

# The pilot (the default gamma from the fit's settings) against the fit at
# that gamma, interleaved in one process; median ratio over 7 rounds.
time_pilot <- function(job) {
  d <- scenario_data(job$noise, job$n, job$p, 1000L + match(job$noise, noises) * 100L +
                       job$n %/% 100L + job$p)
  settings <- function() {
    Corvane:::fit_settings(d$x, d$y, Corvane:::corvane_arguments(list(gamma = 1)))
  }
  s <- settings()
  g <- Corvane:::default_gamma(s)
  pilot <- function() Corvane:::default_gamma(s)
  fit <- function() corvane(d$x, d$y, gamma = g)
  pilot()
  # enough calls for a quarter of a second of fitting per round: a round of
  # a few milliseconds is mostly the clock's and the machine's noise
  reps <- max(1L, ceiling(0.25 / max(1e-3, system.time(fit())[["elapsed"]])))
  tp <- tf <- double(7)
  for (k in 1:7) {
    tp[k] <- system.time(for (i in seq_len(reps)) pilot())[["elapsed"]] / reps
    tf[k] <- system.time(for (i in seq_len(reps)) fit())[["elapsed"]] / reps
  }
  data.frame(noise = job$noise, n = job$n, p = job$p, pilot_ms = 1000 * median(tp),
             fit_ms = 1000 * median(tf), ratio = median(tp / tf))
}

jobs <- list()
for (r in seq_len(reps)) for (sz in sizes) for (noise in noises) {
  jobs[[length(jobs) + 1L]] <- list(noise = noise, n = sz[1], p = sz[2], rep = r)
}
# the long ones first
jobs <- jobs[order(-vapply(jobs, function(j) j$n * j$p, 0))]
cat(sprintf("%d replications, %d workers, cache %s\n", length(jobs), workers, basename(cache)))
started <- Sys.time()
rows <- mclapply(jobs, one_rep, mc.cores = workers, mc.preschedule = FALSE)
failed <- vapply(rows, inherits, NA, "try-error")
if (any(failed)) stop(sprintf("%d replications failed: %s", sum(failed), rows[failed][[1L]]))
res <- do.call(rbind, rows)
timing_jobs <- list()
for (sz in sizes) for (noise in noises) {
  timing_jobs[[length(timing_jobs) + 1L]] <- list(noise = noise, n = sz[1], p = sz[2])
}
timing <- do.call(rbind, mclapply(timing_jobs, time_pilot, mc.cores = workers,
                                  mc.preschedule = FALSE))
minutes <- as.numeric(difftime(Sys.time(), started, units = "mins"))

# The table: means over the replications (standard errors for the default's
# and the grid's PE), ratios and goals.
key <- interaction(res$noise, res$n, res$p, drop = TRUE)
summ <- do.call(rbind, lapply(split(res, key), function(g) {
  m <- function(col) mean(g[[col]], na.rm = TRUE)
  se <- function(col) sd(g[[col]], na.rm = TRUE) / sqrt(sum(!is.na(g[[col]])))
  data.frame(noise = g$noise[1], n = g$n[1], p = g$p[1], reps = nrow(g),
             gamma_default = m("gamma_default"), gamma_grid = m("gamma_grid"),
             t(vapply(methods, function(x) m(paste0("pe_", x)), 0)),
             se_default = se("pe_default"), se_grid = se("pe_grid"),
             t(setNames(vapply(methods, function(x) m(paste0("ee_", x)), 0), paste0("ee_", methods))),
             check.names = FALSE)
}))
summ <- summ[order(match(summ$noise, noises), summ$n, summ$p), ]
summ$vs_grid <- summ$default / summ$grid
summ$efficiency <- summ$squared / summ$default
summ <- merge(summ, timing, by = c("noise", "n", "p"), sort = FALSE)
summ <- summ[order(match(summ$noise, noises), summ$n, summ$p), ]

lines <- c(
  sprintf("Corvane %s at %s (build %s), R %s, conquer %s, %s", packageVersion("Corvane"), commit,
          substr(build, 1, 12), getRversion(), packageVersion("conquer"),
          format(Sys.time(), "%Y-%m-%d %H:%M %Z")),
  sprintf("%d replications per scenario, %d workers, %.0f minutes", reps, workers, minutes),
  "",
  "Prediction error at lambda.min (mean over replications; +- its standard error):",
  sprintf("%-8s %5s %4s %7s %7s | %16s %16s %8s %8s %8s | %7s %6s", "noise", "n", "p",
          "gamma", "grid's", "default", "grid", "1.345", "squared", "conquer", "def/grd", "eff"))
for (i in seq_len(nrow(summ))) {
  r <- summ[i, ]
  lines <- c(lines, sprintf(
    "%-8s %5d %4d %7.3f %7.3f | %8.4f+-%6.4f %8.4f+-%6.4f %8.4f %8.4f %8.4f | %7.3f %6.3f",
    r$noise, r$n, r$p, r$gamma_default, r$gamma_grid, r$default, r$se_default, r$grid,
    r$se_grid, r$huber1.345, r$squared, r$conquer, r$vs_grid, r$efficiency))
}
lines <- c(lines, "", "Estimation error |b - beta|^2 at lambda.min (mean):",
           sprintf("%-8s %5s %4s | %8s %8s %8s %8s %8s", "noise", "n", "p", "default", "grid",
                   "1.345", "squared", "conquer"))
for (i in seq_len(nrow(summ))) {
  r <- summ[i, ]
  lines <- c(lines, sprintf("%-8s %5d %4d | %8.4f %8.4f %8.4f %8.4f %8.4f", r$noise, r$n, r$p,
                            r$ee_default, r$ee_grid, r$ee_huber1.345, r$ee_squared, r$ee_conquer))
}
lines <- c(lines, "", "The pilot against the fit at its gamma (one data set per scenario):",
           sprintf("%-8s %5s %4s | %9s %9s %6s", "noise", "n", "p", "pilot ms", "fit ms", "ratio"))
for (i in seq_len(nrow(summ))) {
  r <- summ[i, ]
  lines <- c(lines, sprintf("%-8s %5d %4d | %9.2f %9.2f %6.3f", r$noise, r$n, r$p,
                            r$pilot_ms, r$fit_ms, r$ratio))
}
goal <- function(text, value, ok) sprintf("%-72s %7.3f  %s", text, value, if (ok) "met" else "MISSED")
cont <- summ$noise != "gaussian"
gauss <- summ$noise == "gaussian"
lines <- c(lines, "", "Goals:",
  goal("default PE / grid PE in every contaminated scenario, largest (<= 1.25)",
       max(summ$vs_grid[cont]), all(summ$vs_grid[cont] <= 1.25)),
  goal("efficiency PE(squared) / PE(default) under gaussian noise, least (>= 0.9)",
       min(summ$efficiency[gauss]), all(summ$efficiency[gauss] >= 0.9)),
  goal("pilot time / Huber fit time, largest (<= 0.3)", max(summ$ratio), all(summ$ratio <= 0.3)))
writeLines(lines)
stamp <- format(Sys.time(), "%Y%m%d-%H%M")
base <- file.path(out_dir, sprintf("gamma-default-%s%s", stamp, if (quick) "-quick" else ""))
writeLines(lines, paste0(base, ".txt"))
write.csv(summ, paste0(base, ".csv"), row.names = FALSE)
write.csv(res, paste0(base, "-reps.csv"), row.names = FALSE)
