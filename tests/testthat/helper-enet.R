# Shared helpers for the elastic-net path tests (C_squared, C_huber,
# C_quantile): data, the call, and checks built on helper-oracles.R.

# Seeded regression data: x with a column of ones first, y linear in x.
enet_data <- function(n = 50, p = 6, seed = 1, beta = NULL, sd = 1) {
  set.seed(seed)
  z <- matrix(rnorm(n * (p - 1)), n, p - 1)
  x <- cbind(1, z)
  if (is.null(beta)) beta <- c(0.5, seq(2, by = -0.8, length.out = p - 1))
  y <- drop(x %*% beta) + rnorm(n, sd = sd)
  list(x = x, y = y, beta = beta)
}

# One call of the elastic-net routine of `loss` (an id of
# Corvane:::native_routines); a loss with a parameter takes it as `param`. Returns the outputs, the prepared design the
# routine left in x, and the lines it printed in $console.
enet_call <- function(loss, x, y,
                      pf = c(0, rep(1, ncol(x) - 1)), param = NULL,
                      alpha = 1, eps = 1e-10, lambda_min = 0.05, nlam = 10,
                      lambda = NULL, ppflag = 0, scrflag = 0, intercept = 1,
                      dfmax = ncol(x) + 1, max_iter = 1000, message = 0) {
  n <- nrow(x)
  p <- ncol(x)
  user <- !is.null(lambda)
  if (user) nlam <- length(lambda)
  args <- list(lambda = if (user) lambda else double(nlam), x = x, y = y,
               pf = pf, alpha = alpha, eps = eps, lambda_min = lambda_min,
               nlam = nlam, n = n, p = p, ppflag = ppflag, scrflag = scrflag,
               intercept = intercept, dfmax = dfmax, max_iter = max_iter,
               user = user, message = message)
  par <- Corvane:::native_param(loss)
  if (!is.null(par)) args[[par]] <- param
  out <- do.call(routine_call, c(list(loss), args))
  out$beta <- matrix(out$beta, p, nlam)
  out$x <- matrix(out$x, n, p)
  out
}

# Same call, with the console text as one string in $text.
enet_call_text <- function(...) {
  res <- enet_call(...)
  res$text <- paste0(paste(res$console, collapse = "\n"),
                     if (length(res$console)) "\n")
  res
}

# KKT gaps of every converged lambda of a result (iter below max_iter and
# not NA), measured on the prepared design rebuilt in R, relative to the
# largest |gradient| at the all-zero fit.
enet_path_gaps <- function(res, loss, x, y, pf, alpha, ppflag, max_iter,
                           gamma = NULL, intercept = 1) {
  prep <- prepare_design(x, ppflag, intercept)
  b <- to_prepared(res$beta, prep)
  fitted <- which(prep$keep)
  # The squared loss leaves the intercept alone on a standardized design.
  if (loss == "squared" && ppflag == 1) fitted <- setdiff(fitted, 1)
  g0 <- max(abs(oracle_scores(loss, prep$x, y, gamma)))
  ok <- which(!is.na(res$iter) & res$iter < max_iter)
  vapply(ok, function(l) {
    v <- oracle_kkt(loss, prep$x, y, b[, l], res$lambda[l], pf, alpha,
                    gamma)
    max(v[fitted]) / g0
  }, numeric(1))
}

# The smallest lambda at which coefficient vector b (zero on every
# penalized column) satisfies the optimality conditions: the largest
# |x_j . psi(r)| / (n pf_j alpha) over the penalized kept columns.
enet_lambda_max <- function(loss, xp, y, b, pf, alpha, keep, gamma = NULL) {
  g <- oracle_scores(loss, xp, y - drop(xp %*% b), gamma)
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
