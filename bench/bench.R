# Corvane side by side with its peers. Run through bench/run.sh:
#   Rscript bench/bench.R [--quick] [--out DIR]
# Every case runs in this one process, interleaved with its peer over
# several rounds; the ratios are taken round by round.

args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
out_dir <- if ("--out" %in% args) args[which(args == "--out") + 1] else "bench/results"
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
glmnet.control(fdev = 0)  # keep all 100 lambdas

rounds <- if (quick) 2L else 5L
sz <- if (quick) {
  list(c1 = c(1000, 200), c2 = c(200, 2000), c3 = c(20000, 50),
       c4a = c(1000, 100), c4b = c(1500, 300), c5 = c(500, 50),
       c6 = c(1000, 200), c7 = c(20000, 200))
} else {
  list(c1 = c(5000, 1000), c2 = c(1000, 10000), c3 = c(100000, 50),
       c4a = c(1000, 100), c4b = c(5000, 1000), c5 = c(1000, 100),
       c6 = c(5000, 1000), c7 = c(100000, 200))
}
idx <- c(10, 50, 100)  # lambdas where accuracy is compared
nlam <- 100

goals <- c(
  squared = "Corvane/glmnet <= 1.0 against glmnet's naive mode (cases 1-3); as close as possible to its default mode",
  huber = "Huber: at least 20x faster than conquer at matched accuracy (case 4)",
  quantile = "quantile: at least 10x faster than conquer (case 5)",
  micro = "each coordinate computation within 1.3x the strict dot-product floor per row, applied steps included (native micro-benchmark)",
  cv = "10-fold CV on 4 workers at least 3x faster than serial, identical results (case 6)",
  memory = "peak memory of a fit at most 4x the bytes of x (case 7)")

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
cat("Goals:\n", paste0("  - ", goals, "\n"), sep = "")
cat("Rounds per case:", rounds, "(3 for the largest Huber size and for CV); nlam = 100; gaps are (F - F_tight)/F_tight at lambdas",
    paste(idx, collapse = ", "), "\n\n")

rows <- list()
fmt_gap <- function(g) paste(formatC(g, format = "e", digits = 1), collapse = ";")
record <- function(case, size, what, peer, t, gap_c = NA, gap_p = NA, goal = "",
                   limit = NA, higher_better = FALSE, unit = "s") {
  r <- t[, 1] / t[, 2]
  row <- data.frame(
    case = case, size = size, corvane = what, peer = peer, rounds = nrow(t),
    unit = unit,
    corvane_median = median(t[, 1]), corvane_min = min(t[, 1]), corvane_max = max(t[, 1]),
    peer_median = median(t[, 2]), peer_min = min(t[, 2]), peer_max = max(t[, 2]),
    ratio_median = median(r), ratio_min = min(r), ratio_max = max(r),
    corvane_gap = if (all(is.na(gap_c))) NA else fmt_gap(gap_c),
    peer_gap = if (all(is.na(gap_p))) NA else fmt_gap(gap_p),
    goal = goal,
    goal_met = if (is.na(limit)) NA else
      if (higher_better) median(1 / r) >= limit else median(r) <= limit,
    cpu = cpu, versions = versions, stringsAsFactors = FALSE)
  rows[[length(rows) + 1]] <<- row
  cat(sprintf("case %s %-12s %-28s vs %-34s %s %9.4g [%.4g-%.4g] | peer %9.4g [%.4g-%.4g] | ratio %.3g [%.3g-%.3g]%s\n",
              case, size, what, peer, unit, row$corvane_median, row$corvane_min,
              row$corvane_max, row$peer_median, row$peer_min, row$peer_max,
              row$ratio_median, row$ratio_min, row$ratio_max,
              if (is.na(row$goal_met)) "" else if (row$goal_met) "  goal met" else "  GOAL MISSED"))
  if (!all(is.na(gap_c)))
    cat(sprintf("         gaps: Corvane %s | peer %s\n", row$corvane_gap, row$peer_gap))
  flush.console()
}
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
squared_case(1, sz$c1, 0.001); lap("case 1")
squared_case(2, sz$c2, 0.05); lap("case 2")
squared_case(3, sz$c3, 0.001); lap("case 3")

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
for (s in list(sz$c4a, sz$c4b)) {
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
                    if (big) min(rounds, 3L) else rounds)
    mine <- list(fit$beta, attr(t, "value")$conquer)
    # A tight conquer solve of the big size takes minutes: there the tight
    # side is Corvane alone (and the best of the timed solutions).
    ref <- c(list(cv(1e-13)$beta), if (!big) list(cq(1e-6)), mine)
    g <- gaps("huber", mine, ref, idx, d$x, d$y, fit$lambda, alpha, gamma = h)
    record(4, size_lab(s), sprintf("Huber alpha %g, gamma %.3g", alpha, h),
           "conquer uniform kernel", t, g[[1]], g[[2]], ">= 20x faster", 20,
           higher_better = TRUE)
  }
  lap(paste("case 4", size_lab(s)))
}

# ---- case 5: quantile against conquer and quantreg ----------------------
# Both share Corvane's scale here: (1/n) sum check loss + lambda |th|, so
# conquer gets lambda * cs. rq's lasso sums the loss and, at tau = 0.5,
# charges half its lambda per unit of |b|, so it gets 2 n lambda.
local({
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
})
lap("case 5")

# ---- case 6: 10-fold cross-validation, serial against 4 workers ---------
# Through cv.corvane when the package has it (the full fit beside the folds,
# serially or on 4 workers), else through an own fold loop over .C.
local({
  s <- sz$c6
  d <- make_data(s[1], s[2], heavy = TRUE, seed = 60)
  gamma <- 1.345
  folds <- rep_len(1:10, s[1])[sample.int(s[1])]
  cl <- makeCluster(4)
  on.exit(stopCluster(cl))
  has_cv <- exists("cv.corvane", envir = asNamespace("Corvane"), inherits = FALSE)
  if (has_cv) {
    cat("case 6 runs Corvane::cv.corvane\n")
    cvc <- get("cv.corvane", asNamespace("Corvane"))
    run <- function(cluster) {
      f <- cvc(d$x, d$y, loss = "huber", gamma = gamma, nlambda = nlam,
               lambda.min.ratio = 0.01, eps = 1e-7, foldid = folds, cluster = cluster)
      list(cvm = f$cvm, beta = f$corvane.fit$beta, lambda = f$lambda)
    }
    serial <- function() run(NULL)
    # a core count: on Unix cv.corvane forks its workers, which share the data
    par4 <- function() run(4L)
    what <- "cv.corvane, Huber, cluster = 4"
  } else {
    cat("case 6 runs its own fold loop through .C (no cv.corvane)\n")
    lam <- corvane_enet("huber", d$x1, d$y, param = gamma, lambda_min = 0.01)$lambda
    fold <- function(k) {
      tr <- folds != k
      b <- corvane_enet("huber", d$x1[tr, , drop = FALSE], d$y[tr], param = gamma,
                        lambda = lam)$beta
      r <- d$y[!tr] - d$x1[!tr, , drop = FALSE] %*% b
      colMeans(huber_loss(r, gamma))
    }
    clusterCall(cl, function(f) { source(f); library(Corvane); NULL },
                file.path(here, "common.R"))
    clusterExport(cl, c("d", "gamma", "lam", "folds"), envir = environment())
    environment(fold) <- .GlobalEnv  # ship the function, not this frame
    assign("d", d, .GlobalEnv); assign("gamma", gamma, .GlobalEnv)
    assign("lam", lam, .GlobalEnv); assign("folds", folds, .GlobalEnv)
    serial <- function() lapply(1:10, fold)
    par4 <- function() parLapply(cl, 1:10, fold)
    what <- "own .C fold loop, Huber, 4 workers"
  }
  t <- interleave(list(parallel = par4, serial = serial), if (quick) 2L else 3L)
  same <- identical(attr(t, "value")$parallel, attr(t, "value")$serial)
  record(6, size_lab(s), what, "the same, serial", t,
         goal = sprintf(">= 3x faster, identical results: %s", same),
         limit = 3, higher_better = TRUE)
  if (!same) cat("         CV RESULTS DIFFER between serial and parallel\n")
})
lap("case 6")

# ---- case 7: peak memory of one fit, in a fresh process -----------------
local({
  s <- sz$c7
  via <- c(".C", if (exists("corvane", envir = asNamespace("Corvane"), inherits = FALSE)) "R")
  for (v in via) for (loss in c("squared", "huber")) {
    res <- system2(file.path(R.home("bin"), "Rscript"),
                   c(file.path(here, "memory.R"), s[1], s[2], loss, v), stdout = TRUE)
    b <- as.numeric(strsplit(trimws(tail(res, 1)), " ")[[1]])
    t <- matrix(b[1:2], 1, 2)
    record(7, size_lab(s), sprintf("peak bytes, %s fit via %s", loss,
                                   if (v == "R") "corvane()" else ".C"),
           "bytes of x", t, goal = "<= 4x bytes of x", limit = 4, unit = "B")
  }
})

res <- do.call(rbind, rows)
stamp <- format(Sys.time(), "%Y%m%d-%H%M")
csv <- file.path(out_dir, sprintf("bench-%s%s.csv", stamp, if (quick) "-quick" else ""))
write.csv(res, csv, row.names = FALSE)
png_file <- sub("\\.csv$", ".png", csv)
png(png_file, width = 1000, height = 600)
par(mar = c(5, 22, 3, 2))
lab <- sprintf("%s %s: %s / %s", res$case, res$size, res$corvane, res$peer)
barplot(rev(res$ratio_median), names.arg = rev(lab), horiz = TRUE, las = 1,
        log = "x", cex.names = 0.7, xlab = "Corvane / peer (median of rounds; memory: peak / bytes of x)",
        main = sprintf("Corvane benchmark ratios%s (%s)", if (quick) ", quick" else "", cpu),
        col = ifelse(rev(res$goal_met) %in% FALSE, "tomato", "grey70"))
abline(v = 1, lty = 2)
invisible(dev.off())
cat("\nwrote", csv, "and", png_file, "\n")
