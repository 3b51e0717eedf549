# Quantile paths where they are hard: near the unpenalized end, at p >= n
# and at extreme tau, as corvane() and cv.corvane() are called at their
# defaults, each row with its goal.
#   A  10-fold cv.corvane(loss = "quantile") against conquer.cv.reg (10
#      folds of its own: it takes no fold labels), tau 0.5 and 0.9, at
#      200 x 50 and 1000 x 100 (AR(0.5) design, 5 true nonzeros, normal
#      noise); goal: at most 1.5 times conquer's time
#   B  the default quantile path at 1000 x 500 against the Huber path on
#      the same data; goal: at most 3 times
#   C  p >= n (30 coefficients equal to 1, t(3) noise): cv.corvane of the
#      quantile loss against that of the Huber loss on the same folds;
#      goals: coefficient error within 1.5 times, time within 3 times
#   D  the slow reproducers, each run once; goal: under 5 s
#   E  check loss against quantreg::rq at lambda = 1e-8 and at the default
#      path's last lambda, on seven classic data sets at tau 0.1, 0.5, 0.9;
#      goal: within 1%
# conquer runs with one thread.
# Usage: R_LIBS=<library with Corvane> Rscript bench/quantile-hard.R [A B C D E]
if (Sys.getenv("OMP_NUM_THREADS") != "1") {
  # OpenMP takes its thread count from the environment when the process
  # starts, not when conquer loads: run again with one thread
  Sys.setenv(OMP_NUM_THREADS = "1")
  self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  quit(status = system2(file.path(R.home("bin"), "Rscript"), c(shQuote(self), commandArgs(TRUE))))
}
suppressPackageStartupMessages({
  library(Corvane)
  library(quantreg)
  library(conquer)
})
here <- function() {
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(normalizePath(f)) else "bench"
}
source(file.path(here(), "common.R"))
# the classic data sets, as the convergence stage has them
source(file.path(here(), "..", "tests", "convergence", "helper-classic.R"))
parts <- commandArgs(trailingOnly = TRUE)
if (!length(parts)) parts <- c("A", "B", "C", "D", "E")

cat(sprintf("Corvane %s at %s, R %s, %s\n\n", packageVersion("Corvane"),
            tryCatch(system("git rev-parse --short HEAD", intern = TRUE, ignore.stderr = TRUE),
                     error = function(e) "?"),
            getRversion(), format(Sys.time(), "%Y-%m-%d %H:%M %Z")))

check_loss <- function(r, tau) mean(r * (tau - (r < 0)))
verdict <- function(ok) if (isTRUE(ok)) "met" else "MISSED"
quietly <- function(expr) suppressWarnings(expr)

ar_data <- function(n, p, k, noise, seed) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p)
  for (j in seq_len(p)[-1]) x[, j] <- 0.5 * x[, j - 1] + sqrt(0.75) * x[, j]
  b <- c(rep(1, k), rep(0, p - k))
  list(x = x, y = drop(x %*% b) + noise(n), beta = b)
}

if ("A" %in% parts) {
  cat("A. 10-fold cross-validation against conquer.cv.reg\n")
  for (size in list(c(200, 50), c(1000, 100))) for (tau in c(0.5, 0.9)) {
    d <- ar_data(size[1], size[2], 5, rnorm, seed = 1)
    foldid <- rep_len(1:10, size[1])
    t <- interleave(list(
      corvane = function() quietly(cv.corvane(d$x, d$y, loss = "quantile", tau = tau, foldid = foldid)),
      conquer = function() conquer.cv.reg(d$x, d$y, tau = tau, kfolds = 10)), rounds = 3)
    v <- attr(t, "value")
    # prediction error against the true tau-quantile
    truth <- drop(d$x %*% d$beta) + qnorm(tau)
    pe <- c(mean((drop(cbind(1, d$x) %*% coef(v$corvane, s = "lambda.min")) - truth)^2),
            mean((drop(cbind(1, d$x) %*% v$conquer$coeff.min) - truth)^2))
    ratio <- median(t[, "corvane"] / t[, "conquer"])
    cat(sprintf("  %4d x %3d tau %.1f: corvane %.2f s, conquer %.2f s, ratio %.2f (goal <= 1.5) %s; prediction error %.4f vs %.4f\n",
                size[1], size[2], tau, median(t[, "corvane"]), median(t[, "conquer"]), ratio,
                verdict(ratio <= 1.5), pe[1], pe[2]))
  }
  cat("\n")
}

if ("B" %in% parts) {
  cat("B. the default quantile path against the Huber path, 1000 x 500\n")
  for (heavy in c(FALSE, TRUE)) {
    d <- make_data(1000, 500, heavy = heavy)
    t <- interleave(list(quantile = function() corvane(d$x, d$y, loss = "quantile"),
                         huber = function() corvane(d$x, d$y)), rounds = 3)
    v <- attr(t, "value")
    ratio <- median(t[, "quantile"] / t[, "huber"])
    cat(sprintf("  %s noise: quantile %.2f s (%d lambdas, %d sweeps, band %.3g), huber %.2f s (%d lambdas), ratio %.2f (goal <= 3) %s\n",
                if (heavy) "t(2) + 5% outlier" else "normal", median(t[, "quantile"]),
                length(v$quantile$lambda), sum(v$quantile$iter), v$quantile$band,
                median(t[, "huber"]), length(v$huber$lambda), ratio, verdict(ratio <= 3)))
  }
  cat("\n")
}

if ("C" %in% parts) {
  cat("C. p >= n, 30 true coefficients of 1, t(3) noise: quantile against Huber cross-validation\n")
  for (size in list(c(200, 300), c(300, 1000))) {
    d <- ar_data(size[1], size[2], 30, function(n) rt(n, 3), seed = 7)
    foldid <- rep_len(1:10, size[1])
    t <- interleave(list(
      quantile = function() quietly(cv.corvane(d$x, d$y, loss = "quantile", foldid = foldid)),
      huber = function() quietly(cv.corvane(d$x, d$y, foldid = foldid))), rounds = 3)
    v <- attr(t, "value")
    err <- vapply(v, function(cv) sqrt(sum((coef(cv, s = "lambda.min")[-1] - d$beta)^2)), 0)
    tr <- median(t[, "quantile"] / t[, "huber"])
    er <- err[["quantile"]] / err[["huber"]]
    cat(sprintf("  %d x %d: time %.2f s vs %.2f s, ratio %.2f (goal <= 3) %s; coefficient error %.3f vs %.3f, ratio %.2f (goal <= 1.5) %s; lambda.min at df %d\n",
                size[1], size[2], median(t[, "quantile"]), median(t[, "huber"]), tr, verdict(tr <= 3),
                err[["quantile"]], err[["huber"]], er, verdict(er <= 1.5),
                v$quantile$nzero[v$quantile$index[["min"]]]))
  }
  cat("\n")
}

if ("D" %in% parts) {
  cat("D. the slow reproducers, one run each (goal: under 5 s)\n")
  data("uis", package = "quantreg", envir = environment())
  u <- na.omit(uis)
  ux <- model.matrix(~ AGE + BECK + HC + IV + NDT + RACE + TREAT + SITE, u)[, -1]
  uy <- log(u$TIME)
  lx <- as.matrix(longley[, -7])
  ly <- longley$Employed
  p_n <- ar_data(200, 300, 30, function(n) rt(n, 3), seed = 7)
  heavy_tail <- function(seed) {
    set.seed(seed)
    x <- matrix(rt(100, 2), 100, 1)
    list(x = x, y = 100 + 20 * x[, 1] + 50 * rt(100, 2))
  }
  small <- function(n, p, seed) {
    set.seed(seed)
    x <- matrix(rnorm(n * p), n, p)
    list(x = x, y = x[, 1] + rnorm(n))
  }
  cases <- list(
    list("cv, 200 x 50, tau 0.5", function() {
      d <- ar_data(200, 50, 5, rnorm, seed = 1)
      cv.corvane(d$x, d$y, loss = "quantile", foldid = rep_len(1:10, 200))
    }),
    list("path, 1000 x 500", function() {
      d <- make_data(1000, 500)
      corvane(d$x, d$y, loss = "quantile")
    }),
    list("path, 200 x 300, dfmax = p", function() corvane(p_n$x, p_n$y, loss = "quantile", dfmax = 300)),
    list("cv, 200 x 300, dfmax = p", function() {
      cv.corvane(p_n$x, p_n$y, loss = "quantile", dfmax = 300, foldid = rep_len(1:10, 200))
    }),
    list("uis, tau 0.5, lambda 1e-8", function() corvane(ux, uy, loss = "quantile", lambda = 1e-8)),
    list("longley, tau 0.1, default path", function() corvane(lx, ly, loss = "quantile", tau = 0.1)),
    list("longley, tau 0.5, default path", function() corvane(lx, ly, loss = "quantile", tau = 0.5)),
    list("longley, tau 0.9, default path", function() corvane(lx, ly, loss = "quantile", tau = 0.9)),
    list("ridge, tau 0.999, 100 x 400, t(2) design", function() {
      set.seed(1)
      x <- matrix(rt(100 * 400, 2), 100, 400)
      corvane(x, drop(x[, 1:5] %*% rep(1, 5)) + rt(100, 2), loss = "quantile", tau = 0.999, alpha = 0)
    }),
    list("cv, tau 0.001, 20 x 6", function() {
      d <- small(20, 6, 2)
      cv.corvane(d$x, d$y, loss = "quantile", tau = 0.001, foldid = rep_len(1:10, 20))
    }),
    list("cv, tau 0.99, 12 x 10", function() {
      d <- small(12, 10, 3)
      cv.corvane(d$x, d$y, loss = "quantile", tau = 0.99, foldid = rep_len(1:10, 12))
    }),
    list("cv, tau 0.9, dfmax 71, 8 x 100, 4 folds", function() {
      d <- small(8, 100, 4)
      cv.corvane(d$x, d$y, loss = "quantile", tau = 0.9, dfmax = 71, foldid = rep_len(1:4, 8))
    }),
    list("tau 0.99, alpha 1e-8, 9 x 400", function() {
      d <- small(9, 400, 5)
      corvane(d$x, d$y, loss = "quantile", tau = 0.99, alpha = 1e-8)
    }),
    list("tau 0.999, 100 x 1, heavy-tailed y (seed 14)", function() {
      d <- heavy_tail(14)
      corvane(d$x, d$y, loss = "quantile", tau = 0.999)
    }),
    list("tau 0.999, 100 x 1, heavy-tailed y (seed 23)", function() {
      d <- heavy_tail(23)
      corvane(d$x, d$y, loss = "quantile", tau = 0.999)
    }))
  for (cs in cases) {
    run <- in_fork(function(mark) {
      mark("start", "corvane", as.numeric(Sys.time()))
      warned <- character()
      t0 <- now()
      v <- withCallingHandlers(cs[[2]](), warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
      t <- now() - t0
      fit <- if (inherits(v, "cv.corvane")) v$corvane.fit else v
      list(t = t, warned = warned, sweeps = max(fit$iter), lambdas = length(fit$lambda))
    }, cap = 60)
    if (!is.na(run$over)) {
      cat(sprintf("  %-48s over the 60 s cap  MISSED\n", cs[[1]]))
      next
    }
    r <- run$value
    cat(sprintf("  %-48s %6.2f s  %s  (%d lambdas, at most %d sweeps at one)%s\n", cs[[1]], r$t,
                verdict(r$t < 5), r$lambdas, r$sweeps,
                if (length(r$warned)) paste0("\n      warning: ", substr(r$warned, 1, 150), collapse = "") else ""))
  }
  cat("\n")
}

if ("E" %in% parts) {
  cat("E. check loss above quantreg::rq's, at lambda = 1e-8 and at the default path's last lambda (goal: within 1%)\n")
  sets <- classic_sets()
  worst <- c(0, 0)
  for (nm in names(sets)) for (tau in c(0.1, 0.5, 0.9)) {
    x <- sets[[nm]][[1]]
    y <- sets[[nm]][[2]]
    exact <- check_loss(resid(rq(y ~ x, tau = tau)), tau)
    excess <- function(fit) {
      b <- fit$beta[, length(fit$lambda)]
      100 * (check_loss(y - drop(cbind(1, x) %*% b), tau) / exact - 1)
    }
    t0 <- now()
    at0 <- quietly(corvane(x, y, loss = "quantile", tau = tau, lambda = 1e-8))
    t1 <- now() - t0
    t0 <- now()
    def <- quietly(corvane(x, y, loss = "quantile", tau = tau))
    t2 <- now() - t0
    e <- c(excess(at0), excess(def))
    worst <- pmax(worst, e)
    cat(sprintf("  %-10s tau %.1f: %+7.3f%% (%.2f s)  end: %+7.3f%% (%.2f s, %d lambdas)  band %.3g = %.3f of rq's check loss\n",
                nm, tau, e[1], t1, e[2], t2, length(def$lambda), def$band, def$band / exact))
  }
  cat(sprintf("  worst: %.3f%% at 1e-8, %.3f%% at the end (goal <= 1%%) %s\n\n", worst[1], worst[2],
              verdict(all(worst <= 1))))
}
