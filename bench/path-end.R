# Where default paths end, at n = 1000, as corvane() is called at its
# defaults (bench.R's data: AR(1) design, 10 true nonzeros, Gaussian noise):
# - the quantile path at p = 1000 and p = 10000 against the Huber path on
#   the same data (goal: at most 3 times);
# - the Huber path at p = 5000 against glmnet's path (goal: at most 3
#   times);
# each pair interleaved over 3 rounds, medians and the median ratio. Then
# the cross-validated choice on Boston and engel, to set beside a run of
# the same script on an earlier build.
# Usage: R_LIBS=<library with Corvane> Rscript bench/path-end.R [--no-cv]
suppressPackageStartupMessages({
  library(Corvane)
  library(glmnet)
})
here <- function() {
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(normalizePath(f)) else "bench"
}
source(file.path(here(), "common.R"))
args <- commandArgs(trailingOnly = TRUE)

cat(sprintf("Corvane %s at %s, R %s, %s\n\n", packageVersion("Corvane"),
            tryCatch(system("git rev-parse --short HEAD", intern = TRUE, ignore.stderr = TRUE),
                     error = function(e) "?"),
            getRversion(), format(Sys.time(), "%Y-%m-%d %H:%M %Z")))

describe <- function(fit) {
  end <- fit$path.end
  sprintf("%d lambdas, %d sweeps%s", length(fit$lambda), sum(fit$iter),
          if (is.null(end)) "" else paste0(", ended: ", end$reason))
}

pair <- function(label, a, b, goal) {
  t <- interleave(list(a = a, b = b), rounds = 3)
  v <- attr(t, "value")
  ratio <- median(t[, "a"] / t[, "b"])
  cat(sprintf("%s\n  %-9s %7.2f s  (%s)\n  %-9s %7.2f s  (%s)\n  ratio %.2f (goal: at most %g) %s\n\n",
              label, names(goal)[1], median(t[, "a"]), describe(v$a),
              names(goal)[2], median(t[, "b"]),
              if (inherits(v$b, "corvane")) describe(v$b) else paste(length(v$b$lambda), "lambdas"),
              ratio, goal[[1]], if (ratio <= goal[[1]]) "met" else "MISSED"))
}

for (p in c(1000, 10000)) {
  d <- make_data(1000, p)
  pair(sprintf("quantile vs Huber path, n = 1000, p = %d", p),
       function() corvane(d$x, d$y, loss = "quantile"),
       function() corvane(d$x, d$y, loss = "huber"),
       c(quantile = 3, huber = NA))
}
d <- make_data(1000, 5000)
pair("Huber vs glmnet path, n = 1000, p = 5000",
     function() corvane(d$x, d$y, loss = "huber"),
     function() glmnet(d$x, d$y),
     c(huber = 3, glmnet = NA))

if (!"--no-cv" %in% args) {
  cat("Cross-validated choice, 10 folds (foldid rep_len(1:10, n)):\n")
  data("engel", package = "quantreg", envir = environment())
  sets <- list(Boston = list(as.matrix(MASS::Boston[, -14]), MASS::Boston$medv),
               engel = list(as.matrix(engel[, "income", drop = FALSE]), engel$foodexp))
  for (nm in names(sets)) {
    for (loss in c("huber", "quantile", "squared")) {
      for (tau in if (loss == "quantile") c(0.1, 0.5, 0.9) else 0.5) {
        x <- sets[[nm]][[1]]
        y <- sets[[nm]][[2]]
        cv <- suppressWarnings(cv.corvane(x, y, loss = loss, tau = tau,
                                          foldid = rep_len(1:10, nrow(x))))
        cat(sprintf("  %-7s %-9s tau %.1f: %3d lambdas kept, lambda.min %3d (%.10g), lambda.1se %3d (%.10g)\n",
                    nm, loss, tau, length(cv$lambda), cv$index[[1]], cv$lambda.min,
                    cv$index[[2]], cv$lambda.1se))
      }
    }
  }
}
