# The check of a path computes losses only where a fit needs them, from a
# Gram matrix or bounds where it can: its answers must be those of the
# residuals computed at every lambda.

brute_check <- function(prob, loss, path) {
  entry <- Corvane:::loss_entry(loss)
  value <- function(r) entry$value(r, prob$param)
  b <- path$unit_beta
  fitted <- prob$design %*% b
  lossv <- colMeans(value(prob$y - fitted))
  bp <- b[-1, , drop = FALSE] * prob$scale
  penalty <- colSums(prob$pf[-1] * (prob$alpha * abs(bp) + (1 - prob$alpha) / 2 * bp^2))
  objective <- lossv + path$unit_lambda * penalty
  null <- mean(value(prob$y - prob$c0))
  margin <- entry$slack(prob$y, prob$param) + 1e-3 * null + 1e-12
  list(loss = lossv, null = null, worse = !is.finite(objective) | objective > null + margin)
}

test_that("the check's losses, flags and end are those of every lambda's residuals", {
  set.seed(21)
  n <- 150
  x <- matrix(rnorm(n * 12), n, 12)
  # a column far from the origin: the Gram matrix's terms cancel there
  far <- x
  far[, 3] <- far[, 3] + 1e5
  y <- drop(x[, 1:3] %*% c(2, -1, 1)) + rt(n, 3)
  cases <- expand.grid(loss = c("huber", "quantile", "squared"), alpha = c(1, 0.5),
                       data = c("plain", "far"), stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    info <- paste(cs, collapse = " ")
    xx <- if (cs$data == "far") far else x
    s <- Corvane:::fit_settings(xx, y, Corvane:::corvane_arguments(list(loss = cs$loss, alpha = cs$alpha,
                                                                        nlambda = 40)))
    prob <- Corvane:::unit_problem(s)
    s$columns <- NULL
    plan <- Corvane:::path_plan(s, prob)
    path <- Corvane:::native_path(prob, s, plan$seq)
    # some lambdas that ran away, and one that barely did
    bad <- path
    bad$unit_beta[, c(12, 30:33)] <- bad$unit_beta[, c(12, 30:33)] * 40
    for (p in list(path, bad)) {
      want <- brute_check(prob, cs$loss, p)
      J <- seq_len(ncol(p$unit_beta))
      # flags first (bounds where they settle them), then every loss
      got <- Corvane:::path_check(prob, cs$loss, p)
      expect_identical(got$worse(J), want$worse, info = info)
      expect_equal(got$loss(J), want$loss, tolerance = 1e-10, info = info)
      expect_identical(got$null, want$null)
      # the end, on losses computed as it goes, before the first lambda not
      # solved (where the fit cuts the path)
      units <- prob$sy^Corvane:::loss_entry(cs$loss)$degree
      got <- Corvane:::path_check(prob, cs$loss, p)
      K <- J[seq_len(if (any(want$worse)) which(want$worse)[1] - 1 else length(J))]
      conv <- rep(TRUE, length(K))
      expect_identical(got$end(K, conv, TRUE),
                       Corvane:::default_end(want$loss[K] * units, want$null * units, conv), info = info)
      expect_identical(got$worse(J), want$worse, info = info)
    }
  }
})
