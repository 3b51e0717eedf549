# Helpers for the ridge-path and registration tests: calling the three ridge
# routines through .C, rebuilding the prepared design in R, and the
# stationarity conditions of the three ridge objectives.

ridge_routines <- c("squared", "huber", "quantile")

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
  head <- list(beta = as.double(beta0), iter = as.integer(iter0),
               lambda = as.double(lambda0), x = as.double(x),
               y = as.double(y), pf = as.double(pf))
  extra <- if (loss == "squared") list() else list(param = as.double(param))
  tail <- list(eps = as.double(eps), lambda_min = as.double(lambda_min),
               nlam = as.integer(nlam), n = as.integer(n), p = as.integer(p),
               ppflag = as.integer(ppflag), intercept = as.integer(intercept),
               max_iter = as.integer(max_iter), user = as.integer(user),
               message = as.integer(message))
  sym <- switch(loss,
    squared = Corvane:::C_squared_l2,
    huber = Corvane:::C_huber_l2,
    quantile = Corvane:::C_quantile_l2
  )
  out <- do.call(.C, c(list(sym), head, extra, tail))
  if (length(out$beta) == ncol(x) * nlam && nlam > 0)
    out$beta <- matrix(out$beta, ncol(x), nlam)
  out
}

# What a call writes: the outputs and the prepared design.
ridge_outputs <- function(res) res[c("beta", "iter", "lambda", "x")]

# Derivative of the loss term (per observation, before averaging) at r.
ridge_psi <- function(loss, r, gamma = NULL, tau = NULL) {
  switch(loss,
    squared = r,
    huber = ifelse(abs(r) > gamma, sign(r), r / gamma),
    quantile = ifelse(abs(r) > gamma, sign(r), r / gamma) + (2 * tau - 1)
  )
}

# Gradient of the ridge objective at prepared-scale coefficients b:
#   squared  (1/(2n)) sum r^2     + (lambda/2) sum pf b^2
#   huber    (1/n)    sum H(r)    + (lambda/2) sum pf b^2
#   quantile (1/(2n)) sum L_g(r)  + (lambda/2) sum pf b^2
ridge_gradient <- function(loss, X, y, b, lambda, pf, gamma = NULL, tau = NULL) {
  r <- drop(y - X %*% b)
  w <- switch(loss, squared = 1 / length(y), huber = 1 / length(y),
              quantile = 1 / (2 * length(y)))
  drop(-w * crossprod(X, ridge_psi(loss, r, gamma, tau))) + lambda * pf * b
}

# Columns a routine updates: squared skips column 0 when standardizing.
ridge_updated <- function(loss, prep) {
  upd <- prep$keep
  if (loss == "squared" && prep$ppflag == 1) upd[1] <- FALSE
  upd
}

# Quantile gamma table: rank of the order statistic and the floor.
ridge_band <- function(tau, n) {
  if (tau >= 0.05 && tau <= 0.95) c(rank = n %/% 10 + 1, floor = 0.001)
  else c(rank = n %/% 100 + 1, floor = 1e-4)
}

# Gammas printed on the per-lambda lines of C_quantile_l2.
ridge_printed_gamma <- function(lines) {
  g <- regmatches(lines, regexpr("Gamma = [0-9.]+", lines))
  as.numeric(sub("Gamma = ", "", g))
}

# Console text of a call, and the call's result.
ridge_capture <- function(...) {
  res <- NULL
  text <- capture.output(res <- ridge_call(...))
  list(text = text, res = res)
}
