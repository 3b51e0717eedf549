# What differs between the losses, in one table. Everything else in the R
# layer reads it by loss name; adding a loss means adding an entry here (and
# its routines to the adapter).
#
# Fields of an entry:
#   param      name of the loss parameter (NULL: none), which is also the
#              name its routines give it (native.R); its default from the
#              other settings (x, y, alpha, ...) where corvane()'s formals
#              have none, and its check
#   extras     further settings of the loss (arguments of corvane() that
#              only it uses), each with its default from the settings and
#              its check; cross-validation keeps them for the folds
#   eps        the default convergence tolerance, from n and p
#   cv_grid    several values of the parameter in cv.corvane(): their check,
#              a default grid for param = "grid" (NULL: none), the measures
#              allowed (NULL: as for one value) and how the cross-validations
#              combine (NULL entry: the loss has no grid)
#   constant   the best constant fit, whose loss is the null loss
#   location   where the response is shifted to before the routine runs,
#              from y, the settings and the best constant c0 (NULL: to
#              the constant)
#   spread     the response's unit, taken out before the routine runs (from
#              y and the settings)
#   response_of_y  TRUE where the constant, location and spread rest on y
#              alone, so that a pilot's unit response serves the fit
#              (unit_response())
#   degree     L(s * r) = s^degree * L(r): how lambda and alpha map when the
#              response is divided by s (see unit_map())
#   unit_param the parameter of the problem with the response divided by s
#   value      the pointwise loss, whose mean is the training loss
#   shifted_bound  an upper bound of the summed loss at residuals r - e,
#              from its sum at r and bounds l1 of |e|_1 and l2 of |e|_2
#              (path_check())
#   quadratic  TRUE where the loss is half the squared residual, whose
#              sum follows from the Gram matrix (path_check())
#   psi        its derivative, as the routines start from it (ridge bound)
#   score_div  the routines score column j as x_j . psi / (score_div * n)
#   lambda_max the first lambda of an elastic-net path where R, not the
#              routine, computes it (NULL: the routine's bound is right)
#   dfmax      the default dfmax of an elastic-net path, from n, p and the
#              parameter (NULL: ncol(x), the path never saturates)
#   band_end   for a smoothed loss, whether a default path of that size ends
#              where the smoothing band reaches its floor (band_pieces(), in
#              pieces), and the rank and floor of the band (NULL: never)
#   flat_end   whether a default path ends where its fraction of the null
#              loss explained stops changing (default_end())
#   skips_intercept  the routine fits no intercept on a standardized design
#   slack      how far above value() the loss the routine solves may sit, on
#              the unit problem (the quantile routines smooth the check
#              loss, in a band no wider than where the path starts)
#   smoothing_slack  how far above the best constant's loss a solution of
#              the loss the routine solves may sit, in the units of the
#              loss, from the settings (0 where the routine solves the
#              loss itself)
#   no_better_hint  what a warning that a path ends no better than the
#              best constant adds, from the parameter ("" for nothing)
#   measures   cross-validation measures, the first the default
#   label      the loss as print() names it
# The default tolerance of the robust losses: `large` (the loss's own), and
# 1e-9 where sweeps are cheap, since small collinear designs need it
# (coordinate descent stalls short of the solution).
robust_eps <- function(n, p, large) if (cheap_sweeps(n, p)) 1e-9 else large

# Where a sweep costs at most 1e4 row updates.
cheap_sweeps <- function(n, p) n * (p + 1) <= 1e4

loss_table <- list(
  huber = list(
    param = "gamma",
    default = function(s) default_gamma(s),
    check = function(v, y) check_gamma(v, y),
    # the Huber loss of each gamma is on its own scale: no measure to
    # compare gammas by
    cv_grid = list(check = function(v) check_gamma_grid(v), default = function(x, y, dots) gamma_grid(x, y, dots),
                   measures = c("mae", "mse"),
                   combine = function(cvs, v, call) cv_gamma_combine(cvs, v, call)),
    # 1e-9 costs 1.5 to 2 times the time of 1e-7 on a default path, and
    # at 1e-7 the path is as close to its objective's minimum as conquer's
    # at its own default tolerance, or closer (bench/, case 13)
    eps = function(n, p) robust_eps(n, p, 1e-7),
    constant = function(y, gamma) fixed_median(y),
    spread = function(y, s) robust_spread(y),
    response_of_y = TRUE,
    degree = 1,
    unit_param = function(gamma, s) gamma / s,
    value = function(r, gamma) huber_value(r, gamma),
    # the Huber loss changes by at most the change of its residual
    shifted_bound = function(sum, l1, l2, gamma) sum + l1,
    psi = function(r, gamma) huber_psi(r, gamma),
    score_div = 1,
    lambda_max = NULL,
    dfmax = function(n, p, alpha, gamma) robust_dfmax(n, p, alpha),
    flat_end = TRUE,
    skips_intercept = FALSE,
    slack = function(y, param) 0,
    smoothing_slack = function(s) 0,
    no_better_hint = function(gamma) "",
    measures = c("huber", "mse", "mae"),
    label = function(gamma, digits) sprintf("Huber (gamma = %s)", format(signif(gamma, digits)))
  ),
  quantile = list(
    param = "tau",
    cv_grid = list(check = function(v) check_tau(v, grid = TRUE), default = NULL, measures = NULL,
                   combine = function(cvs, v, call) cv_tau_combine(cvs, v, call)),
    check = function(v, y) check_tau(v),
    extras = list(band = list(default = function(s) default_band(s),
                              check = function(v, s) check_band(v, s$y))),
    # Near interpolation the sweeps of the smoothed check loss converge
    # slowly: 1e-7 takes about three times the sweeps of 1e-6 (1e-9 three
    # times those of 1e-7), and buys no better estimate: at 1e-6 the
    # coefficient errors of cross-validated fits were those of 1e-7 to
    # 0.4% (200 x 50, 200 x 300, 1000 x 100), and the check loss around
    # the chosen lambda within 3e-4 of the converged path's; only toward
    # the least penalized end at p / n = 0.5 does it lie 1-2% above it.
    eps = function(n, p) robust_eps(n, p, 1e-6),
    # a lower tau-quantile of y minimises the check loss over constants
    constant = function(y, tau) quantile(y, tau, type = 1L, names = FALSE),
    location = function(y, s, c0) quantile_location(y, s, c0),
    # the unit that puts the band's floor where the routine has it
    spread = function(y, s) s$band / quantile_floor(s$param),
    degree = 1,
    unit_param = function(tau, s) tau,
    value = function(r, tau) r * (tau - (r < 0)),
    shifted_bound = function(sum, l1, l2, tau) sum + max(tau, 1 - tau) * l1,
    psi = function(r, tau) quantile_psi(r, quantile_gamma(r, tau), 2 * tau - 1),
    score_div = 2,
    lambda_max = function(prob, settings) quantile_lambda_max(prob, settings),
    dfmax = function(n, p, alpha, tau) robust_dfmax(n, p, alpha),
    # Near interpolation coordinate descent on the smoothed check loss
    # stalls for a few lambdas at a time (the explained fraction stands
    # still, even falls, then jumps): a flat stretch is no end there.
    flat_end = FALSE,
    band_end = list(applies = function(n, p, alpha) alpha == 0 && p >= n,
                    rank = function(n, tau) quantile_rank(n, tau),
                    floor = function(tau) quantile_floor(tau)),
    skips_intercept = FALSE,
    slack = function(y, tau) quantile_gamma(y, tau),
    # The smoothed check loss is above the check loss by at most a quarter
    # of the band, inside it: a smoothed fit no worse than the best
    # constant's smoothed loss is no worse than its check loss plus that,
    # for the share of its residuals inside the floor's band.
    smoothing_slack = function(s) {
      r <- s$y - if (s$intercept) loss_entry("quantile")$constant(s$y, s$param) else 0
      s$band / 4 * fixed_mean(abs(r) <= s$band)
    },
    no_better_hint = function(tau) if (outer_tau(tau)) sprintf(paste0(
      ": at tau = %s the smoothing band spans the residuals nearest the quantile, and where few ",
      "observations lie beyond it the band reaches across the tail of 'y' (see \"The smoothing ",
      "band\" in ?corvane)"), format(tau)) else "",
    measures = c("check", "mae"),
    label = function(tau, digits) sprintf("quantile (tau = %s)", format(tau))
  ),
  squared = list(
    param = NULL,
    eps = function(n, p) 1e-9,
    constant = function(y, param) fixed_mean(y),
    spread = function(y, s) sqrt(fixed_mean((y - fixed_mean(y))^2)),
    response_of_y = TRUE,
    degree = 2,
    unit_param = function(param, s) NULL,
    value = function(r, param) r^2 / 2,
    # the root of twice the sum is a norm of the residuals
    shifted_bound = function(sum, l1, l2, param) (sqrt(2 * sum) + l2)^2 / 2,
    quadratic = TRUE,
    psi = function(r, param) r,
    score_div = 1,
    lambda_max = NULL,
    flat_end = TRUE,
    skips_intercept = TRUE,
    slack = function(y, param) 0,
    smoothing_slack = function(s) 0,
    no_better_hint = function(param) "",
    measures = c("mse", "mae"),
    label = function(param, digits) "squared"
  )
)

loss_names <- names(loss_table)

# Further out, the quantile routines' smoothing band (fixed by rank) no
# longer reaches the few observations beyond the quantile, and the path
# degenerates.
tau_range <- c(0.001, 0.999)

# One level of tau, or several (`grid`, sorted and without repeats).
check_tau <- function(tau, grid = FALSE) {
  range <- sprintf("[%s, %s]", format(tau_range[1L]), format(tau_range[2L]))
  inside <- function(v) v >= tau_range[1L] & v <= tau_range[2L]
  if (!grid) return(check_number(tau, "tau", inside, paste("a number in", range)))
  if (!is.numeric(tau) || anyNA(tau) || !all(inside(tau))) stop_arg(paste("'tau' must be numbers in", range))
  if (anyDuplicated(tau)) stop_arg("'tau' must not repeat a level")
  sort(as.double(tau))
}

# Below this fraction of the response's spread the Huber loss is |r| with
# almost no curvature left, and the Newton steps stop short of the
# solution (least absolute deviations: loss = "quantile", tau = 0.5).
gamma_floor <- 1e-4

check_gamma <- function(gamma, y) {
  check_width(gamma, "gamma", gamma_floor, y,
              paste0("below that the Huber fit does not converge; for least absolute ",
                     "deviations use loss = \"quantile\", tau = 0.5"))
}

loss_entry <- function(loss) loss_table[[loss]]

# The names of the settings that belong to a loss: its parameter and extras.
loss_settings <- function(loss) {
  entry <- loss_entry(loss)
  c(entry$param, names(entry$extras))
}

# Measures of the left-out loss in cross-validation; `param` is the fit's
# loss parameter.
measure_table <- list(
  huber = list(label = "Huber loss", value = function(r, param) loss_table$huber$value(r, param)),
  mse = list(label = "Mean squared error", value = function(r, param) r^2),
  mae = list(label = "Mean absolute error", value = function(r, param) abs(r)),
  check = list(label = "Check loss", value = function(r, param) loss_table$quantile$value(r, param))
)

# A spread of y that outliers do not inflate: the MAD, else the mean
# absolute deviation from the median (0 only for a constant y).
robust_spread <- function(y) {
  s <- fixed_mad(y)
  if (s > 0) s else fixed_mean(abs(y - fixed_median(y)))
}

huber_value <- function(r, gamma) {
  a <- abs(r)
  v <- r^2 / (2 * gamma)
  out <- which(a > gamma)
  v[out] <- a[out] - gamma / 2
  v
}

# (the outer zone written over the inner one: the values of ifelse(), without
# its copies)
huber_psi <- function(r, gamma) {
  v <- r * (1 / gamma)
  out <- which(abs(r) > gamma)
  v[out] <- sign(r[out])
  v
}

quantile_psi <- function(r, gamma, ctau) {
  v <- r * (1 / gamma) + ctau
  out <- which(abs(r) > gamma)
  v[out] <- sign(r[out]) + ctau
  v
}

# The smoothing level the quantile routines start from: the k-th smallest
# absolute residual, with the rank and floor they use for this tau.
quantile_gamma <- function(r, tau) {
  k <- quantile_rank(length(r), tau)
  max(quantile_floor(tau), sort(abs(r), partial = k)[k])
}

quantile_floor <- function(tau) if (outer_tau(tau)) 1e-4 else 0.001

quantile_rank <- function(n, tau) if (outer_tau(tau)) n %/% 100L + 1L else n %/% 10L + 1L

# The routines' band has a rank and floor of its own for these levels.
outer_tau <- function(tau) tau < 0.05 || tau > 0.95

# Where y is shifted for the quantile routines: its lower tau-quantile, but
# at tau beyond 0.05 and 0.95 on an elastic-net path the middle of its
# shortest run of rank order statistics where the fit cannot interpolate
# rank observations (rank > p). The band starts as the rank-th smallest
# |y - location| and only narrows from there, and a fit that cannot
# interpolate rank residuals narrows it no further than the rank-th
# nearest residuals to its quantile. Beyond 0.05 and 0.95 fewer than rank
# observations lie past the quantile, so these reach across the tail, and
# the smoothed fit lies outward of the data: at tau = 0.999 its check loss
# was 10-80% above the exact fit's from n = 200 on. From the shortest run
# the band starts narrow, and the fit comes within about 0.1% of the exact
# one. Where the fit can interpolate rank observations, the band narrows
# to its floor as the fit nears interpolation, which its sweeps need: from
# a narrow band they stall (5-70% above the exact fit at n = 100 to 250
# with p = 5 and 10). Runs within a hair of the shortest count as
# shortest, and the one nearest the quantile is taken, so that rounding
# (y in other units, or shifted) does not move the choice. `c0` is the
# lower tau-quantile of y.
quantile_location <- function(y, s, c0) {
  tau <- s$param
  n <- length(y)
  k <- quantile_rank(n, tau)
  at <- ceiling(n * tau)
  if (!outer_tau(tau) || s$alpha == 0 || k < 2L || k <= s$p) {
    return(c0)
  }
  o <- sort(y)
  span <- o[k:n] - o[seq_len(n - k + 1L)]
  short <- which(span <= min(span) * (1 + 1e-8))
  i <- short[which.min(abs(short + (k - 1) / 2 - at))]
  o[i] + span[i] / 2
}

# At p >= n a robust path past n / 2 nonzero coefficients nears
# interpolation: Huber residuals cross into the quadratic zone by the
# hundreds and quantile residuals pile up inside the smoothing band, each
# lambda takes tens to hundreds of Newton sweeps over the largest active
# sets of the path (most of a path's time at n = 1000, p = 5000), and what
# it adds is overfit (cross-validation picks fewer coefficients unless
# nearly every column carries signal).
robust_dfmax <- function(n, p, alpha) {
  if (alpha > 0 && p >= n) max(1L, n %/% 2L) else p
}
