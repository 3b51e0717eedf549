# Corvane side by side with its peers. Run through bench/run.sh:
#   Rscript bench/bench.R [--quick] [--out DIR] [--stamp STAMP] [--cases 1,8,...]
#                         [--part K | --merge]
# Every case runs from this one process, interleaved with its peer over
# several rounds (runs that may not finish in forks of it, under a cap);
# the ratios are taken round by round.

if (Sys.getenv("OMP_NUM_THREADS") != "1") {
  # conquer links OpenMP, which takes its thread count from the environment
  # when the process starts: run again with one thread (bench/run.sh
  # exports it)
  Sys.setenv(OMP_NUM_THREADS = "1")
  self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  quit(status = system2(file.path(R.home("bin"), "Rscript"), c(shQuote(self), commandArgs(TRUE))))
}
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
out_dir <- if ("--out" %in% args) args[which(args == "--out") + 1] else "bench/results"
part <- if ("--part" %in% args) args[which(args == "--part") + 1] else ""
stamp <- if ("--stamp" %in% args) args[which(args == "--stamp") + 1] else
  format(Sys.time(), "%Y%m%d-%H%M")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
here <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  if (length(f)) dirname(normalizePath(f)) else "bench"
})
source(file.path(here, "common.R"))

suppressPackageStartupMessages({
  library(Corvane)
  library(glmnet)
  library(quantreg)
  library(conquer)
  library(parallel)
})

rounds <- if (quick) 2L else 3L
# --cases 1,8,10 runs only those cases (all by default)
only <- if ("--merge" %in% args) integer() else if ("--cases" %in% args)
  as.integer(strsplit(args[which(args == "--cases") + 1], ",")[[1]]) else 1:13
want <- function(case) case %in% only
# Runs case k when it is wanted; a case that fails (an interface that moved
# under it, say) leaves a row that says so, and the other cases still run.
run_case <- function(k, expr) {
  if (!want(k)) return(invisible())
  tryCatch(expr, error = function(e) {
    msg <- gsub("\\s+", " ", conditionMessage(e))
    cat(sprintf("case %d FAILED: %s\n", k, msg))
    record(k, "", "the case", "", structure(matrix(NA_real_, 1, 2),
           over = c(paste("failed:", msg), "")), goal = "runs", limit = 1)
  })
  invisible()
}
sz <- if (quick) {
  list(c1 = c(1000, 200), c2 = c(200, 2000), c3 = c(20000, 50),
       c4a = c(1000, 100), c4b = c(1500, 300), c5 = c(500, 50),
       c6 = c(1000, 200), c7 = list(c(100000, 10), c(20000, 200)),
       c8 = list(c(300, 300), c(300, 1500), c(300, 3000)),
       c9 = list(c(1000, 100), c(20000, 50), c(300, 3000)), c9cv = c(500, 100),
       c10n = c(1e3, 1e4, 1e5), c10p = c(100, 1000, 5000),
       c13sq = list(c(1000, 100), c(20000, 50), c(1000, 1000), c(300, 3000)),
       c13hub = list(c(1000, 100), c(5000, 100)), c13cv = c(500, 50))
} else {
  list(c1 = c(5000, 1000), c2 = c(1000, 10000), c3 = c(100000, 50),
       c4a = c(1000, 100), c4b = c(5000, 1000), c5 = c(1000, 100),
       c6 = c(5000, 1000), c7 = list(c(1e6, 50), c(100000, 200)),
       c8 = list(c(1000, 1000), c(1000, 5000), c(1000, 10000)),
       c9 = list(c(1000, 100), c(100000, 50), c(1000, 10000)), c9cv = c(2000, 200),
       c10n = c(1e3, 1e4, 1e5, 1e6), c10p = c(100, 1000, 10000, 50000),
       c13sq = list(c(1000, 100), c(100000, 50), c(5000, 1000), c(1000, 10000), c(200, 20000)),
       c13hub = list(c(1000, 100), c(20000, 200)), c13cv = c(1000, 100))
}
# Caps (seconds) on one run of a side that may not finish: past it the run
# is killed and reported over cap.
cap <- if (quick) c(paths = 60, scaling = 60, repro = 30) else
  c(paths = 150, scaling = 100, repro = 60)
idx <- c(10, 50, 100)  # lambdas where accuracy is compared
nlam <- 100

goals <- c(
  squared = "Corvane/glmnet <= 1.0 against glmnet's naive mode (cases 1-3); as close as possible to its default mode",
  huber = "Huber: at least 15x faster than conquer at matched accuracy, 1000 x 100 and 5000 x 1000 (case 4)",
  quantile = "quantile: at least 10x faster than conquer (case 5)",
  micro = "each coordinate computation within the stated multiple of the strict dot-product floor per row, applied steps included (native micro-benchmark)",
  cv = "10-fold CV on 4 workers at least 3x faster than serial, identical results (case 6)",
  memory = "peak memory of corvane() at its defaults at most 3.2x the bytes of x, every loss, at 1e6 x 50 and 100000 x 200 (case 7)",
  pxn = "default quantile path at n = 1000, p = 1000 and 10000 at most 3x the Huber path on the same data (case 8)",
  hub_glmnet = "default Huber path at n = 1000, p = 5000 at most 3x glmnet's default path on the same data (case 8)",
  overhead = "corvane() at most 1.15x the native calls it makes, every loss, at 1000 x 100, 100000 x 50 and 1000 x 10000; cv.corvane() reported (case 9)",
  scaling = "time over n and p with log-log slopes (case 10; reported, no goal)",
  units = "corvane() on Boston with medv in dollars as fast as in thousands, ratio within 0.8-1.25 (case 11)",
  repro = "each reproducer of the diverging-path faults, and every fit of a small interface fuzz, within its stated bound (case 12)",
  user_sq = "squared lasso, corvane() at its defaults, at most 1.3x glmnet's naive mode at matched accuracy, at 1000 x 100, 100000 x 50, 5000 x 1000, 1000 x 10000 and 200 x 20000; both at their defaults reported (case 13)",
  user_hub = "Huber, corvane() at its defaults at least 8x faster than one-thread conquer.reg on its lambdas (uniform kernel, h = gamma: the same loss) at 1000 x 100 and 20000 x 200; cv.corvane() against cv.glmnet() and conquer.cv.reg() at their defaults reported (case 13)")

cpu <- local({
  m <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
  if (length(m)) trimws(sub(".*:", "", m[1])) else "unknown"
})
ver <- function(p) as.character(utils::packageVersion(p))
commit <- Sys.getenv("CORVANE_COMMIT", "unknown")
versions <- sprintf("R %s; Corvane %s (commit %s); glmnet %s; conquer %s; quantreg %s; bench %s",
                    getRversion(), ver("Corvane"), commit, ver("glmnet"), ver("conquer"),
                    ver("quantreg"), ver("bench"))

cat("Corvane benchmark suite", if (quick) "(quick)", "\n")
cat("CPU:", cpu, " cores:", detectCores(), "\n", versions, "\n", sep = "")
if (part == "") cat("Goals:\n", paste0("  - ", goals, "\n"), sep = "")
cat("Rounds per case:", rounds, "(fewer where a case's rounds would pass its budget); nlam = 100; gaps are (F - F_tight)/F_tight at lambdas",
    paste(idx, collapse = ", "), "\n")
cat("Caps on one run:", paste(names(cap), cap, "s", collapse = ", "), "\n\n")

rows <- list()
fmt_gap <- function(g) paste(formatC(g, format = "e", digits = 1), collapse = ";")
fmt_s <- function(v) if (is.na(v)) "NA" else trimws(formatC(v, digits = 4, format = "g"))
# One comparison row. t is a rounds x 2 matrix (Corvane, peer); a side that
# did not run (interleave_capped's "over" attribute) leaves its times NA,
# and a side past its cap bounds the ratio from one side. limit is the goal
# on the ratio Corvane/peer (<= limit), on the speed-up peer/Corvane
# (>= limit, higher_better), or a band c(lo, hi) on the ratio. The row's
# "measured" column states the figure the goal is about.
record <- function(case, size, what, peer, t, gap_c = NA, gap_p = NA, goal = "",
                   limit = NA, higher_better = FALSE, unit = "s") {
  over <- attr(t, "over")
  over <- if (is.null(over)) c("", "") else unname(over)
  note <- c(if (isTRUE(attr(t, "warmup"))) "one run (the warm-up)",
            if (over[1] != "") paste("Corvane", over[1]),
            if (over[2] != "") paste("peer", over[2]))
  t <- matrix(t, ncol = 2)
  r <- t[, 1] / t[, 2]
  ratio <- median(r)
  cap_of <- function(o) suppressWarnings(as.numeric(sub(".*> ([0-9.e+]+) s.*", "\\1", o)))
  below <- over[1] == "" && !is.na(cap_of(over[2]))          # ratio < this
  above <- !is.na(cap_of(over[1])) && !anyNA(t[, 2])          # ratio > this
  if (below) ratio <- median(t[, 1]) / cap_of(over[2])
  if (above) ratio <- cap_of(over[1]) / median(t[, 2])
  goal_met <- if (all(is.na(limit))) NA else if (over[1] != "") FALSE else
    if (is.na(ratio)) NA else {
      met <- if (length(limit) == 2) ratio >= limit[1] && ratio <= limit[2] else
        if (higher_better) 1 / ratio >= limit else ratio <= limit
      # a bound proves a "faster than" goal, never disproves it
      if (below && !met) NA else met
    }
  no_peer <- all(is.na(t[, 2])) && over[2] == ""
  rel <- if (below) "< " else if (above) "> " else ""
  measured <- if (peer == "" || grepl("^bound", peer)) {
    if (!is.na(cap_of(over[1]))) sprintf("> %g %s", cap_of(over[1]), unit) else
      sprintf("%s %s", fmt_s(median(t[, 1])), unit)
  } else if (is.na(ratio)) "n/a" else if (higher_better) {
    sprintf("%s%sx faster", if (rel == "< ") "> " else if (rel == "> ") "< " else "",
            fmt_s(signif(1 / ratio, 3)))
  } else sprintf("ratio %s%s", rel, fmt_s(signif(ratio, 3)))
  row <- data.frame(
    case = case, size = size, corvane = what, peer = peer, rounds = nrow(t),
    unit = unit,
    corvane_median = median(t[, 1]), corvane_min = min(t[, 1]), corvane_max = max(t[, 1]),
    peer_median = median(t[, 2]), peer_min = min(t[, 2]), peer_max = max(t[, 2]),
    ratio_median = ratio, ratio_min = if (below) NA else if (above) ratio else min(r),
    ratio_max = if (below) ratio else if (above) NA else max(r),
    corvane_gap = if (all(is.na(gap_c))) NA else fmt_gap(gap_c),
    peer_gap = if (all(is.na(gap_p))) NA else fmt_gap(gap_p),
    measured = measured, goal = goal, goal_met = goal_met,
    status = if (is.na(goal_met)) if (all(is.na(limit))) "" else "undetermined" else
      if (goal_met) "met" else "MISSED",
    note = paste(note, collapse = "; "),
    cpu = cpu, versions = versions, stringsAsFactors = FALSE)
  rows[[length(rows) + 1]] <<- row
  side <- function(m, lo, hi) sprintf("%9s [%s-%s]", fmt_s(m), fmt_s(lo), fmt_s(hi))
  cat(sprintf("case %-3s %-11s %-34s %s %s%s%s%s\n", case, size, what, unit,
              side(row$corvane_median, row$corvane_min, row$corvane_max),
              if (no_peer) "" else sprintf(" | %-28s %s | %s", peer,
                side(row$peer_median, row$peer_min, row$peer_max), measured),
              if (row$status == "") "" else sprintf("  goal %s: %s", row$goal, row$status),
              if (row$note == "") "" else paste0("  (", row$note, ")")))
  if (!all(is.na(gap_c)))
    cat(sprintf("         gaps: Corvane %s | peer %s\n", row$corvane_gap, row$peer_gap))
  flush.console()
}
# Two columns of an interleave_capped() result, with their status.
pair <- function(t, a, b) {
  structure(t[, c(a, b), drop = FALSE], over = attr(t, "over")[c(a, b)],
            warmup = attr(t, "warmup"))
}
# A single measurement against a fixed bound (seconds): the bound stands
# in the peer's column, so the ratio is the fraction of the bound used.
# Without a bound the row just reports the time (or, with unit "slope", a
# fitted slope).
record_bound <- function(case, size, what, t, bound = NA, unit = "s",
                         peer = if (is.na(bound)) "" else sprintf("bound %g s", bound)) {
  o <- attr(t, "over")
  tt <- structure(cbind(as.matrix(t)[, 1], bound), over = c(if (is.null(o)) "" else o[1], ""),
                  warmup = attr(t, "warmup"))
  record(case, size, what, peer, tt, goal = if (is.na(bound)) "" else sprintf("<= %g s", bound),
         limit = if (is.na(bound)) NA else 1, unit = unit)
}
# One column of an interleave_capped() result, with its status.
single <- function(t, a) structure(t[, a, drop = FALSE], over = attr(t, "over")[a],
                                   warmup = attr(t, "warmup"))
t_case <- now()
lap <- function(what) {
  cat(sprintf("         (%s took %.0f s)\n", what, now() - t_case))
  t_case <<- now()
}
size_lab <- function(s) sprintf("%gx%g", s[1], s[2])
glmnet_coef <- function(f) as.matrix(coef(f))

# ---- cases 1-3: squared lasso against glmnet ---------------------------
squared_case <- function(case, s, lambda_min) {
  d <- make_data(s[1], s[2], seed = 10 + case)
  glmnet.control(fdev = 0)  # keep all 100 lambdas
  on.exit(glmnet.control(factory = TRUE))
  yc <- d$y - mean(d$y)  # the standardized fit carries no intercept
  cv <- function(eps) corvane_enet("squared", d$x1, yc, lambda_min = lambda_min, eps = eps)
  fit <- cv(1e-7)
  lam <- fit$lambda
  gl <- function(type, thresh = 1e-7)
    glmnet(d$x, yc, lambda = lam, type.gaussian = type, thresh = thresh)
  default <- if (s[2] < 500) "covariance" else "naive"
  ref <- list(cv(1e-13)$beta, glmnet_coef(gl("naive", 1e-14)))
  for (type in c("naive", "covariance")) {
    t <- interleave(list(corvane = function() cv(1e-7), glmnet = function() gl(type)), rounds)
    g <- gaps("squared", list(fit$beta, glmnet_coef(attr(t, "value")$glmnet)), ref, idx, d$x, yc, lam)
    lab <- sprintf("glmnet %s%s", type, if (type == default) " (default)" else "")
    record(case, size_lab(s), sprintf("squared lasso, lmin %g", lambda_min), lab, t,
           g[[1]], g[[2]], if (type == "naive") "ratio <= 1.0" else "as close as possible",
           if (type == "naive") 1.0 else NA)
  }
}
run_case(1, { squared_case(1, sz$c1, 0.001); lap("case 1") })
run_case(2, { squared_case(2, sz$c2, 0.05); lap("case 2") })
run_case(3, { squared_case(3, sz$c3, 0.001); lap("case 3") })

# ---- case 4: Huber against conquer's uniform kernel ---------------------
# conquer minimises (1/n) sum l_h(r) + lambda_c (a_c |th| + (1 - a_c) th^2)
# on sample-sd standardized coefficients th, where with the uniform kernel
# at tau = 0.5, l_h = H_h / 2 + h / 4. Matching twice its objective to ours
# (population sd, th' = th * cs) gives the mapping below.
conquer_map <- function(lam, alpha, n) {
  cs <- sqrt((n - 1) / n)
  A <- lam * alpha * cs / 2
  B <- lam * (1 - alpha) * cs^2 / 4
  list(lambda = A + B, alpha = A / (A + B))
}
conquer_path <- function(x, y, map, h, kernel = "uniform", epsilon = 0.001, tau = 0.5) {
  pen <- if (all(map$alpha == 1)) "lasso" else "elastic"
  f <- conquer.reg(x, y, lambda = map$lambda, tau = tau, kernel = kernel, h = h,
                   penalty = pen, para.elastic = map$alpha[1], epsilon = epsilon,
                   iteMax = 5000)
  f$coeff[, ncol(f$coeff):1, drop = FALSE]  # conquer sorts lambda upwards
}
run_case(4, for (s in list(sz$c4a, sz$c4b)) {
  d <- make_data(s[1], s[2], heavy = TRUE, seed = 40)
  h <- max(0.5 * (log(s[2]) / s[1])^0.25, 0.05)  # conquer's default bandwidth
  for (alpha in c(1, 0.5)) {
    cv <- function(eps) corvane_enet("huber", d$x1, d$y, alpha = alpha, param = h,
                                     lambda_min = 0.01, eps = eps)
    fit <- cv(1e-7)
    map <- conquer_map(fit$lambda, alpha, s[1])
    cq <- function(epsilon = 0.001) conquer_path(d$x, d$y, map, h, epsilon = epsilon)
    big <- prod(s) > 1e6
    t <- interleave(list(corvane = function() cv(1e-7), conquer = function() cq()),
                    if (big) 2L else rounds)
    mine <- list(fit$beta, attr(t, "value")$conquer)
    # A tight conquer solve of the big size takes minutes: there the tight
    # side is Corvane alone (and the best of the timed solutions).
    ref <- c(list(cv(1e-13)$beta), if (!big) list(cq(1e-6)), mine)
    g <- gaps("huber", mine, ref, idx, d$x, d$y, fit$lambda, alpha, gamma = h)
    record(4, size_lab(s), sprintf("Huber alpha %g, gamma %.3g", alpha, h),
           "conquer uniform kernel", t, g[[1]], g[[2]], ">= 15x faster", 15,
           higher_better = TRUE)
  }
  lap(paste("case 4", size_lab(s)))
})

# ---- case 5: quantile against conquer and quantreg ----------------------
# Both share Corvane's scale here: (1/n) sum check loss + lambda |th|, so
# conquer gets lambda * cs. rq's lasso sums the loss and, at tau = 0.5,
# charges half its lambda per unit of |b|, so it gets 2 n lambda.
run_case(5, local({
  s <- sz$c5
  d <- make_data(s[1], s[2], heavy = TRUE, seed = 50)
  n <- s[1]
  cs <- sqrt((n - 1) / n)
  sdx <- pop_sd(d$x)
  z <- cbind(1, scale(d$x, center = TRUE, scale = sdx))
  cv <- function(eps) corvane_enet("quantile", d$x1, d$y, param = 0.5, lambda_min = 0.01, eps = eps)
  fit <- cv(1e-7)
  lam <- fit$lambda
  cq <- function() conquer_path(d$x, d$y, list(lambda = lam * cs, alpha = 1), h = 0,
                                kernel = "Gaussian")
  t <- interleave(list(corvane = function() cv(1e-7), conquer = cq), rounds)
  # rq's exact LP is the tight solve; its coefficients on z map back by sdx.
  rq_at <- function(l) {
    b <- rq.fit.lasso(z, d$y, tau = 0.5, lambda = c(0, rep(2 * n * lam[l], s[2])))$coefficients
    c(b[1] - sum(b[-1] * colMeans(d$x) / sdx), b[-1] / sdx)
  }
  B_rq <- matrix(0, s[2] + 1, nlam)
  for (l in idx) B_rq[, l] <- rq_at(l)
  g <- gaps("check", list(fit$beta, attr(t, "value")$conquer), list(B_rq), idx, d$x, d$y, lam)
  record(5, size_lab(s), "quantile lasso tau 0.5, lmin 0.01", "conquer Gaussian kernel", t,
         g[[1]], g[[2]], ">= 10x faster", 10, higher_better = TRUE)
  # rq at three lambdas only (exact LP; indicative)
  three <- function() for (l in idx) rq_at(l)
  cv3 <- function() cv(1e-7)
  t <- interleave(list(corvane = cv3, rq = three), rounds)
  record(5, size_lab(s), "quantile lasso (whole path)", "rq lasso, 3 lambdas", t,
         g[[1]], rep(0, length(idx)), "indicative")
}))
if (want(5)) lap("case 5")

# ---- case 6: 10-fold cross-validation, serial against 4 workers ---------
# The full fit beside the folds, serially or on 4 forked workers.
run_case(6, local({
  s <- sz$c6
  d <- make_data(s[1], s[2], heavy = TRUE, seed = 60)
  folds <- rep_len(1:10, s[1])[sample.int(s[1])]
  run <- function(cluster) {
    f <- cv.corvane(d$x, d$y, loss = "huber", gamma = 1.345, nlambda = nlam,
                    lambda.min.ratio = 0.01, eps = 1e-7, foldid = folds, cluster = cluster)
    list(cvm = f$cvm, beta = f$corvane.fit$beta, lambda = f$lambda)
  }
  t <- interleave(list(parallel = function() run(4L), serial = function() run(NULL)),
                  2L)
  same <- identical(attr(t, "value")$parallel, attr(t, "value")$serial)
  record(6, size_lab(s), "cv.corvane, Huber, cluster = 4", "the same, serial", t,
         goal = sprintf(">= 3x faster, identical results: %s", same),
         limit = 3, higher_better = TRUE)
  if (!same) cat("         CV RESULTS DIFFER between serial and parallel\n")
}))
if (want(6)) lap("case 6")

# ---- case 7: peak memory of one fit, in a fresh process -----------------
# corvane() at its defaults (the default Huber gamma and quantile band with
# their pilots), and the bare native call of the path for comparison.
run_case(7, for (s in sz$c7) {
  for (v in c("native", "R")) for (loss in c("squared", "huber", "quantile")) {
    res <- system2(file.path(R.home("bin"), "Rscript"),
                   c(file.path(here, "memory.R"), s[1], s[2], loss, v), stdout = TRUE)
    b <- as.numeric(strsplit(trimws(tail(res, 1)), " ")[[1]])
    t <- matrix(b[1:2], 1, 2)
    r <- v == "R"
    record(7, size_lab(s), sprintf("peak bytes, %s, %s", loss,
                                   if (r) "corvane() at its defaults" else "the bare native call"),
           "bytes of x", t, goal = if (r) "<= 3.2x bytes of x" else "", limit = if (r) 3.2 else NA,
           unit = "B")
  }
})

if (want(7)) lap("case 7")

# A fit as the timed side returns it: the little a peer or the report needs,
# with the warnings it gave.
quiet_fit <- function(expr) {
  warned <- character()
  f <- withCallingHandlers(expr, warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(lambda = f$lambda, gamma = f$gamma, nlam = length(f$lambda),
       sweeps = sum(f$iter), end = f$path.end$reason, warnings = warned)
}
describe_fits <- function(t, sides) {
  v <- attr(t, "value")
  for (s in intersect(sides, names(v))) {
    w <- v[[s]]$warnings
    cat(sprintf("         %s: %d lambdas, %d sweeps%s%s\n", s, v[[s]]$nlam, v[[s]]$sweeps,
                if (length(v[[s]]$end)) paste0(", ended: ", v[[s]]$end) else "",
                if (length(w)) paste0("; warned: ", substr(w[1], 1, 110)) else ""))
  }
}
glmnet_default <- function(x, y) {
  glmnet.control(factory = TRUE)
  glmnet(x, y)
}

# ---- case 8: robust paths at p >= n, at the defaults ---------------------
# corvane() as a user calls it, against glmnet's default path (squared loss,
# the same data, glmnet's own sequence and early stop) and conquer's
# penalized path on Corvane's lambdas: the Huber loss is conquer's uniform
# kernel at h = gamma (case 4's mapping), the quantile path meets conquer's
# Gaussian kernel at its default bandwidth. Each size runs on heavy-tailed
# noise (with conquer) and on Gaussian noise (without); at the middle size
# only the Huber path and glmnet run.
run_case(8, for (k in seq_along(sz$c8)) for (heavy in c(TRUE, FALSE)) {
  s <- sz$c8[[k]]
  n <- s[1]
  d <- make_data(n, s[2], heavy = heavy, seed = 80)
  fns <- list(
    huber = function(w) quiet_fit(corvane(d$x, d$y, loss = "huber")),
    quantile = function(w) quiet_fit(corvane(d$x, d$y, loss = "quantile")),
    glmnet = function(w) {
      g <- glmnet_default(d$x, d$y)
      list(nlam = length(g$lambda), sweeps = g$npasses, warnings = character())
    },
    conquer_huber = function(w) {
      needs(w, "huber")
      conquer_path(d$x, d$y, conquer_map(w$huber$lambda, 1, n), h = w$huber$gamma)
      NULL
    },
    conquer_quantile = function(w) {
      needs(w, "quantile")
      conquer_path(d$x, d$y, list(lambda = w$quantile$lambda * sqrt((n - 1) / n), alpha = 1),
                   h = 0, kernel = "Gaussian")
      NULL
    })
  mid <- k == 2
  if (mid) fns <- fns[c("huber", "glmnet")]
  if (!heavy) fns <- fns[intersect(names(fns), c("huber", "quantile", "glmnet"))]
  t <- interleave_capped(fns, rounds, cap[["paths"]], budget = if (quick) 30 else 100)
  lab <- size_lab(s)
  noise <- if (heavy) ", t(2) noise" else ", N(0,1) noise"
  q <- paste0("quantile path", noise)
  h <- paste0("Huber path", noise)
  if (!mid) record(8, lab, q, "Huber path, same data", pair(t, "quantile", "huber"),
                   goal = "<= 3x", limit = 3)
  record(8, lab, h, "glmnet default path", pair(t, "huber", "glmnet"),
         goal = if (mid) "<= 3x" else "", limit = if (mid) 3 else NA)
  if (!mid) record(8, lab, q, "glmnet default path", pair(t, "quantile", "glmnet"))
  if ("conquer_huber" %in% names(fns)) {
    record(8, lab, h, "conquer uniform, h = gamma", pair(t, "huber", "conquer_huber"))
    record(8, lab, q, "conquer Gaussian kernel", pair(t, "quantile", "conquer_quantile"))
  }
  describe_fits(t, c("huber", "quantile", "glmnet"))
  lap(paste("case 8", lab, noise))
})

# ---- case 9: the R layer against the native calls it makes --------------
# The first run records the argument lists of every native call (through
# the package's adapter); the peer replays exactly those calls. The ratio
# is what the R layer adds: checks, column statistics, the design copy, the
# lambda bound's columns, the training loss and the check, and for
# cross-validation the fold bookkeeping. A third side, the floor, replays
# the same calls and adds only what no R layer can leave out within the
# routines' interface (floor_work()): the lower bound of the ratio.
run_case(9, local({
  overhead <- function(what, s, run, heavy, goal = TRUE, floor = goal) {
    d <- make_data(s[1], s[2], heavy = heavy, seed = 90)
    fns <- list(
      r = function(w) if (is.null(w$r)) {
        fit <- NULL
        calls <- capture_native(fit <- run(d))
        list(calls = calls, fit = if (inherits(fit, "corvane")) fit)
      } else run(d),
      native = function(w) { needs(w, "r"); replay_native(w$r$calls) })
    if (floor) fns$floor <- function(w) {
      needs(w, "r")
      replay_native(w$r$calls)
      floor_work(d, w$r$fit)
    }
    # more rounds than elsewhere: a 1.15x goal needs a tight ratio
    t <- interleave_capped(fns, if (quick) 3L else 7L, cap[["paths"]],
                           budget = if (quick) 20 else 120)
    calls <- length(attr(t, "value")$r$calls)
    record(9, size_lab(s), what, sprintf("its %d native call%s", calls, if (calls == 1) "" else "s"),
           pair(t, "r", "native"), goal = if (goal) "<= 1.15x" else "", limit = if (goal) 1.15 else NA)
    if (floor) record(9, size_lab(s), "  floor: the calls, design, x check, exact losses",
                      "the same native calls", pair(t, "floor", "native"))
  }
  for (s in sz$c9) for (loss in c("squared", "huber", "quantile")) {
    overhead(sprintf("corvane(), %s", loss), s, function(d) corvane(d$x, d$y, loss = loss),
             heavy = loss != "squared")
  }
  folds <- rep_len(1:10, sz$c9cv[1])
  overhead("cv.corvane(), Huber, 10 folds", sz$c9cv,
           function(d) cv.corvane(d$x, d$y, loss = "huber", foldid = folds), heavy = TRUE, goal = FALSE)
}))
if (want(9)) lap("case 9")

# ---- case 10: scaling over n and p ----------------------------------------
# Default paths of the three losses, interleaved at each size; the largest
# two sizes of each series get one round. Slopes are those of log(time) on
# log(size), over the series and between neighbours.
run_case(10, local({
  series <- list(n = lapply(sz$c10n, function(n) c(n, 50)),
                 p = lapply(sz$c10p, function(p) c(1000, p)))
  losses <- c("squared", "huber", "quantile")
  for (axis in names(series)) {
    ss <- series[[axis]]
    times <- matrix(NA_real_, length(ss), length(losses), dimnames = list(NULL, losses))
    for (k in seq_along(ss)) {
      s <- ss[[k]]
      d <- make_data(s[1], s[2], heavy = TRUE, seed = 100)
      fns <- lapply(setNames(losses, losses), function(loss)
        function(w) quiet_fit(corvane(d$x, d$y, loss = loss)))
      big <- k > length(ss) - 2
      t <- interleave_capped(fns, if (big) 1L else rounds, cap[["scaling"]],
                             budget = if (quick) 10 else 60)
      rm(d)
      for (loss in losses) {
        record_bound(10, size_lab(s), paste(loss, "path (defaults)"), single(t, loss))
        times[k, loss] <- median(t[, loss])
      }
    }
    size <- vapply(ss, function(s) if (axis == "n") s[1] else s[2], 0)
    cat(sprintf("         slopes of log(time) on log(%s), neighbour to neighbour and overall:\n", axis))
    for (loss in losses) {
      step <- diff(log(times[, loss])) / diff(log(size))
      total <- loglog_slope(size, times[, loss])
      cat(sprintf("         %-9s %s | overall %s\n", loss,
                  paste(sprintf("%g-%g: %s", head(size, -1), size[-1],
                                formatC(step, digits = 2, format = "f")), collapse = "  "),
                  formatC(total, digits = 2, format = "f")))
      record_bound(10, sprintf("%s %g-%g", axis, min(size), max(size)),
                   paste(loss, "log-log slope"), matrix(total), unit = "slope")
    }
  }
}))
if (want(10)) lap("case 10")

# ---- case 11: Boston with medv in dollars and in thousands --------------
# The same fit in other units of y should cost the same; the sweep counts
# beside the times show whether the work is the same. The times are those
# of ten fits.
run_case(11, local({
  x <- as.matrix(MASS::Boston[, -14])
  y <- MASS::Boston$medv
  for (loss in c("huber", "quantile", "squared")) {
    # ten fits per run, so that one run is well above the timer's noise
    ten <- function(yy) {
      for (k in 1:10) f <- quiet_fit(corvane(x, yy, loss = loss))
      f
    }
    fns <- list(dollars = function(w) ten(1000 * y), thousands = function(w) ten(y))
    # many short rounds: the ratio of two fast runs is at the mercy of the load
    t <- interleave_capped(fns, if (quick) 5L else 11L, cap[["repro"]], budget = 90)
    record(11, size_lab(dim(x)), paste(loss, "path x 10, medv in dollars"), "the same in thousands",
           t, goal = "ratio 0.8-1.25", limit = c(0.8, 1.25))
    describe_fits(t, names(fns))
  }
}))
if (want(11)) lap("case 11")

# ---- case 12: time bounds of the diverging-path reproducers and a fuzz --
# Each must end (with a result or a clear error) within its bound; errors
# count as ended. A run past its cap is killed.
run_case(12, local({
  ended <- function(expr) tryCatch({ suppressWarnings(expr); "result" },
                                   error = function(e) paste("error:", conditionMessage(e)))
  repro <- list(
    "Cauchy design, corvane(x, y)" = function(w) ended({
      set.seed(1); x <- matrix(rcauchy(6000), 200); b <- rnorm(30) * (runif(30) < .5)
      y <- drop(x %*% b) + rcauchy(200)
      corvane(x, y)
    }),
    "10 x 10000, cv.corvane(nfolds = 3)" = function(w) ended({
      set.seed(2); x <- matrix(rnorm(10 * 10000), 10); y <- rnorm(10)
      cv.corvane(x, y, nfolds = 3)
    }),
    "diverging fold, cv.corvane()" = function(w) ended({
      set.seed(24); x <- matrix(rnorm(200), 40); x[, 1] <- x[, 1] * 1e-3
      x[sample.int(40, 1), 1] <- 50
      y <- drop(x[, 2:3] %*% c(1, -1)) + rt(40, 2)
      cv.corvane(x, y, preprocess = "none", nlambda = 20, foldid = rep(1:5, length.out = 40))
    }))
  sizes <- setNames(c("200x30", "10x10000", "40x5"), names(repro))
  bound <- 5
  for (what in names(repro)) {
    t <- interleave_capped(repro[what], if (quick) 1L else 3L, cap[["repro"]], budget = 30)
    record_bound(12, sizes[[what]], what, t, bound)
    v <- attr(t, "value")[[what]]
    if (!is.null(v) && v != "result") cat("         ended with", substr(v, 1, 120), "\n")
  }
  # the fuzz: every fit in its own capped run, until the budget is spent
  ncase <- if (quick) 40L else 150L
  budget <- if (quick) 60 else 120
  fit_t <- rep(NA_real_, ncase)
  over <- integer()
  t0 <- now()
  i <- 1L
  while (i <= ncase && now() - t0 < budget) {
    run <- in_fork(function(mark) {
      for (j in i:ncase) {
        a <- fuzz_case(j)
        mark("start", j, as.numeric(Sys.time()))
        s0 <- now()
        ended(do.call(corvane, a))
        mark("end", j, now() - s0)
        if (now() - t0 > budget) break
      }
    }, cap = 2 * bound)
    done <- do.call(rbind, lapply(strsplit(grep("^end", run$log, value = TRUE), "\t"),
                                  function(l) as.numeric(l[2:3])))
    if (length(done)) fit_t[done[, 1]] <- done[, 2]
    last <- if (length(done)) max(done[, 1]) else i - 1L
    if (!is.na(run$over)) over <- c(over, as.integer(run$over))
    # on past the last case that ended or was killed (or that failed to start)
    i <- max(i, last + 1L, as.integer(run$over) + 1L, na.rm = TRUE)
  }
  nrun <- sum(!is.na(fit_t)) + length(over)
  slow <- if (length(over)) NA else max(fit_t, na.rm = TRUE)
  tt <- structure(matrix(slow), over = if (length(over)) sprintf("over cap (> %g s) at fuzz case %s",
                                                               2 * bound, paste(over, collapse = ", ")) else "")
  record_bound(12, sprintf("%d cases", nrun), "slowest fit of the interface fuzz", tt, bound)
  cat(sprintf("         fuzz: %d of %d cases in %.0f s; median fit %.3g s, slowest case %s\n",
              nrun, ncase, now() - t0, median(fit_t, na.rm = TRUE),
              if (all(is.na(fit_t))) "none" else which.max(fit_t)))
}))
if (want(12)) lap("case 12")

# ---- case 13: corvane() and cv.corvane() against the peers, as users call them --
# Each side at its own defaults, and at matched accuracy: the squared lasso
# against glmnet's naive mode on corvane()'s lambdas at the loosest thresh
# whose objective gaps are no larger than corvane()'s (the gaps are those of
# cases 1-3, against the best of tight solves and the fits timed); the
# Huber path against one-thread conquer.reg on corvane()'s lambdas with the
# uniform kernel at h = gamma, the same loss (case 4's mapping), at
# conquer's default tolerance; and cross-validations at their defaults.
run_case(13, local({
  at <- function(L) unique(pmax(1L, round(L * c(0.1, 0.5, 1))))
  for (s in sz$c13sq) {
    d <- make_data(s[1], s[2], seed = 130)
    lab <- size_lab(s)
    mode <- if (s[2] < 500) "covariance" else "naive"
    fns <- list(corvane = function(w) quiet_fit(corvane(d$x, d$y, loss = "squared")),
                glmnet = function(w) {
                  g <- glmnet_default(d$x, d$y)
                  list(nlam = length(g$lambda), sweeps = g$npasses, warnings = character())
                })
    t <- interleave_capped(fns, rounds, cap[["paths"]], budget = if (quick) 20 else 60)
    record(13, lab, "squared lasso, corvane() defaults", sprintf("glmnet() defaults (%s)", mode), t)
    describe_fits(t, c("corvane", "glmnet"))
    fit <- corvane(d$x, d$y, loss = "squared")
    lam <- fit$lambda
    idx13 <- at(length(lam))
    glmnet.control(fdev = 0)
    gl <- function(thresh) glmnet(d$x, d$y, lambda = lam, type.gaussian = "naive", thresh = thresh)
    tight <- list(glmnet_coef(gl(1e-14)),
                  as.matrix(coef(corvane(d$x, d$y, loss = "squared", lambda = lam, eps = 1e-14))))
    gap_c <- gaps("squared", list(as.matrix(fit$beta)), c(tight, list(as.matrix(fit$beta))), idx13,
                  d$x, d$y, lam)[[1]]
    chosen <- NA
    for (th in 10^-(7:12)) {
      g <- gl(th)
      gap_g <- gaps("squared", list(glmnet_coef(g)), c(tight, list(as.matrix(fit$beta))), idx13,
                    d$x, d$y, lam)[[1]]
      chosen <- th
      if (max(gap_g) <= max(gap_c)) break
    }
    # the floor: the routine on the lambdas the fit keeps and glmnet fits,
    # which the default path reaches with the same steps, and no R layer
    kept <- capture_native(corvane(d$x, d$y, loss = "squared", lambda = lam))
    fns <- list(corvane = function(w) quiet_fit(corvane(d$x, d$y, loss = "squared")),
                glmnet = function(w) { gl(chosen); NULL },
                engine = function(w) replay_native(kept))
    t <- interleave_capped(fns, rounds, cap[["paths"]], budget = if (quick) 20 else 60)
    glmnet.control(factory = TRUE)
    peer <- sprintf("glmnet naive, its lambdas, thresh %g", chosen)
    record(13, lab, "squared lasso, corvane() defaults", peer, pair(t, "corvane", "glmnet"),
           gap_c, gap_g, goal = "<= 1.3x at matched accuracy", limit = 1.3)
    record(13, lab, "  floor: the routine on those lambdas alone", peer, pair(t, "engine", "glmnet"))
  }
  for (s in sz$c13hub) {
    d <- make_data(s[1], s[2], heavy = TRUE, seed = 131)
    lab <- size_lab(s)
    n <- s[1]
    # the floor: the native calls of the default fit, pilot included, alone
    own <- capture_native(corvane(d$x, d$y))
    fns <- list(
      corvane = function(w) quiet_fit(corvane(d$x, d$y)),
      native = function(w) replay_native(own),
      conquer = function(w) {
        needs(w, "corvane")
        conquer_path(d$x, d$y, conquer_map(w$corvane$lambda, 1, n), h = w$corvane$gamma)
      },
      conquer_defaults = function(w) {
        needs(w, "corvane")
        conquer_path(d$x, d$y, conquer_map(w$corvane$lambda, 1, n), h = 0, kernel = "Gaussian")
        NULL
      })
    t <- interleave_capped(fns, rounds, cap[["paths"]], budget = if (quick) 30 else 120)
    v <- attr(t, "value")
    g <- if (!is.null(v$corvane) && !is.null(v$conquer)) {
      fit <- corvane(d$x, d$y, lambda = v$corvane$lambda, gamma = v$corvane$gamma, eps = 1e-13)
      gaps("huber", list(as.matrix(coef(corvane(d$x, d$y))), v$conquer),
           list(as.matrix(coef(fit)), v$conquer), at(length(v$corvane$lambda)), d$x, d$y,
           v$corvane$lambda, 1, gamma = v$corvane$gamma)
    } else list(NA, NA)
    record(13, lab, "Huber path, corvane() defaults", "conquer.reg uniform, h = gamma, 1 thread",
           pair(t, "corvane", "conquer"), g[[1]], g[[2]], goal = ">= 8x faster", limit = 8,
           higher_better = TRUE)
    record(13, lab, "  floor: its native calls alone", "conquer.reg uniform, h = gamma, 1 thread",
           pair(t, "native", "conquer"), higher_better = TRUE)
    record(13, lab, "Huber path, corvane() defaults", "conquer.reg defaults (Gaussian), 1 thread",
           pair(t, "corvane", "conquer_defaults"))
    describe_fits(t, "corvane")
  }
  s <- sz$c13cv
  d <- make_data(s[1], s[2], heavy = TRUE, seed = 132)
  lab <- size_lab(s)
  fns <- list(cv_huber = function(w) { cv.corvane(d$x, d$y); NULL },
              conquer_cv = function(w) { conquer.cv.reg(d$x, d$y); NULL },
              cv_squared = function(w) { cv.corvane(d$x, d$y, loss = "squared"); NULL },
              cv_glmnet = function(w) { glmnet.control(factory = TRUE); cv.glmnet(d$x, d$y); NULL })
  t <- interleave_capped(fns, rounds, cap[["paths"]], budget = if (quick) 30 else 120)
  record(13, lab, "cv.corvane() defaults (Huber, 10 folds)", "conquer.cv.reg defaults (5 folds), 1 thread",
         pair(t, "cv_huber", "conquer_cv"))
  record(13, lab, "cv.corvane(loss = \"squared\") defaults", "cv.glmnet() defaults",
         pair(t, "cv_squared", "cv_glmnet"))
}))
if (want(13)) lap("case 13")

# One stream of a parallel run (--part K) writes its rows only; --merge
# gathers the parts of a stamp into the run's CSV, goal list and picture.
tag <- if (quick) "-quick" else ""
if ("--merge" %in% args) {
  parts <- Sys.glob(file.path(out_dir, sprintf("bench-%s%s-part*.csv", stamp, tag)))
  res <- do.call(rbind, lapply(parts, read.csv, stringsAsFactors = FALSE))
  # text columns come back NA where empty (all-NA ones as logical)
  chr <- vapply(res, function(v) is.character(v) || all(is.na(v)), NA)
  res[chr] <- lapply(res[chr], function(v) replace(as.character(v), is.na(v), ""))
  res <- res[order(res$case, seq_len(nrow(res))), ]
  unlink(parts)
} else {
  res <- do.call(rbind, rows)
}
csv <- file.path(out_dir, sprintf("bench-%s%s%s.csv", stamp, tag,
                                  if (part == "") "" else paste0("-part", part)))
write.csv(res, csv, row.names = FALSE)
if (part != "") {
  cat("\nwrote", csv, "\n")
  quit(save = "no")
}
cat("\nGoals against measurements\n")
g <- res[res$status != "", ]
cat(sprintf("  %-8s case %-3s %-11s %s%s: %s (goal %s)%s\n", g$status, g$case, g$size, g$corvane,
            ifelse(grepl("^bound", g$peer), "", paste(" /", g$peer)), g$measured, g$goal,
            ifelse(g$note == "", "", paste0("  [", g$note, "]"))), sep = "")
png_file <- sub("\\.csv$", ".png", csv)
res <- res[is.finite(res$ratio_median) & res$unit != "slope", ]
png(png_file, width = 1100, height = 150 + 16 * nrow(res))
par(mar = c(5, 30, 3, 2))
lab <- sprintf("%s %s: %s / %s", res$case, res$size, res$corvane, res$peer)
barplot(rev(res$ratio_median), names.arg = rev(lab), horiz = TRUE, las = 1,
        log = "x", cex.names = 0.7,
        xlab = "Corvane / peer (median of rounds; memory: peak / bytes of x; bounds: time / bound)",
        main = sprintf("Corvane benchmark ratios%s (%s)", if (quick) ", quick" else "", cpu),
        col = ifelse(rev(res$goal_met) %in% FALSE, "tomato", "grey70"))
abline(v = 1, lty = 2)
invisible(dev.off())
cat("\nwrote", csv, "and", png_file, "\n")
