# Shared helpers for the elastic-net path tests (C_squared, C_huber,
# C_quantile). Everything here is plain R, independent of the native code,
# so that the tests can check the routines against it.

# Seeded regression data: x with a column of ones first, y linear in x.
enet_data <- function(n = 50, p = 6, seed = 1, beta = NULL, sd = 1) {
  set.seed(seed)
  z <- matrix(rnorm(n * (p - 1)), n, p - 1)
  x <- cbind(1, z)
  if (is.null(beta)) beta <- c(0.5, seq(2, by = -0.8, length.out = p - 1))
  y <- drop(x %*% beta) + rnorm(n, sd = sd)
  list(x = x, y = y, beta = beta)
}

# One call of an elastic-net routine. loss "huber" and "quantile" take
# `param` (gamma or tau), which goes in right after pf. Returns the outputs
# together with the prepared design the routine left in x.
enet_call <- function(loss = c("squared", "huber", "quantile"), x, y,
                      pf = c(0, rep(1, ncol(x) - 1)), param = NULL,
                      alpha = 1, eps = 1e-10, lambda_min = 0.05, nlam = 10,
                      lambda = NULL, ppflag = 0, scrflag = 0, intercept = 1,
                      dfmax = ncol(x) + 1, max_iter = 1000, message = 0) {
  loss <- match.arg(loss)
  n <- nrow(x)
  p <- ncol(x)
  user <- !is.null(lambda)
  if (user) nlam <- length(lambda)
  head <- list(
    beta = double(p * nlam), iter = integer(nlam),
    lambda = if (user) as.double(lambda) else double(nlam),
    saturated = 0L, n_violations = 0L, x = as.double(x), y = as.double(y),
    pf = as.double(pf)
  )
  tail <- list(
    alpha = as.double(alpha), eps = as.double(eps),
    lambda_min = as.double(lambda_min), nlam = as.integer(nlam),
    n = as.integer(n), p = as.integer(p), ppflag = as.integer(ppflag),
    scrflag = as.integer(scrflag), intercept = as.integer(intercept),
    dfmax = as.integer(dfmax), max_iter = as.integer(max_iter),
    user = as.integer(user), message = as.integer(message)
  )
  routine <- switch(loss,
    squared = Corvane:::C_squared,
    huber = Corvane:::C_huber,
    quantile = Corvane:::C_quantile
  )
  args <- if (loss == "squared") c(head, tail) else
    c(head, list(param = as.double(param)), tail)
  out <- do.call(.C, c(list(routine), args))
  out$beta <- matrix(out$beta, p, nlam)
  out$x <- matrix(out$x, n, p)
  out
}

# Same call, also returning the console text it printed.
enet_call_text <- function(...) {
  res <- NULL
  text <- capture.output(res <- enet_call(...))
  res$text <- paste0(paste(text, collapse = "\n"), if (length(text)) "\n")
  res
}

# First derivative of the loss at the residuals, as the objective sees it:
# the coordinate gradient of column j is x_j . enet_psi(r) / n.
enet_psi <- function(loss, r, gamma = NULL) {
  switch(loss,
    squared = r,
    huber = ifelse(abs(r) > gamma, sign(r), r / gamma)
  )
}

# Largest violation of the optimality conditions of
#   (1/n) sum L(r) + lambda sum pf_j (alpha |b_j| + (1 - alpha) b_j^2 / 2)
# at coefficient vector b on the prepared design xp. `fitted` lists the
# columns the routine may move (unpenalized ones must have zero gradient).
# The result is relative to the largest |gradient| at the all-zero fit.
enet_kkt_gap <- function(loss, xp, y, b, lambda, pf, alpha, fitted,
                         gamma = NULL) {
  n <- nrow(xp)
  g <- drop(crossprod(xp, enet_psi(loss, y - drop(xp %*% b), gamma))) / n
  gap <- 0
  for (j in fitted) {
    w <- pf[j]
    if (w == 0) {
      e <- abs(g[j])
    } else if (b[j] != 0) {
      e <- abs(g[j] - lambda * w * (1 - alpha) * b[j] -
        lambda * w * alpha * sign(b[j]))
    } else {
      e <- max(0, abs(g[j]) - lambda * w * alpha)
    }
    gap <- max(gap, e)
  }
  g0 <- drop(crossprod(xp, enet_psi(loss, y, gamma))) / n
  gap / max(abs(g0))
}

# KKT gaps of every converged lambda of a result (iter below max_iter and
# not NA), measured on the prepared design rebuilt in R.
enet_path_gaps <- function(res, loss, x, y, pf, alpha, ppflag, max_iter,
                           gamma = NULL, intercept = 1) {
  prep <- prepare_design(x, ppflag, intercept)
  b <- to_prepared(res$beta, prep)
  fitted <- which(prep$keep)
  # The squared loss leaves the intercept alone on a standardized design.
  if (loss == "squared" && ppflag == 1) fitted <- setdiff(fitted, 1)
  ok <- which(!is.na(res$iter) & res$iter < max_iter)
  vapply(ok, function(l) {
    enet_kkt_gap(loss, prep$x, y, b[, l], res$lambda[l], pf, alpha, fitted,
                 gamma)
  }, numeric(1))
}

# The smallest lambda at which coefficient vector b (zero on every
# penalized column) satisfies the optimality conditions: the largest
# |x_j . psi(r)| / (n pf_j alpha) over the penalized kept columns.
enet_lambda_max <- function(loss, xp, y, b, pf, alpha, keep, gamma = NULL) {
  g <- drop(crossprod(xp, enet_psi(loss, y - drop(xp %*% b), gamma))) /
    nrow(xp)
  j <- which(keep & pf != 0)
  j <- j[j > 1]
  if (!length(j)) return(0)
  max(abs(g[j]) / pf[j]) / alpha
}

# glmnet's path for the squared-loss objective above, on a prepared design
# whose first column is the intercept. glmnet rescales y to unit variance
# internally, which changes the balance of the two penalty parts when
# alpha < 1; fitting y / s with the matching lambda and alpha undoes it.
enet_glmnet <- function(xp, y, lambda, alpha) {
  s <- sqrt(sum((y - mean(y))^2) / length(y))
  a <- (alpha / s) / ((1 - alpha) + alpha / s)
  fit <- glmnet::glmnet(xp[, -1, drop = FALSE], y / s, alpha = a,
    lambda = lambda * ((1 - alpha) + alpha / s), standardize = FALSE,
    thresh = 1e-15, maxit = 1e6)
  as.matrix(stats::coef(fit)) * s
}

# Two correlated columns whose signs differ: the strong rule at lambda[0]
# leaves out column 3 (0-based), which the KKT check must bring back.
enet_violation_fixture <- function() {
  set.seed(5)
  n <- 30
  z1 <- rnorm(n)
  z2 <- z1 + 0.4 * rnorm(n)
  z3 <- rnorm(n)
  list(x = cbind(1, z3, z1, z2), y = 3 * z1 - 2.5 * z2 + 0.5 * z3 +
    0.3 * rnorm(n))
}
