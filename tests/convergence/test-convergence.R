# The paths of small well-known data sets converge at the defaults of every
# loss, alpha and tau: none reaches max.iter. About a hundred fits, run as
# a stage of its own (tools/check-convergence.sh) rather than in the R
# test suite.

test_that("no path reaches max.iter at the defaults on small well-known data", {
  skip_if_not_installed("MASS")
  skip_if_not_installed("quantreg")
  sets <- classic_sets()
  cases <- rbind(
    expand.grid(data = names(sets), loss = "quantile", alpha = c(1, 0.5, 0),
                tau = c(0.1, 0.5, 0.9), stringsAsFactors = FALSE),
    expand.grid(data = names(sets), loss = c("huber", "squared"), alpha = c(1, 0.5, 0),
                tau = 0.5, stringsAsFactors = FALSE))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    d <- sets[[cs$data]]
    warned <- character()
    withCallingHandlers(
      do.call(corvane, c(list(d[[1]], d[[2]], loss = cs$loss, alpha = cs$alpha),
                         if (cs$loss == "quantile") list(tau = cs$tau))),
      warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    expect_false(any(grepl("max.iter", warned)),
                 label = paste(cs$data, cs$loss, cs$alpha, cs$tau, "reached max.iter"))
  }
})
