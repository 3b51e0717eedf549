# Helpers for the ridge-path and registration tests: data, and calls of the
# three ridge routines.

# The losses with a ridge routine, by the adapter.
ridge_routines <- sub("_l2$", "", grep("_l2$", Corvane:::native_routines,
                                        value = TRUE))

# Seeded design with the intercept column first, and a response.
ridge_data <- function(n = 60, p = 4, seed = 1, noise = 1) {
  set.seed(seed)
  z <- matrix(rnorm(n * (p - 1)), n, p - 1)
  z <- sweep(z, 2, seq_len(p - 1), "*") + rep(seq_len(p - 1), each = n)
  y <- drop(1.5 + z %*% seq(1, -1, length.out = p - 1)) + noise * rnorm(n)
  list(x = cbind(1, z), y = y)
}

# One call of a ridge routine. `param` is gamma (huber) or tau (quantile);
# `lambda` given means a supplied sequence. Outputs can be pre-filled through
# `beta0`, `iter0` and `lambda0` (sentinels), and `n`, `p`, `nlam` can be
# overridden to reach calls outside the domain.
ridge_call <- function(loss, x, y, param = NULL, pf = c(0, rep(1, ncol(x) - 1)),
                       lambda = NULL, nlam = if (is.null(lambda)) 5L else length(lambda),
                       lambda_min = 0.05, eps = 1e-10, ppflag = 0L,
                       intercept = 1L, max_iter = 10000L, message = 0L,
                       n = nrow(x), p = ncol(x),
                       beta0 = NULL, iter0 = NULL, lambda0 = NULL) {
  user <- !is.null(lambda)
  if (is.null(lambda0)) lambda0 <- if (user) lambda else double(nlam)
  if (is.null(beta0)) beta0 <- double(ncol(x) * max(nlam, 0))
  if (is.null(iter0)) iter0 <- integer(max(nlam, 0))
  args <- list(beta = beta0, iter = iter0, lambda = lambda0,
               x = as.double(x), y = y, pf = pf, eps = eps, lambda_min = lambda_min, nlam = nlam,
               n = n, p = p, ppflag = ppflag, intercept = intercept,
               max_iter = max_iter, user = user, message = message)
  id <- paste0(loss, "_l2")
  par <- Corvane:::native_param(id)
  if (!is.null(par)) args[[par]] <- param
  out <- do.call(routine_call, c(list(id), args))
  if (length(out$beta) == ncol(x) * nlam && nlam > 0)
    out$beta <- matrix(out$beta, ncol(x), nlam)
  out
}

# What a call writes: the outputs and the prepared design.
ridge_outputs <- function(res) res[c("beta", "iter", "lambda", "x")]

# Columns a routine updates: squared skips column 0 when standardizing.
ridge_updated <- function(loss, prep) {
  upd <- prep$keep
  if (loss == "squared" && prep$ppflag == 1) upd[1] <- FALSE
  upd
}

# Gammas printed on the per-lambda lines of C_quantile_l2.
ridge_printed_gamma <- function(lines) {
  g <- regmatches(lines, regexpr("Gamma = [0-9.]+", lines))
  as.numeric(sub("Gamma = ", "", g))
}

# Console text of a call, and the call's result.
ridge_capture <- function(...) {
  res <- ridge_call(...)
  list(text = res$console, res = res)
}
