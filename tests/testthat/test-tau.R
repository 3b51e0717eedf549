# Several quantile levels in one call.

test_that("each fit of a tau grid is identical to its single-tau fit, serial and on 2 workers", {
  d <- sim_data(n = 70, p = 4)
  x <- d$x
  y <- d$y
  taus <- c(0.75, 0.1, 0.5)
  cases <- list(
    list(cluster = NULL, args = list(nlambda = 8)),
    list(cluster = 2L, args = list(nlambda = 8)),
    list(cluster = NULL, args = list(alpha = 0.5, lambda = c(0.2, 0.1, 0.05))),
    list(cluster = NULL, args = list(alpha = 0, nlambda = 6, preprocess = "rescale"))
  )
  for (case in cases) {
    grid <- do.call(corvane, c(list(x, y, loss = "quantile", tau = taus, cluster = case$cluster),
                               case$args))
    expect_s3_class(grid, "corvane.tau")
    expect_identical(grid$tau, sort(taus))
    for (k in seq_along(grid$tau)) {
      single <- do.call(corvane, c(list(x, y, loss = "quantile", tau = grid$tau[k]), case$args))
      single$call <- NULL
      fit <- grid$fits[[k]]
      expect_identical(fit$call$tau, grid$tau[k])
      fit$call <- NULL
      expect_identical(fit, single, info = paste(k, deparse(case)))
    }
  }
})
