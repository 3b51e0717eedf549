# Random calls of corvane() and cv.corvane() as a user could make them, on
# designs with heavy tails, ties and huge leverage, with random valid
# arguments. A call must end in a clean error (one that names an argument
# or states a limit) or in a path that is finite, no worse at its end than
# the best constant fit, and fitted within the time limit. A case that
# breaks this is written as a finding file (the case itself, exactly, by
# dput), which later runs replay as a regression.
#
#   Rscript tests/rfuzz/rfuzz.R SECONDS SEED FINDINGS_DIR [REPLAY_FILES...]

args <- commandArgs(trailingOnly = TRUE)
seconds <- as.numeric(args[1])
seed <- as.integer(args[2])
findings <- args[3]
replay <- args[-(1:3)]
suppressPackageStartupMessages(library(Corvane))
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
source(file.path(dirname(script), "..", "testthat", "helper-sound.R"))

# Seconds for one call. Most cases take milliseconds, but a path that
# spends the default max.iter budget at every lambda takes its time: a
# 3-fold ridge cross-validation at 30 x 40 with unpenalized columns, 30
# lambdas, about 10 s. A hang goes on past any limit.
time_limit <- 30

# --- cases -----------------------------------------------------------------

column <- function(n, kind) {
  switch(kind,
    gauss = rnorm(n),
    cauchy = rcauchy(n),
    t2 = rt(n, 2),
    ties = round(rnorm(n)),
    binary = rbinom(n, 1, runif(1, 0.05, 0.5)),
    tiny = rnorm(n) * 10^runif(1, -12, -4),
    huge = rnorm(n) * 10^runif(1, 4, 12),
    lever = { v <- rnorm(n); v[sample.int(n, 1)] <- 10^runif(1, 2, 6); v })
}

new_case <- function() {
  n <- sample(c(5:30, 40, 60, 100, 200), 1)
  p <- sample(c(1:10, 20, 40, 80), 1)
  kinds <- sample(c("gauss", "cauchy", "t2", "ties", "binary", "tiny", "huge", "lever"),
                  p, replace = TRUE, prob = c(4, 2, 2, 2, 1, 1, 1, 2))
  x <- vapply(kinds, column, double(n), n = n)
  x <- matrix(x, n, p)
  if (p > 1 && runif(1) < 0.15) x[, 2] <- x[, 1]          # a duplicated column
  if (runif(1) < 0.15) x[sample.int(n, 1), ] <- x[sample.int(n, 1), ] * 1e4  # a leverage row
  b <- rnorm(p) * (runif(p) < 0.4)
  noise <- switch(sample(c("gauss", "cauchy", "t2", "ties", "outliers"), 1),
                  gauss = rnorm(n), cauchy = rcauchy(n), t2 = rt(n, 2), ties = round(rnorm(n)),
                  outliers = rnorm(n) + (runif(n) < 0.1) * 50)
  # signal on the scale of the noise, whatever the units of the columns
  xs <- scale(x)
  xs[!is.finite(xs)] <- 0
  y <- drop(xs %*% b) + noise
  if (runif(1) < 0.1) y <- round(y)
  y <- y * 10^runif(1, -3, 3)
  loss <- sample(c("huber", "quantile", "squared"), 1)
  a <- list(loss = loss,
            alpha = sample(c(1, 1, 0.5, 0, runif(1)), 1),
            nlambda = sample(c(1, 2, 5, 10, 20, 30), 1),
            preprocess = sample(c("standardize", "standardize", "rescale", "none"), 1),
            screen = sample(c("adaptive", "strong", "none"), 1))
  if (loss == "quantile") a$tau <- sample(c(0.5, 0.1, 0.9, runif(1, 0.001, 0.999), 0.01, 0.99), 1)
  if (loss == "huber" && runif(1) < 0.3) a$gamma <- mad(y) * 10^runif(1, -3, 1) + 1e-8
  if (runif(1) < 0.2) a$lambda.min.ratio <- 10^runif(1, -5, -1)
  if (p > 1 && runif(1) < 0.2) a$penalty.factor <- sample(c(0, 0.5, 1, 2), p, replace = TRUE)
  if (runif(1) < 0.1) a$dfmax <- sample.int(p + 1, 1) - 1
  cv <- n >= 12 && runif(1) < 0.15
  list(x = x, y = y, args = a, cv = cv, foldid = if (cv) rep_len(1:3, n))
}

# --- the check ---------------------------------------------------------------

# Errors that name an argument or state a limit are the interface's own.
clean_error <- function(msg) {
  grepl("^'[^']+'|dfmax|no penalized column|cross-validation: no fold|worse than the constant fit|is all zero",
        msg)
}

# "" when the case passes, else what is wrong; `stats` counts warnings. A
# finding that was refused as worse than the constant fit must now fit: the
# refusal is clean, but a sound routine does not need it there.
check_case <- function(cs, stats = new.env()) {
  warned <- character()
  run <- function() {
    if (cs$cv) do.call(cv.corvane, c(list(cs$x, cs$y, foldid = cs$foldid), cs$args))
    else do.call(corvane, c(list(cs$x, cs$y), cs$args))
  }
  t0 <- proc.time()[["elapsed"]]
  setTimeLimit(elapsed = time_limit, transient = TRUE)
  res <- tryCatch(withCallingHandlers(run(), warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  }), error = function(e) e, interrupt = function(e) e)
  setTimeLimit()
  took <- proc.time()[["elapsed"]] - t0
  for (w in c("max.iter", "worse than the constant", "left out of the average")) {
    if (any(grepl(w, warned))) assign(w, get0(w, stats, inherits = FALSE, ifnotfound = 0) + 1, stats)
  }
  if (took > time_limit) return(sprintf("took %.1f s, over the limit of %d s", took, time_limit))
  if (inherits(res, "interrupt")) return("interrupted (time limit)")
  if (inherits(res, "error")) {
    msg <- conditionMessage(res)
    if (grepl("time limit", msg)) return(sprintf("over the time limit of %d s", time_limit))
    if (isTRUE(grepl("^worse", cs$finding)) && grepl("worse than the constant fit", msg))
      return(paste("refused again:", msg))
    return(if (clean_error(msg)) "" else paste("unclean error:", msg))
  }
  fit <- if (cs$cv) res$corvane.fit else res
  if (!all(is.finite(fit$beta))) return("coefficients not finite")
  if (cs$cv && !all(is.finite(res$cvm) | is.na(res$cvm))) return("cvm not finite")
  b <- constant_bound(fit, cs$y, at = length(fit$train.loss))
  if (!is.finite(b$train) || b$train > b$limit) {
    return(sprintf("the path ends with training loss %.6g, above the best constant fit's %.6g",
                   b$train, b$best))
  }
  ""
}

save_finding <- function(cs, what) {
  dir.create(findings, showWarnings = FALSE, recursive = TRUE)
  cs$finding <- what
  file <- file.path(findings, sprintf("%s-%s.R", sub("[^a-z].*", "", what),
                                      substr(digest_of(cs), 1, 12)))
  dput(cs, file, control = c("keepNA", "keepInteger", "niceNames", "showAttributes", "hexNumeric"))
  file
}

digest_of <- function(obj) {
  f <- tempfile()
  on.exit(unlink(f))
  saveRDS(obj, f, compress = FALSE)
  unname(tools::md5sum(f))
}

# --- replay, then fuzz --------------------------------------------------------

failed <- 0L
for (file in replay) {
  cs <- dget(file)
  what <- check_case(cs)
  if (nzchar(what)) {
    failed <- failed + 1L
    cat(sprintf("rfuzz: replay FAILED %s: %s\n", basename(file), what))
  } else {
    cat(sprintf("rfuzz: replay ok     %s\n", basename(file)))
  }
}

set.seed(seed)
stats <- new.env()
cases <- 0L
start <- proc.time()[["elapsed"]]
while (proc.time()[["elapsed"]] - start < seconds) {
  cs <- new_case()
  cases <- cases + 1L
  what <- check_case(cs, stats)
  if (nzchar(what)) {
    failed <- failed + 1L
    cat(sprintf("rfuzz: case %d: %s\n  saved as %s\n", cases, what, save_finding(cs, what)))
  }
}
counts <- vapply(c("max.iter", "worse than the constant", "left out of the average"),
                 function(w) get0(w, stats, inherits = FALSE, ifnotfound = 0), 0)
cat(sprintf("rfuzz: seed %d, %d cases in %.0f s, %d failed; warned: max.iter %d, path cut as worse than the constant %d, folds left out %d\n",
            seed, cases, proc.time()[["elapsed"]] - start, failed, counts[[1]], counts[[2]], counts[[3]]))
quit(status = if (failed > 0L) 1L else 0L)
