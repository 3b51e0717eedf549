# A fit from its settings: settings -> unit problem and lambda sequence ->
# routine call -> check of each lambda's objective -> fit object.
#
# With exact = TRUE user values of lambda are fitted as they are, from the
# first (the folds of a cross-validation, on the full data's sequence). With
# flag = TRUE the lambdas not solved are marked (fit$unsolved) rather than
# cut, without a warning (the folds of a cross-validation).
fit_path <- function(settings, call, train.loss = TRUE, exact = FALSE, flag = FALSE) {
  prob <- unit_problem(settings)
  # the problem holds the design now; the settings need not
  settings$columns <- NULL
  plan <- path_plan(settings, prob, exact)
  run <- settings
  run$dfmax <- plan$dfmax
  path <- if (plan$pieces) band_pieces(prob, run, plan$seq) else native_path(prob, run, plan$seq)
  if (!is.null(path$band_end)) {
    plan$keep <- seq_len(path$band_end)
    plan$lambda <- plan$lambda[plan$keep]
  }
  fit_object(settings, path, plan, path_check(prob, settings$loss, path), call, train.loss, flag)
}

# The "corvane" object of a path in the user's units: the columns the plan
# returns, up to where the path saturated, where a lambda was not solved
# (the check, path_check()) and where a default path ends; warnings for
# saturation, for a lambda not solved and for the sweep cap; and the
# training loss. The path is cut once, at the last of those.
fit_object <- function(settings, path, plan, check, call, train.loss = TRUE, flag = FALSE) {
  entry <- loss_entry(settings$loss)
  iter <- path$iter
  fitted <- !is.na(iter)
  saturated <- path$saturated || !all(fitted)
  dfmax <- plan$dfmax
  lambda <- plan$lambda
  # the returned columns of the run, of which the first m are kept
  keep <- plan$keep
  m <- length(keep)
  path.end <- if (!is.null(path$band_end)) list(index = path$band_end, reason = paste(
    "the smoothing band reached its floor (the default end of a quantile ridge path at p >= n)"))
  if (saturated) {
    last <- if (all(fitted)) length(iter) else which(!fitted)[1L] - 1L
    m <- sum(keep <= last)
    if (!m) {
      stop_arg(sprintf("more than dfmax = %d nonzero coefficients already at the first lambda; no lambda could be fitted",
                       dfmax))
    }
    if (plan$end && settings$dfmax.default) {
      path.end <- list(index = m, reason = sprintf(
        "more than dfmax = %d nonzero coefficients (the default for this loss at p >= n)", dfmax))
    } else {
      warning(sprintf("more than dfmax = %d nonzero coefficients: path truncated after lambda %d of %d (%.4g)",
                      dfmax, m, length(keep), lambda[m]), call. = FALSE)
    }
  }
  J <- keep[seq_len(m)]
  converged <- iter[J] < settings$max.iter
  ends <- train.loss && plan$end
  unsolved <- NULL
  # the losses up to where a default path ends are wanted in any case
  end <- if (ends) check$end(J, converged, entry$flat_end)
  if (flag) {
    unsolved <- check$worse(J) | !converged
  } else {
    worse <- check$worse(J)
    if (any(worse)) {
      # The objective at a lambda is above the constant fit's: that lambda
      # was not solved, and the path is cut before the first such.
      first <- which(worse)[1L]
      if (first == 1L) {
        stop_arg(sprintf("the fit at the first lambda (%.4g) is worse than the constant fit (the steps ran away)%s",
                         lambda[1L], scaling_hint(settings$preprocess)))
      }
      warning(sprintf(paste0("the fit at lambda %d (%.4g) is worse than the constant fit (the steps ran away)%s: ",
                             "path truncated after lambda %d of %d"),
                      first, lambda[first], scaling_hint(settings$preprocess), first - 1L, m),
              call. = FALSE)
      m <- first - 1L
      J <- J[seq_len(m)]
      converged <- converged[seq_len(m)]
      if (ends) end <- check$end(J, converged, entry$flat_end)
    }
  }
  if (!is.null(end)) {
    path.end <- end
    m <- end$index
    J <- J[seq_len(m)]
  }

  null.loss <- check$null * check$units
  dev.ratio <- NULL
  loss <- NULL
  if (train.loss) {
    loss <- check$loss(J) * check$units
    dev.ratio <- dev_ratio(loss, null.loss)
    warn_no_better(loss, null.loss, entry$smoothing_slack(settings), lambda[seq_len(m)],
                   entry$no_better_hint(settings$param))
  }
  lambda <- lambda[seq_len(m)]
  iter <- iter[J]
  beta <- path$beta[, J, drop = FALSE]
  if (!is.null(path.end)) {
    path.end$index <- min(path.end$index, m)
    path.end <- list(after = path.end$index, of = settings$nlambda,
                     lambda = lambda[path.end$index], reason = path.end$reason)
  }
  warn_capped(iter, lambda, settings$max.iter)
  vnames <- colnames(settings$x)
  if (is.null(vnames)) vnames <- paste0("V", seq_len(settings$p))
  dimnames(beta) <- list(c("(Intercept)", vnames), paste0("s", seq_len(m) - 1L))

  fit <- list(
    call = call, beta = beta, lambda = lambda,
    # (the intercept's row taken off the counts, not copied out of beta)
    df = as.integer(colSums(beta != 0) - (beta[1L, ] != 0)),
    iter = iter, train.loss = loss, dev.ratio = dev.ratio,
    nulldev = 2 * settings$n * null.loss,
    loss = settings$loss, alpha = settings$alpha,
    gamma = NULL, tau = NULL, penalty.factor = settings$penalty.factor,
    preprocess = settings$preprocess, screen = settings$screen, dfmax = dfmax,
    nobs = settings$n, nvars = settings$p, saturated = saturated,
    path.end = path.end, n.violations = path$n_violations, intercept = settings$intercept,
    y = settings$response, offset = settings$offset
  )
  if (!is.null(entry$param)) fit[[entry$param]] <- settings$param
  for (name in names(entry$extras)) fit[[name]] <- settings[[name]]
  if (flag) fit$unsolved <- unsolved
  structure(fit, class = "corvane")
}

# The loss parameter of a fit (NULL for a loss without one).
fit_param <- function(fit) {
  name <- loss_entry(fit$loss)$param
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

# A path whose last lambda fits no better than the best constant did not
# solve its problem, whatever the routine's tolerance said. The margin is
# a thousandth of that loss (a smoothed fit at the first lambdas, whose
# band is still wide, may sit that far above it) or the smoothing the
# band's floor allows, whichever is more.
warn_no_better <- function(train.loss, null.loss, slack, lambda, hint) {
  L <- length(train.loss)
  # (the slack, which may take a pass over y, only where the loss comes near)
  if (!L || !(train.loss[L] > null.loss + 1e-3 * null.loss) ||
      !(train.loss[L] > null.loss + max(1e-3 * null.loss, slack))) return(invisible())
  warning(sprintf(paste0("the fit at the last lambda (%.4g) is no better than the best constant fit ",
                         "(training loss %.4g against %.4g)%s"),
                  lambda[L], train.loss[L], null.loss, hint),
          call. = FALSE)
}

scaling_hint <- function(preprocess) {
  if (preprocess == "standardize") return("")
  sprintf(paste0("; the columns of 'x' may be too badly scaled for preprocess = \"%s\", ",
                 "try preprocess = \"standardize\""), preprocess)
}
