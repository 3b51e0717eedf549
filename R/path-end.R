# Which lambdas a fit runs and which it returns, and where a default path
# ends.
#
# The routine warm-starts each lambda from the previous one within a call
# and starts every call from the unpenalized fit, so a fit of any prefix of
# a sequence equals, bit for bit, the first columns of the fit of the whole.
# That makes both of these exact:
# - A default path is fitted in one call and cut where it stops being
#   useful (default_end()); the lambdas it keeps are the same as in a fit that
#   stops there.
# - User values of lambda are fitted on the default path: the default
#   values above the smallest of them, with theirs inserted, in one call,
#   returning theirs. A user value on the default path therefore gives that
#   path's fit, and any other value the fit that the path through it gives
#   (the quantile smoothing band follows the residuals along the path, so a
#   cold start would be another model).

# The run of one fit: the sequence the routine gets (routine units), the
# columns of its result to return, their lambdas in the user's units, the
# dfmax the routine gets, and whether the path may end early.
path_plan <- function(settings, prob, exact = FALSE) {
  user <- settings$lambda
  if (is.null(user)) {
    seq <- default_lambda(settings, prob)
    return(list(seq = seq, keep = seq_len(seq$nlam), lambda = lambda_to_user(prob, seq$lambda),
                dfmax = settings$dfmax, end = TRUE, pieces = band_applies(settings)))
  }
  # the user's dfmax, or none: the default's would stop short of their values
  dfmax <- if (settings$dfmax.default) settings$p else settings$dfmax
  if (exact || !has_default_path(settings, prob)) {
    # the folds of a cross-validation stop where their own band reaches its
    # floor (their later lambdas count as not fitted)
    return(list(seq = user_lambda(settings, prob), keep = seq_along(user), lambda = user,
                dfmax = dfmax, end = FALSE, pieces = exact && band_applies(settings)))
  }
  def <- default_lambda(settings, prob)$lambda
  # a user value equal to a default one in the user's units, up to
  # rounding, takes its bits
  at <- vapply(user, function(u) {
    k <- which(abs(lambda_to_user(prob, def) - u) <= 1e-12 * u)
    if (length(k)) k[1L] else NA_integer_
  }, 0L)
  mine <- ifelse(is.na(at), lambda_to_routine(prob, user), def[at])
  lambda <- sort(unique(c(def[def > min(mine)], mine)), decreasing = TRUE)
  list(seq = list(lambda = lambda, nlam = length(lambda), ratio = 0),
       keep = match(mine, lambda), lambda = user, dfmax = dfmax, end = FALSE, pieces = FALSE)
}

band_applies <- function(settings) {
  band <- loss_entry(settings$loss)$band_end
  !is.null(band) && band$applies(settings$n, settings$p, settings$alpha)
}

has_default_path <- function(settings, prob) {
  # a response that is not constant (not zero without an intercept)
  y <- settings$y
  any(prob$pf[-1L] > 0) && any(if (prob$intercept) y != y[1L] else y != 0)
}

# Where a default path ends, as glmnet ends its paths: at the first lambda
# (from the fifth on) where the fraction of the null loss explained passes
# 0.999, or (where `flat` is TRUE) gains less than 1e-5 of itself over the
# lambda before. The null loss is that of the best constant fit. A lambda
# cut short by max.iter ends nothing: its loss says nothing of the path's.
# `L` is the length of the path, of which train.loss may be a first part
# (the end is then the same as on the whole, if it lies within it), and
# lambdas before `from` are known not to end it.
# Returns the index of the last lambda kept and why, or NULL.
default_end <- function(train.loss, null.loss, converged, flat = TRUE, L = length(train.loss),
                        from = 5L) {
  dev <- dev_ratio(train.loss, null.loss)
  first <- max(5L, from)
  last <- min(length(dev), L - 1L)
  if (last < first) return(NULL)
  for (k in seq.int(first, last)) {
    if (!converged[k]) next
    if (dev[k] > 0.999) {
      return(list(index = k, reason = "the fit explains more than 99.9% of the null loss"))
    }
    if (flat && dev[k] - dev[k - 1L] < 1e-5 * dev[k]) {
      return(list(index = k, reason = "the fraction of the null loss explained stopped changing"))
    }
  }
  NULL
}

dev_ratio <- function(train.loss, null.loss) {
  if (null.loss > 0) 1 - train.loss / null.loss else rep(0, length(train.loss))
}

# A quantile ridge path at p >= n nears interpolation as lambda falls: once
# the smoothing band's rank-th smallest residual is below the band's floor,
# the band stays at the floor, every lambda costs thousands of sweeps and
# the fit only overfits. The routine cannot be stopped inside a call, so
# the path is fitted in pieces, each a prefix of the sequence (the same bits
# as the whole, see above), until a fitted lambda's residuals put the band
# at its floor; the path ends at that lambda. The next piece reaches where
# the band's level, falling geometrically, is expected to meet the floor.
band_pieces <- function(prob, settings, seq) {
  band <- loss_entry(settings$loss)$band_end
  tau <- prob$param
  floor <- band$floor(tau)
  rank <- band$rank(prob$n, tau)
  nlam <- seq$nlam
  k <- min(nlam, 10L)
  repeat {
    piece <- list(lambda = seq$lambda[seq_len(k)], nlam = k, ratio = 0)
    path <- native_path(prob, settings, piece)
    level <- band_levels(prob, path$unit_beta, rank)
    at <- which(level <= floor)
    if (length(at) || k == nlam) break
    recent <- level[max(1L, k - 2L):k]
    rate <- (recent[length(recent)] / recent[1L])^(1 / max(1L, length(recent) - 1L))
    steps <- if (is.finite(rate) && rate < 1) ceiling(log(floor / level[k]) / log(rate)) else 10L
    k <- min(nlam, k + max(1L, min(20L, steps)))
  }
  path$band_end <- if (length(at) && at[1L] < nlam) at[1L]
  path
}

# The rank-th smallest absolute residual of the unit problem at each column
# of a unit-scale path: the level the band takes at the next lambda. The
# product adds plain doubles in index order, so the end is the same on
# every machine.
band_levels <- function(prob, b, rank) {
  fitted <- fixed_product(prob$design, b)
  apply(abs(prob$y - fitted), 2L, function(r) sort(r, partial = rank)[rank])
}
