# A fit from its settings: settings -> unit problem and lambda sequence ->
# routine call -> fit object. Without train.loss (the folds of a
# cross-validation need only predictions) the training loss is skipped, and
# a runaway shows as non-finite values.
#
# With exact = TRUE user values of lambda are fitted as they are, from the
# first (the folds of a cross-validation, on the full data's sequence).
fit_path <- function(settings, call, train.loss = TRUE, exact = FALSE) {
  prob <- unit_problem(settings)
  plan <- path_plan(settings, prob, exact)
  run <- settings
  run$dfmax <- plan$dfmax
  path <- native_path(prob, run, plan$seq)
  rm(prob)
  fit_object(settings, path, plan, call, train.loss)
}

# The "corvane" object of a path in the user's units: the path cut where it
# saturated, the columns the plan returns, the default path cut where it
# ends, warnings for saturation and the sweep cap, the training loss and the
# check that the path did not run away.
fit_object <- function(settings, path, plan, call, train.loss = TRUE) {
  spec <- loss_spec(settings$loss)
  beta <- path$beta
  iter <- path$iter
  nrun <- length(iter)
  fitted <- !is.na(iter)
  saturated <- path$saturated || !all(fitted)
  dfmax <- plan$dfmax
  # the returned columns that the path reached
  keep <- plan$keep
  lambda <- plan$lambda
  path.end <- NULL
  if (saturated) {
    last <- if (all(fitted)) nrun else which(!fitted)[1L] - 1L
    reached <- keep <= last
    if (!any(reached)) {
      stop_arg(sprintf("more than dfmax = %d nonzero coefficients already at the first lambda; no lambda could be fitted",
                       dfmax))
    }
    if (plan$end && settings$dfmax.default) {
      path.end <- list(index = sum(reached), reason = sprintf(
        "more than dfmax = %d nonzero coefficients (the default for this loss at p >= n)", dfmax))
    } else {
      warning(sprintf("more than dfmax = %d nonzero coefficients: path truncated after lambda %d of %d (%.4g)",
                      dfmax, sum(reached), length(keep), lambda[sum(reached)]), call. = FALSE)
    }
    keep <- keep[reached]
    lambda <- lambda[reached]
  }
  beta <- beta[, keep, drop = FALSE]
  iter <- iter[keep]
  vnames <- colnames(settings$x)
  if (is.null(vnames)) vnames <- paste0("V", seq_len(settings$p))

  param <- settings$param
  null.loss <- mean(spec$value(settings$y - path$y0, param))
  dev.ratio <- NULL
  if (train.loss) {
    train.loss <- train_loss(settings$x, settings$y, beta, function(r) spec$value(r, param))
    # Newton steps are undamped: on a badly scaled plain design they can
    # run away. No solution of the path fits worse than the constant at the
    # location; a fit cut short by max.iter may, but not by orders of
    # magnitude.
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
  if (!is.null(train.loss)) {
    end <- if (plan$end) default_end(train.loss, null.loss, iter < settings$max.iter)
    if (!is.null(end)) {
      path.end <- end
      cut <- seq_len(end$index)
      beta <- beta[, cut, drop = FALSE]
      lambda <- lambda[cut]
      iter <- iter[cut]
      train.loss <- train.loss[cut]
    }
    dev.ratio <- dev_ratio(train.loss, null.loss)
  }
  if (!is.null(path.end)) {
    path.end <- list(after = path.end$index, of = settings$nlambda,
                     lambda = lambda[path.end$index], reason = path.end$reason)
  }
  warn_capped(iter, lambda, settings$max.iter)
  dimnames(beta) <- list(c("(Intercept)", vnames), paste0("s", seq_along(lambda) - 1L))

  fit <- list(
    call = call, beta = beta, lambda = lambda,
    df = as.integer(colSums(beta[-1L, , drop = FALSE] != 0)),
    iter = iter, train.loss = train.loss, dev.ratio = dev.ratio,
    loss = settings$loss, alpha = settings$alpha,
    gamma = NULL, tau = NULL, penalty.factor = settings$penalty.factor,
    preprocess = settings$preprocess, screen = settings$screen, dfmax = dfmax,
    nobs = settings$n, nvars = settings$p, saturated = saturated,
    path.end = path.end, n.violations = path$n_violations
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
  warning(sprintf(paste0("max.iter = %d sweeps reached without convergence at lambda %s; ",
                         "raise 'max.iter', end the path sooner (a larger 'lambda.min.ratio' ",
                         "or 'dfmax'), or check the scaling of 'x'"),
                  max.iter,
                  paste(ifelse(is.na(shown), "...",
                               sprintf("%d (%.4g)", shown, lambda[shown])),
                        collapse = ", ")),
          call. = FALSE)
}

# Mean of loss(y - fitted) at each lambda, from the columns of x that are
# nonzero somewhere on the path only, over blocks of rows that stay in
# cache while all lambdas are done: x is read once, and the residuals never
# take n x nlambda.
train_loss <- function(x, y, beta, loss) {
  n <- length(y)
  nz <- which(rowSums(beta[-1L, , drop = FALSE] != 0) > 0)
  coefs <- beta[c(1L, nz + 1L), , drop = FALSE]
  sums <- double(ncol(beta))
  rows <- max(1L, 2^15 %/% max(length(nz), ncol(beta)))
  for (start in seq(1L, n, by = rows)) {
    i <- start:min(n, start + rows - 1L)
    fitted <- cbind(1, x[i, nz, drop = FALSE]) %*% coefs
    sums <- sums + colSums(loss(y[i] - fitted))
  }
  unname(sums) / n
}
