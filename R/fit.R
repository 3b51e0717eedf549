# A fit from its settings: settings -> unit problem and lambda sequence ->
# routine call -> fit object. Without train.loss (the folds of a
# cross-validation need only predictions) the training loss is skipped, and
# a runaway shows as non-finite values.
fit_path <- function(settings, call, train.loss = TRUE) {
  prob <- unit_problem(settings)
  path <- native_path(prob, settings, lambda_sequence(settings, prob))
  rm(prob)
  fit_object(settings, path, call, train.loss)
}

# The "corvane" object of a path in the user's units: the path cut where it
# saturated, warnings for saturation and the sweep cap, the training loss
# and the check that the path did not run away.
fit_object <- function(settings, path, call, train.loss = TRUE) {
  spec <- loss_spec(settings$loss)
  nlam <- settings$nlambda
  beta <- path$beta
  lambda <- path$lambda
  iter <- path$iter
  fitted <- !is.na(iter)
  saturated <- path$saturated || !all(fitted)
  dfmax <- settings$dfmax
  if (saturated) {
    last <- if (all(fitted)) nlam else which(!fitted)[1L] - 1L
    if (last < 1L) {
      stop_arg(sprintf("more than dfmax = %d nonzero coefficients already at the first lambda; no lambda could be fitted",
                       dfmax))
    }
    warning(sprintf("more than dfmax = %d nonzero coefficients: path truncated after lambda %d of %d (%.4g)",
                    dfmax, last, nlam, lambda[last]), call. = FALSE)
    keep <- seq_len(last)
    beta <- beta[, keep, drop = FALSE]
    lambda <- lambda[keep]
    iter <- iter[keep]
  }
  warn_capped(iter, lambda, settings$max.iter)
  vnames <- colnames(settings$x)
  if (is.null(vnames)) vnames <- paste0("V", seq_len(settings$p))
  dimnames(beta) <- list(c("(Intercept)", vnames), paste0("s", seq_along(lambda) - 1L))

  param <- settings$param
  if (train.loss) {
    train.loss <- train_loss(settings$x, settings$y, beta, function(r) spec$value(r, param))
    # Newton steps are undamped: on a badly scaled plain design they can
    # run away. No solution of the path fits worse than the constant at the
    # location; a fit cut short by max.iter may, but not by orders of
    # magnitude.
    null.loss <- mean(spec$value(settings$y - path$y0, param))
    diverged <- which(!is.finite(train.loss) | train.loss > 1e4 * (null.loss + 1e-8))
  } else {
    train.loss <- NULL
    diverged <- which(colSums(!is.finite(beta)) > 0)
  }
  if (length(diverged)) {
    hint <- if (settings$preprocess == "standardize") "" else sprintf(paste0(
      "; the columns of 'x' may be too badly scaled for preprocess = \"%s\", ",
      "try preprocess = \"standardize\""), settings$preprocess)
    stop_arg(sprintf("the fit diverged from lambda %d (%.4g) on: its training loss is far above that of the constant fit%s",
                     diverged[1L], lambda[diverged[1L]], hint))
  }

  fit <- list(
    call = call, beta = beta, lambda = lambda,
    df = as.integer(colSums(beta[-1L, , drop = FALSE] != 0)),
    iter = iter, train.loss = train.loss, loss = settings$loss, alpha = settings$alpha,
    gamma = NULL, tau = NULL, penalty.factor = settings$penalty.factor,
    preprocess = settings$preprocess, screen = settings$screen, dfmax = dfmax,
    nobs = settings$n, nvars = settings$p, saturated = saturated,
    n.violations = path$n_violations
  )
  if (!is.null(spec$param)) fit[[spec$param]] <- param
  structure(fit, class = "corvane")
}

# The loss parameter of a fit (NULL for a loss without one).
fit_param <- function(fit) {
  name <- loss_spec(fit$loss)$param
  if (is.null(name)) NULL else fit[[name]]
}

warn_capped <- function(iter, lambda, max.iter) {
  capped <- which(iter >= max.iter)
  if (!length(capped)) return(invisible())
  shown <- if (length(capped) > 10L) c(capped[1:10], NA) else capped
  warning(sprintf("max.iter = %d sweeps reached without convergence at lambda %s",
                  max.iter,
                  paste(ifelse(is.na(shown), "...",
                               sprintf("%d (%.4g)", shown, lambda[shown])),
                        collapse = ", ")),
          call. = FALSE)
}

# Mean of loss(y - fitted) at each lambda, a few lambdas at a time (no
# n x nlambda residual matrix), from the columns of x that are nonzero
# somewhere in the block only, in R's own product loops (the same bits
# whatever BLAS R uses).
train_loss <- function(x, y, beta, loss) {
  n <- length(y)
  out <- double(ncol(beta))
  slopes <- beta[-1L, , drop = FALSE]
  for (idx in split(seq_along(out), ceiling(seq_along(out) / 8))) {
    b <- slopes[, idx, drop = FALSE]
    nz <- which(rowSums(b != 0) > 0)
    f <- if (length(nz)) fixed_matprod(x[, nz, drop = FALSE], b[nz, , drop = FALSE]) else
      matrix(0, n, length(idx))
    out[idx] <- colMeans(loss(y - (f + rep(beta[1L, idx], each = n))))
  }
  out
}
