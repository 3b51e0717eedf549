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
    return(list(seq = seq, keep = seq_len(seq$nlam), lambda = seq$lambda / prob$lambda_factor,
                dfmax = settings$dfmax, end = TRUE))
  }
  # the user's dfmax, or none: the default's would stop short of their values
  dfmax <- if (settings$dfmax.default) settings$p else settings$dfmax
  if (exact || !has_default_path(settings, prob)) {
    return(list(seq = user_lambda(settings, prob), keep = seq_along(user), lambda = user,
                dfmax = dfmax, end = FALSE))
  }
  def <- default_lambda(settings, prob)$lambda
  # a user value equal to a default one in the user's units, up to
  # rounding, takes its bits
  at <- vapply(user, function(u) {
    k <- which(abs(def / prob$lambda_factor - u) <= 1e-12 * u)
    if (length(k)) k[1L] else NA_integer_
  }, 0L)
  mine <- ifelse(is.na(at), user * prob$lambda_factor, def[at])
  lambda <- sort(unique(c(def[def > min(mine)], mine)), decreasing = TRUE)
  list(seq = list(lambda = lambda, nlam = length(lambda), ratio = 0),
       keep = match(mine, lambda), lambda = user, dfmax = dfmax, end = FALSE)
}

has_default_path <- function(settings, prob) {
  any(prob$pf[-1L] > 0) && any(settings$y != settings$y[1L])
}

# Where a default path ends, as glmnet ends its paths: at the first lambda
# (from the fifth on) where the fraction of the null loss explained passes
# 0.999, or gains less than 1e-5 of itself over the lambda before. The
# null loss is that of the constant fit at the response's location. A
# lambda cut short by max.iter ends nothing: its loss says nothing of the
# path's. Returns the index of the last lambda kept and why, or NULL.
default_end <- function(train.loss, null.loss, converged) {
  dev <- dev_ratio(train.loss, null.loss)
  L <- length(dev)
  if (L < 6L) return(NULL)
  for (k in seq.int(5L, L - 1L)) {
    if (!converged[k]) next
    if (dev[k] > 0.999) {
      return(list(index = k, reason = "the fit explains more than 99.9% of the null loss"))
    }
    if (dev[k] - dev[k - 1L] < 1e-5 * dev[k]) {
      return(list(index = k, reason = "the fraction of the null loss explained stopped changing"))
    }
  }
  NULL
}

dev_ratio <- function(train.loss, null.loss) {
  if (null.loss > 0) 1 - train.loss / null.loss else rep(0, length(train.loss))
}
