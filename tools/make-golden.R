# Writes the pinned outputs checked by tests/testthat/test-golden.R:
#   R_LIBS=LIB Rscript tools/make-golden.R     (from the repository root)
# Run it only when a numeric change is made on purpose, and say so in the
# commit: every pin then changes.
#
# tests/testthat/golden/cases.tsv  one line per case: its parameters and the
#                                  md5 of its exact output text
# tests/testthat/golden/full.txt   the whole text of a few cases, so that a
#                                  failure there shows which output moved
source("tests/testthat/golden/cases.R")
suppressPackageStartupMessages(library(Corvane))

per_routine <- 80
routines <- c("squared", "huber", "quantile", "squared_l2", "huber_l2", "quantile_l2")
pick <- function(v, ...) v[sample.int(length(v), 1, ...)]

make_case <- function(routine, k) {
  ridge <- grepl("_l2$", routine)
  loss <- sub("_l2$", "", routine)
  # the first cases of each routine walk every flag value in turn
  cyc <- function(v) v[(k %% length(v)) + 1]
  p <- pick(c(1, 3, 4, 6, 9, 14, 30), prob = c(1, 3, 3, 4, 4, 3, 3))
  n <- pick(c(5, 9, 12, 30, 55, 80))
  nlam <- pick(c(1, 2, 5, 12, 20), prob = c(1, 2, 4, 4, 2))
  cs <- data.frame(
    id = sprintf("%s-%03d", routine, k), routine = routine,
    seed = 1000L * match(routine, routines) + k, n = n, p = p,
    design = pick(c("gauss", "corr", "rounded", "const", "binary"), prob = c(3, 3, 2, 2, 1)),
    heavy = pick(c(TRUE, FALSE)),
    pf = pick(c("std", "mixed")),
    ppflag = cyc(0:2),
    scrflag = if (ridge) NA else cyc(c(0, 1, 2, 1, 2, 0, 2)),
    intercept = pick(c(1, 1, 0)),
    user = cyc(c(0, 0, 1)),
    message = cyc(c(1, 0)),
    alpha = if (ridge) NA else pick(c(1, 1, 0.5, 0.2, 0.9)),
    param = switch(loss, squared = NA,
                   huber = pick(c(0.05, 0.5, 1, 1.345, 3)),
                   quantile = pick(c(0.5, 0.5, 0.25, 0.75, 0.05, 0.95, 0.03, 0.97))),
    eps = pick(c(1e-7, 1e-7, 1e-4, 1e-10, 0)),
    lambda_min = pick(c(0, 0.05, 0.01, 0.3)),
    nlam = nlam,
    dfmax = if (ridge) NA else pick(c(p + 1, 2, 1, 0, -1), prob = c(8, 1, 1, 1, 1)),
    max_iter = pick(c(1000, 200, 7, 2, 1), prob = c(8, 2, 1, 1, 1)),
    stringsAsFactors = FALSE)
  if (cs$eps == 0) cs$max_iter <- min(cs$max_iter, 7)  # eps 0 never converges
  cs
}

# Screening errs (KKT violations) only on wider designs with small steps
# between lambdas: a block of such cases for each elastic-net routine.
make_kkt_case <- function(routine, k) {
  cs <- make_case(routine, k)
  cs$n <- pick(c(60, 80)); cs$p <- 30; cs$nlam <- pick(c(12, 20))
  cs$design <- pick(c("gauss", "corr", "binary")); cs$scrflag <- 1 + k %% 2
  cs$lambda_min <- pick(c(0.01, 0.05)); cs$eps <- 1e-7
  cs$max_iter <- 1000; cs$dfmax <- 31
  for (try in 1:40) {  # the first seed whose path has a violation
    if (golden_call(cs)$out$n_violations > 0) break
    cs$seed <- cs$seed + 100000L
  }
  cs
}

set.seed(20261221)
cases <- do.call(rbind, lapply(routines, function(r) {
  k <- seq_len(per_routine) - 1
  kkt <- if (grepl("_l2$", r)) integer() else per_routine + 0:19
  rbind(do.call(rbind, lapply(k, function(k) make_case(r, k))),
        do.call(rbind, lapply(kkt, function(k) make_kkt_case(r, k))))
}))
texts <- lapply(seq_len(nrow(cases)), function(i) golden_text(cases[i, ]))
cases$md5 <- vapply(texts, golden_md5, "")

dir <- "tests/testthat/golden"
write.table(cases, file.path(dir, "cases.tsv"), sep = "\t", quote = FALSE,
            row.names = FALSE, na = "NA")
full <- which(!duplicated(cases$routine))  # the first case of each routine
con <- file(file.path(dir, "full.txt"), "w")
for (i in full) writeLines(c(paste("case", cases$id[i]), texts[[i]], "end"), con)
close(con)
cat(sprintf("wrote %d cases (%d in full) to %s\n", nrow(cases), length(full), dir))
