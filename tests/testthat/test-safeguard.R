# Newton steps that overshoot (heavy-tailed or extreme-leverage designs,
# curvature from a handful of residuals): the routines fall back to damped
# steps, so each of these paths, which used to oscillate or run away, ends
# finite, converged and no worse than the constant fit.

# The lowest mean loss of a constant fit.
constant_loss <- function(y, loss, param) {
  value <- Corvane:::loss_table[[loss]]$value
  f <- function(c) mean(value(y - c, param))
  min(optimize(f, range(y), tol = 1e-10)$objective, f(median(y)))
}

expect_sound_path <- function(fit, y, label) {
  expect_true(all(is.finite(fit$beta)), label = label)
  expect_true(all(fit$iter < 10000), label = paste(label, "converged"))
  expect_lte(max(fit$train.loss), constant_bound(fit, y)$limit,
             label = paste(label, "worst training loss"))
}

test_that("paths that used to diverge end converged and no worse than the constant fit", {
  set.seed(1)
  cauchy_x <- matrix(rcauchy(6000), 200)
  cauchy_y <- drop(cauchy_x %*% (rnorm(30) * (runif(30) < .5))) + rcauchy(200)
  # entries of 1e-20 beside entries of 1 and 7 on a plain design: the
  # smoothed curvature is tiny but nonzero
  tiny_x <- cbind(c(1e-20, -1e-20, -1, -1e-20, 1e-20, 1e-20, -1e-20, 1e-20, 1e-20, -1e-20),
                  c(1e-20, -1e-20, 1e-20, 7, 1e-20, 1e-20, 1e-20, -1e-20, -1e-20, 1e-20))
  tiny_y <- c(0, 1, 1, 0, 0, 0, 0, 0, 1, 1)
  cases <- expand.grid(design = c("cauchy", "cauchy plain", "tiny"), loss = c("huber", "quantile"),
                       alpha = c(1, 0), stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    label <- paste(cs$design, cs$loss, "alpha", cs$alpha)
    tiny <- cs$design == "tiny"
    x <- if (tiny) tiny_x else cauchy_x
    y <- if (tiny) tiny_y else cauchy_y
    pre <- if (cs$design == "cauchy") "standardize" else "none"
    args <- list(x, y, loss = cs$loss, alpha = cs$alpha, preprocess = pre,
                 nlambda = if (tiny) 16 else 10)
    if (cs$loss == "quantile") args$tau <- 0.9
    fit <- expect_no_warning(do.call(corvane, args))
    expect_sound_path(fit, y, label)
  }
  # the former default gamma (half the mean absolute deviation here)
  fit <- expect_no_warning(corvane(tiny_x, tiny_y, gamma = Corvane:::spread_gamma(tiny_y),
                                   preprocess = "none", nlambda = 16))
  expect_sound_path(fit, tiny_y, "tiny huber, spread gamma")
})

test_that("a cross-validation fold of a wide design with the full data's gamma converges", {
  # 7 of 10 rows, 10000 columns: one lambda's sweeps used to run away to
  # |beta| in the thousands
  set.seed(2)
  x <- matrix(rnorm(10 * 10000), 10)
  y <- rnorm(10)
  out <- sample(rep_len(1:3, 10)) == 3
  fit <- expect_no_warning(corvane(x[!out, ], y[!out], gamma = mad(y) / 2, lambda = 0.76))
  expect_sound_path(fit, y[!out], "fold 3")
  expect_lt(max(abs(fit$beta)), 1)
})

# A Huber path (n = 9, p = 11, three lambdas, max_iter = 500) whose third
# lambda starts at objective 4.74, the second lambda's fit: its 500 sweeps
# ended at 3583 until a lambda stopped by max_iter kept the lowest point it
# reached.
capped_huber_args <- function() {
  list(x = c(# column by column
             0x1.5f3f69f95fee8p+0, -0x1.2df5ed449dd28p-4, 0x1.3b07a94fd62ecp-1,
             0x1.76fb0c15ce747p+1, 0x1.e5503b3528102p+1, 0x1.06e8d8eed6614p-1,
             0x1.4661e57bb92fp-1, 0x1.1bc1936055a35p+1, 0x1.9f29dcfd7edap-1,
             0x1.cbd5b4bce20d5p+0, 0x1.77df77601b9acp-4, 0x1.c4d3e21fe7ddp-1,
             0x1.8ee9df01614bdp+1, 0x1.ecc2d097af898p+1, 0x1.ef96c8989972dp-2,
             0x1.9c58f0dfd0811p-1, 0x1.25e655c5704b8p+1, 0x1.680fc6f80e5ddp-1,
             0, 0, 0, 0, 0, 0, 0, 0, 1,
             1, 0, -2, -2, 1, -3, 3, -3, -2,
             0x1.8be2c0f9fd6b1p-1, 0x1.c98ffc701c8e2p-1, -0x1.3d44e6ddf50c2p-1,
             0x1.cfc3d0da72d9fp-3, -0x1.38148a8017dd9p-1, -0x1.155776ac63fafp+0,
             0x1.51f820b6b7535p+0, -0x1.d9442d2603f58p-1, 0x1.2934a009d02d7p-3,
             0x1.a79cf8ae6dd6cp+2, 0x1.4a6614ac34cf7p+2, 0x1.b0214f11adaaap+0,
             -0x1.303a1a574eb92p+2, 0x1.823f0a486b8a1p+2, 0x1.02e4ea0b9d252p+1,
             -0x1.05168b5b3212p-2, -0x1.8feb9c132bf38p-1, -0x1.10085ee901e98p+0,
             0x1.09e7b6284119dp-1, 0x1.bea71383d8fb7p-3, -0x1.c68a05c55be5cp-1,
             -0x1.669816a483ee9p-1, 0x1.e92558b5f3f0dp-2, -0x1.9f04d98f83738p-2,
             0x1.e070e279f5bfp-2, -0x1.4866ccdfad4f8p-1, 0x1.42a39644ff41cp-1,
             -0x1.c1ad3a69f2302p-1, -0x1.9842cdd11d3ep-6, 0x1.619d8a2dc1a7ep+1,
             0x1.3b3af7e1ea97dp+1, -0x1.d5d7d5bb740dp-3, 0x1.118978d6effc8p+1,
             -0x1.198fd5cdb8d49p-1, 0x1.8d6995dc1b062p+0, 0x1.a55c9c213d12cp+1,
             0, 0, 1, 0, 1, 1, 1, 1, 1,
             -0x1.4efc60c6014efp+3, -0x1.f5713e4d17b9ap+2, -0x1.795a538be75f8p+3,
             -0x1.52ac953723479p+3, -0x1.719857c5f69a6p+3, -0x1.81996d78c5178p+3,
             -0x1.60b4b11c2caecp+3, -0x1.2daa8c7a298a1p+3, -0x1.3b94cd0bbaecbp+3,
             0, 1, 0, 0, 0, 1, 0, 1, 1),
       y = c(0x1.d9743a56e93bep+3, 0x1.760c733a9277ap+3, 0x1.5dae181d217fcp+4,
            -0x1.7bd21ac6680a7p-2, 0x1.28bc24eb01482p+4, 0x1.48b506cb32dcdp+4,
            0x1.1cdade55e3cb6p+4, 0x1.452ae2b170ce1p+4, 0x1.7bd21ac6680a7p-2),
       pf = c(0, 0.5, 2, 0x1.4a3d70a3d70a4p+0, 1, 1, 0x1.1d70a3d70a3d7p+1, 0.5,
             0x1.2374bc6a7ef9ep+1, 1, 0x1.5b22d0e560419p-1),
       gamma = 0x1.7bd21ac6680a7p-2, alpha = 1, eps = 0x1.ad7f29abcaf48p-24,
       lambda_min = 0x1.47ae147ae147bp-7, nlam = 3L, n = 9L, p = 11L, ppflag = 0L, scrflag = 0L,
       intercept = 0L, dfmax = 16L, max_iter = 500L, user = 0L, message = 0L)
}

test_that("a lambda stopped by max_iter ends no higher than it started", {
  a <- capped_huber_args()
  out <- do.call(Corvane:::native_call, c(list("huber"), a))
  b <- matrix(out$beta, a$p)
  x <- matrix(a$x, a$n)  # ppflag 0 leaves x as given
  objective <- function(bb, lambda) {
    mean(Corvane:::huber_value(a$y - drop(x %*% bb), a$gamma)) + lambda * sum(a$pf * abs(bb))
  }
  expect_identical(out$iter[3], a$max_iter)
  # each lambda starts from the previous one's fit; the tolerance is the
  # routine's thresh, eps times the loss of the zero fit, as a mean
  thresh <- a$eps * sum(Corvane:::huber_value(a$y, a$gamma)) / a$n
  for (l in 2:3) {
    expect_lte(objective(b[, l], out$lambda[l]), objective(b[, l - 1], out$lambda[l]) + thresh,
               label = paste("lambda", l))
  }
})
