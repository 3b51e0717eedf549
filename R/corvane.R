#' Fit a regularization path of penalized robust, quantile or least-squares
#' regression
#'
#' Fits the coefficients of a linear model (with an intercept unless
#' `intercept = FALSE`) along a decreasing sequence of penalty levels
#' `lambda`. For each `lambda` the fit minimises
#' \deqn{L(\beta) + \lambda \sum_j pf_j (\alpha |\beta_j| + (1-\alpha)\beta_j^2/2)}{L(beta) + lambda * sum_j pf_j * (alpha*|beta_j| + (1-alpha)*beta_j^2/2)}
#' where the loss \eqn{L} is the mean Huber loss
#' \eqn{H(r) = r^2/(2\gamma)}{H(r) = r^2/(2 gamma)} for \eqn{|r| \le \gamma}{|r| <= gamma} and
#' \eqn{|r| - \gamma/2}{|r| - gamma/2} beyond (`loss = "huber"`), the mean
#' check loss \eqn{\rho_\tau(r) = r(\tau - I(r < 0))}{rho_tau(r) = r*(tau - I(r < 0))}
#' in a smoothed form (`loss = "quantile"`), or half the mean squared
#' residual (`loss = "squared"`, the objective of `glmnet`'s gaussian
#' family). The intercept is never penalized. `alpha = 1` is the lasso,
#' `0 < alpha < 1` the elastic net, and `alpha = 0` ridge regression, which
#' is fitted by a dedicated ridge path.
#'
#' @section The lambda sequence:
#' Without `lambda`, a sequence of `nlambda` values is spaced evenly on the
#' log scale from `lambda_max` down to `lambda.min.ratio * lambda_max`.
#' For `alpha > 0`, `lambda_max` is the smallest penalty at which every
#' penalized coefficient is zero at the unpenalized fit (for the quantile
#' loss it is taken on the smoothed loss the path starts from, and checked
#' by a fit there: where a penalized coefficient is not zero, the smallest
#' `lambda` that keeps them all at zero is found, to 1%). For
#' `alpha = 0` no penalty makes coefficients exactly zero; `lambda_max` is
#' then 1000 times the size of the loss gradient of the intercept-only fit,
#' relative to the mean absolute residual of that fit, so that the first fit
#' is nearly intercept-only.
#'
#' @section The default gamma:
#' Without `gamma`, the Huber loss takes `k` times a scale of the residuals
#' of a pilot fit. The pilot is a short Huber path (with the call's
#' `alpha` (the lasso for a ridge fit), `penalty.factor` and `preprocess`)
#' at `gamma` = 0.4 times the MAD of `y`, taken at its least penalized
#' `lambda` with at most `nrow(x) / 4` nonzero coefficients (where
#' `ncol(x) <= nrow(x) / 4`, one step to the end of the path; otherwise 20
#' `lambda` values). Being a Huber fit at a `gamma` well inside the spread
#' of `y`, it is pulled by an outlier in `y` no more the larger the outlier
#' is (a least-squares pilot follows it), and its convergence tolerance is
#' relative to the loss of `y` drawn in to 2.5 MADs of its median, so that
#' far outliers do not loosen it either. Where the signal is so much
#' stronger than the noise that this `gamma` is more than twice 1.345 times
#' the scale of the pilot's residuals, outliers within it could still pull,
#' and the pilot is fitted again on its columns at that `gamma` (up to four
#' times, while that still holds). (A pilot at 1.345 times the MAD
#' of `y`, always refitted so, chose gammas of the same prediction error on
#' the benchmark's data at two to three times the cost.) Where
#' `ncol(x) > nrow(x) / 2`, the pilot is two paths on `nrow(x) / 2` columns
#' each, which keeps them cheap: the first (10 `lambda` values, a looser
#' tolerance) on those of the largest scores at the start, the second, at
#' 1.345 times the scale of the first's residuals, on the first's nonzero
#' ones and those of the largest scores at its residuals (where a signal
#' that the first one's crowded out stands out). The scale is that of
#' the residuals within 2.5 scales of their centre, corrected to the normal
#' scale and for the coefficients fitted (as a residual variance is divided
#' by `n - df - 1`).
#'
#' `k` is 1.345, Huber's choice for 95% efficiency under normal errors,
#' unless more residuals lie beyond 2.5 scales than a normal sample has.
#' Then the residuals are taken as a normal core plus those outliers, and
#' `k` is the value in `[0.5, 1.345]` that minimises the mean squared error
#' of the fit under that model: the squared bias of the intercept, which
#' outliers on one side pull the more the larger `k` is, plus the variance
#' of the intercept and of the pilot's coefficients. So `k` comes down
#' with outliers on one side, the more so the larger `nrow(x)`, and less
#' for symmetric heavy tails. Where no pilot can be fitted, the default is
#' half the MAD of `y` (if 0, half its mean absolute deviation; if `y` is
#' constant, 1). The pilot shares the fit's design and costs a fraction of
#' the fit at its `gamma`: about a sixth at 200 rows and 10 or 50 columns
#' and at 1000 rows and 10 or 50, a quarter at 200 rows and 500 columns,
#' a tenth at 1000 rows and 500.
#'
#' Prefer `gamma = "grid"` in [cv.corvane()] when the data may hold bad
#' leverage points (rows far out in `x` whose `y` does not follow the
#' model): they pull the pilot as they pull the fit, and the pilot's
#' residuals do not show them all; and where `ncol(x) > nrow(x)` with a
#' strong signal and gross outliers, which still pull the pilot's first
#' path through the columns it lets in. The grid costs six
#' cross-validations instead of one, and its choice depends on the folds.
#'
#' @section Paths that are not solved:
#' Every fit is checked against the constant fit at the location of `y`,
#' whose objective no solution exceeds at any `lambda`. A `lambda` whose
#' objective (loss plus penalty) is above it, by more than the smoothing
#' of the quantile loss allows, was not solved (the Newton steps ran away
#' or stopped far short): the path is truncated before it with a warning,
#' or refused when that is the first `lambda`. [cv.corvane()] leaves such
#' a `lambda` of a fold, and one that reached `max.iter`, out of that
#' fold's average, with a warning.
#'
#' @section Where the path ends:
#' Like `glmnet`'s, a default path ends before its last `lambda` where it
#' stops being useful: at the first `lambda` (from the fifth on) where the
#' fraction of the null loss explained (`dev.ratio`, the null loss being
#' that of the best constant fit) passes 0.999, or, for the Huber and
#' squared losses, gains less than `1e-5` of itself over the `lambda`
#' before (a quantile path runs on: near interpolation its coordinate
#' descent stands still for a few `lambda` values at a time, and the
#' fraction explained with it, while the fit is still far from its end);
#' and, for the Huber and quantile elastic nets at `ncol(x) >= nrow(x)`,
#' where the default `dfmax` is passed; for the quantile ridge path at
#' `ncol(x) >= nrow(x)`, at the first `lambda` whose fit leaves a tenth of
#' the residuals (a hundredth for `tau` below 0.05 or above 0.95) within
#' `band` of zero, where the smoothing band reaches its floor and the fit
#' nears interpolation; that path is fitted in pieces, each a prefix of
#' the sequence, so its values are those of one call. The fit keeps the
#' `lambda` values up to that point and records where and why it ended in
#' `path.end`; `print()` says so, and [cv.corvane()] chooses among the kept
#' values only. The kept values are exactly those of a path fitted to the
#' end. A path whose last `lambda` fits no better than the best constant
#' warns; its `dev.ratio` is then negative.
#'
#' @section The smoothing band:
#' The quantile routines minimise the check loss smoothed in a band around
#' zero: inside it the loss is quadratic (a uniform-kernel convolution of
#' the check loss whose half-width is the band), which gives the Newton
#' steps their curvature. The band follows the residuals along the path,
#' narrowing to the tenth smallest absolute residual (the hundredth for
#' `tau` below 0.05 or above 0.95), but never below a floor, `band`, in the
#' units of `y`. Wherever the fit interpolates that many observations (near
#' the unpenalized end whenever `ncol(x)` is above about a tenth of
#' `nrow(x)`) the band sits at its floor, which is then the bandwidth of
#' the fit: a narrower floor is closer to exact quantile regression and
#' costs more sweeps (a floor far below the residuals' scale leaves the
#' steps almost no curvature, and the path can take thousands of sweeps
#' per `lambda`).
#'
#' The default floor is set from \eqn{\rho}{rho}, the mean check loss of a
#' pilot fit's residuals about their `tau`-quantile (the pilot is a short
#' squared-loss path: its least penalized fit below `ncol(x) = nrow(x) /
#' 2`, its fit with `nrow(x) / 4` nonzero coefficients beyond). Below
#' `ncol(x) = nrow(x) / 2` that fit is about the least-squares one, whose
#' residuals do not follow the `p + 1` observations exact quantile
#' regression interpolates: their check loss is about \eqn{n / (n - p -
#' 1)}{n / (n - p - 1)} times the exact fit's (1.5 to 1.8 on `mtcars` and
#' `longley` at `tau` 0.1 and 0.9), and \eqn{\rho}{rho} is taken times
#' \eqn{(n - p - 1) / n}{(n - p - 1) / n} there. Then
#' \eqn{band = \rho \min(0.2, k n / (p + 1))}{band = rho * min(0.2, k * n / (p + 1))}
#' below `p = n`, with \eqn{k = 0.05}{k = 0.05}, or \eqn{k = 0.035}{k = 0.035}
#' where `nrow(x) * (ncol(x) + 1)` is at most `1e4` (sweeps are cheap
#' there, and on small collinear designs, where the step rule also leaves
#' the fit short (below), the smoothing's share counts the more), and
#' \eqn{0.2 \rho}{0.2 * rho} at `p >= n`; but at most
#' 0.12 times the MAD of those residuals (the same as \eqn{0.2 \rho}{0.2 * rho}
#' at `tau = 0.5` under normal errors), since heavy tails inflate
#' \eqn{\rho}{rho}; and at least twice the least `band` accepted
#' (`2e-4` times the spread of `y`), which the folds of [cv.corvane()],
#' keeping the band, check against their own `y`. Where `ncol(x) + 1` is below a fifth of the band's rank
#' (a fiftieth of `nrow(x)` for central `tau`), the band never comes near
#' such a floor; no pilot is run, and `band` is `0.001` (`1e-4` for
#' extreme `tau`) times the spread of `y`. Its cost in
#' bias: the check loss of the least penalized fit lies above that of
#' exact quantile regression ([quantreg::rq()]) by about
#' \eqn{0.09 ((p + 1) / n) band / \rho_0}{0.09 * ((p + 1) / n) * band / rho0},
#' \eqn{\rho_0}{rho0} the exact fit's mean check loss: below about 0.5%
#' for the default (0.35% where sweeps are cheap; measured on seven classic
#' data sets, and 0.7% on simulated data at 1000 x 500). On a collinear
#' design coordinate descent also stops short, by what the routine's step
#' rule leaves (see "Units of y and x"), which a narrower band reduces only
#' a little: on `longley` at `tau = 0.5` (16 rows, condition number 110 of
#' the standardized columns) the fit ends about 0.97% above the exact one,
#' of which the smoothing accounts for 0.2%. At `p >= n` the exact fit
#' interpolates and only the estimate matters; a fifth of \eqn{\rho}{rho}, about a
#' twelfth of the residuals' standard deviation under normal errors, is
#' well inside the bandwidths at which smoothing costs no efficiency.
#' Where the fit does not interpolate the band's share of the observations
#' (`ncol(x)` below about a twentieth of `nrow(x)`), the band stays at the
#' tenth smallest absolute residual, about an eighth of the residuals'
#' standard deviation under normal errors, whatever `band` is, and does not
#' shrink with `nrow(x)`: the fit's bias does not vanish with the sample
#' size. Around the quantile the band then holds about a tenth of the
#' observations, which at `tau = 0.9` under normal errors is a half-width
#' of 0.29 standard deviations, and the intercept is off by about
#' \eqn{h^2 q_\tau / 6}{h^2 * q_tau / 6}: 0.019 standard deviations at
#' `nrow(x) = 1e5`, three times its sampling error there (measured; exact
#' quantile regression is unbiased). No choice of `band` helps there, since
#' the floor only ever widens the band; use [quantreg::rq()] where that
#' bias matters.
#'
#' At `tau` below 0.05 or above 0.95 fewer observations than the band's
#' rank lie beyond the quantile, so the band around it would reach across
#' the tail of `y`, and a fit that cannot interpolate that many residuals
#' would never narrow it: the smoothed fit would lie outward of the data
#' (at `tau = 0.999` its check loss was 10% to 80% above the exact one's
#' from `nrow(x) = 200` on). Where `ncol(x)` is below the band's rank,
#' an elastic-net path therefore shifts `y` to the middle of its shortest
#' run of that many order statistics instead of to its quantile: the band
#' starts narrow, and the fit comes within about 0.1% of the exact one
#' (0.2% to 2% with 5 to 20 columns). Where the fit can
#' interpolate them, the band narrows as the fit nears interpolation, which
#' its sweeps need; with heavy tails and few observations such a fit can
#' still end worse than the best constant, which a warning then says.
#'
#' @section Fits at given lambda values:
#' With `lambda` given, the fit runs the default path (`nlambda`,
#' `lambda.min.ratio`; all of it above the smallest given value, whatever
#' its end) with the given values inserted, and returns the given values
#' only, as `glmnet` advises for a single `lambda`. So a value on the
#' default path gives exactly the default path's fit there:
#' `coef(corvane(x, y, lambda = fit$lambda[k]))` equals
#' `coef(fit, s = fit$lambda[k])`. Any other value gives the fit of the path
#' through it, to within the tolerance the same model as at nearby values
#' of the path (for the quantile loss, whose smoothing follows the residuals
#' along the path, a cold start at that value would be another model).
#' When no default sequence exists (`penalty.factor` all zero, or a
#' constant `y`), the given values are fitted as they are.
#'
#' The response is shifted by a location before the native routine is
#' called (its mean for the squared loss, its median for the Huber loss, its
#' lower `tau`-quantile, the best constant fit, for the quantile loss, but
#' see "The smoothing band" for `tau` beyond 0.05 and 0.95) and the shift
#' is added back to the
#' intercept. This leaves the solution unchanged, makes the default sequence
#' and the convergence tolerance independent of the location of `y`, and
#' supplies the intercept where the routine does not estimate one (the
#' squared loss on a standardized design). Without an intercept
#' (`intercept = FALSE`) the response is not shifted.
#'
#' @section Units of y and x:
#' The fit does not depend on the units of `y`. The native routine is
#' always given the shifted response divided by a unit (the standard
#' deviation for the squared loss; the median absolute deviation, or else
#' the mean absolute deviation from the median, for the Huber loss;
#' `1000 * band`, or `1e4 * band` for `tau` below 0.05 or above 0.95, for
#' the quantile loss, which puts the routine's band floor at `band`), with
#' `lambda`, `alpha` and `gamma` mapped to the equivalent problem, and
#' every result is mapped back. The routine applies no coordinate step of
#' `1e-6` or less in those units, so the quantile loss's coefficients are
#' fitted to about `band / 1000` per standard deviation of a column. The
#' coefficients of `corvane(x, s * y)` (Huber: with `s * gamma`; quantile:
#' the default `band` scales with `y`) are `s` times those of
#' `corvane(x, y)` at the equivalent penalty: with the loss of degree
#' \eqn{d} (2 for the squared loss, 1 for the others), `lambda` on `s * y`
#' corresponds to \eqn{\lambda (\alpha s^{1-d} + (1-\alpha) s^{2-d})}{lambda * (alpha * s^(1-d) + (1-alpha) * s^(2-d))}
#' on `y`, with \eqn{\alpha' = \alpha s^{1-d} / (\alpha s^{1-d} + (1-\alpha) s^{2-d})}{alpha' = alpha * s^(1-d) / (alpha * s^(1-d) + (1-alpha) * s^(2-d))}.
#' For the lasso and ridge the default sequence of `s * y` is that of `y`
#' mapped in this way. `lambda`, `beta`, `train.loss`, `gamma` and what
#' `predict()`, `coef()` and [cv.corvane()] report are in the units of `y`.
#'
#' With `preprocess = "standardize"` or `"rescale"` the penalty acts on the
#' coefficients of the prepared columns, and the fit does not depend on
#' the units of any column of `x` either: the columns are brought to unit
#' scale before the call (exactly, by powers of two), and a column in other
#' units gets its coefficient in those units. Only columns that are
#' constant up to rounding (a standard deviation of at most
#' `nrow(x) * .Machine$double.eps` times their root mean square) are
#' dropped; they get coefficient 0 and are named in a warning.
#'
#' With `preprocess = "none"` the penalty acts on the coefficients in the
#' units of `x`, so the fit depends on those units by design, and the
#' routine meets them directly: a column whose range is at most 1e-6 is
#' dropped (named in a warning; its coefficient is 0), and a coordinate
#' step of at most 1e-6 times the spread of `y` per unit of `x` is not
#' applied, so the coefficients of columns with a large spread are fitted
#' less precisely. Columns far from unit scale are not warned about
#' otherwise; standardize them, or use `"standardize"`.
#'
#' Everything the native routine is given (the design, the response, the
#' lambda sequence and the loss parameter) is computed by adding plain
#' doubles in index order, never with R's long-double sums or the BLAS, and
#' the routine's own arithmetic is fixed the same way. So the coefficients
#' and lambdas of a path are the same to the bit with every BLAS library,
#' thread count and architecture, as far as R's `exp()` and `log()` agree:
#' the default lambda sequence takes its steps from them. `train.loss`,
#' `dev.ratio`, predictions and the cross-validated measures of
#' [cv.corvane()] use R's own sums and the BLAS, for speed, and may differ
#' in the last digits between machines. So may the choices made from them
#' when a value sits exactly on a threshold: where a default path ends, the
#' pilot fit behind the default `gamma`, which lambdas of a fold
#' [cv.corvane()] averages, and the lambdas it picks.
#'
#' @param x Numeric input matrix, one row per observation, without an
#'   intercept column (it is added). Not modified. A logical matrix counts
#'   as 0/1. A `Matrix` from package \pkg{Matrix} is made dense (a sparse
#'   one with a message) when that takes at most
#'   `getOption("corvane.dense.limit")` bytes (default 2 GB), and refused
#'   otherwise.
#' @param y Numeric response vector with `nrow(x)` entries. Not modified.
#' @param loss `"huber"` (default), `"quantile"` or `"squared"`.
#' @param alpha Elastic-net mixing parameter: 0 gives ridge, 1 the lasso.
#'   A positive `alpha` must be at least `1e-8` (`lambda_max` grows as
#'   `1 / alpha`).
#' @param gamma Huber transition parameter (`loss = "huber"`), positive,
#'   in the units of `y`. Default: from a short pilot Huber fit, see "The
#'   default gamma". The default is kept by [cv.corvane()] for every fold;
#'   there `gamma` may also be several values or `"grid"`, to choose it by
#'   cross-validation. A given `gamma` must be at least `1e-4` times the
#'   spread of `y` (its MAD, or mean absolute deviation from the median if
#'   that is 0): below that the Huber loss is nearly `|r|` and the fit does
#'   not converge (least absolute deviations are `loss = "quantile"`,
#'   `tau = 0.5`). Refused for the other losses.
#' @param tau Quantile level in `[0.001, 0.999]` for `loss = "quantile"`
#'   (further out the smoothed loss the routines solve degenerates; see
#'   "The smoothing band" beyond 0.05 and 0.95); refused for the other
#'   losses.
#' @param band The floor of the quantile loss's smoothing band, in the
#'   units of `y` (`loss = "quantile"`): positive, at least `1e-4` times
#'   the spread of `y` (its MAD, or mean absolute deviation from the median
#'   if that is 0). Default: from a pilot fit, see "The smoothing band".
#'   Smaller values come closer to exact quantile regression and cost more
#'   sweeps. Kept by [cv.corvane()] for every fold, and by every level of a
#'   `tau` grid given to [cv.corvane()] as the default of each level.
#'   Refused for the other losses.
#' @param nlambda Number of `lambda` values of the default sequence; the
#'   path holds `(ncol(x) + 1)` times the number of `lambda` values it runs
#'   coefficients, at most `2^31 - 1`. A fit whose path and copies of `x`
#'   need more memory than is free is refused before it starts, with the
#'   size.
#' @param lambda.min.ratio Ratio of the last to the first computed `lambda`,
#'   in `(0, 1)`. Default: for `alpha > 0`, `1e-4` when `nrow(x) > ncol(x)`
#'   and `0.01` otherwise; for ridge (`alpha = 0`), `1e-6` and `1e-4`.
#' @param lambda Optional user values: positive, finite and strictly
#'   decreasing (they are not sorted for you). They are fitted on the
#'   default path (see "Fits at given lambda values") and only they are
#'   returned.
#' @param penalty.factor Nonnegative finite factors, one per column of `x`,
#'   multiplying `lambda` for that column; 0 leaves a column unpenalized.
#'   Used as given (not rescaled). Default: all 1.
#' @param offset Optional vector of `nrow(x)` known values added to the
#'   linear predictor, as in `glmnet`: the routine fits `y - offset`,
#'   exactly, for every loss, and [predict()][predict.corvane()] then takes
#'   the offset of new rows as `newoffset`.
#' @param intercept If `FALSE`, the model has no intercept, as
#'   `glmnet(intercept = FALSE)`: the response is not shifted, the columns
#'   are scaled in R without being centred (`"standardize"`: divided by
#'   their population standard deviation; `"rescale"`: by their range) and
#'   the routine runs without an intercept. The null deviance is then that
#'   of the zero fit.
#' @param preprocess How the native routine prepares the columns of `x`:
#'   `"standardize"` (centre and divide by the population standard
#'   deviation), `"rescale"` (map to `[0, 1]`) or `"none"`. Coefficients are
#'   always returned on the scale of `x`. Constant columns are dropped,
#'   keep coefficient 0 and are named in a warning (see Units of y and x).
#' @param screen Screening of columns for `alpha > 0`: `"adaptive"` strong
#'   rule (default), `"strong"` rule, or `"none"`. Screened columns are
#'   checked against the optimality conditions, so the result is the same.
#' @param dfmax Largest number of nonzero coefficients (intercept not
#'   counted) before the path stops; when it is exceeded the path is
#'   truncated at the last fitted `lambda` with a warning. Default
#'   `ncol(x)` (never stops), except for the Huber and quantile elastic
#'   nets at `ncol(x) >= nrow(x)`, where a fit interpolates about as many
#'   observations as it has coefficients: there the default is half of
#'   `nrow(x)`, beyond which Huber residuals cross into the quadratic zone
#'   and quantile residuals into the smoothing band by the hundreds, and
#'   each `lambda` costs tens to hundreds of sweeps over the largest
#'   active sets of the path. Past that share the fit mostly overfits;
#'   where nearly every column carries signal, give `dfmax = ncol(x)` to
#'   fit the rest. A path that ends there says so (see `path.end`)
#'   without a warning. With `lambda` given the default is `ncol(x)`.
#' @param max.iter Cap on the coordinate sweeps at each `lambda`; `lambda`
#'   values that reach it are named in a warning. Default: a budget of
#'   about `2e8` row updates, `2e8 / (nrow(x) * (ncol(x) + 1))` sweeps,
#'   kept between `10000` and `2e6` (sweeps of small problems are cheap,
#'   and a quantile fit that interpolates part of the data converges
#'   slowly: on `longley` at `tau = 0.1` one `lambda` takes 1.4 million).
#' @param eps Convergence tolerance, relative to the loss of the constant
#'   fit at the location of `y`; positive. Default `1e-9` for the squared
#'   loss; `1e-7` for the Huber loss (`1e-9` takes 1.5 to 2 times the time
#'   of a default path, whose objective at `1e-7` is as close to its
#'   minimum as that of `conquer`'s at its default tolerance, or closer);
#'   `1e-6` for the quantile loss, whose sweeps near interpolation converge
#'   slowly (`1e-7` takes two to three times the time at `1000 x 500` and
#'   `200 x 300`, and gave cross-validated coefficient errors the same to
#'   0.4%; the check loss at `1e-6` lies within about `3e-4` of the
#'   converged path's around the lambda cross-validation picks, and 1% to
#'   2% above it toward the least penalized end at `ncol(x) / nrow(x) =
#'   0.5`; give `eps = 1e-7` or less for fits near interpolation). Both
#'   robust losses take `1e-9` where `nrow(x) * (ncol(x) + 1)` is at most
#'   `1e4`: sweeps are cheap there, and small collinear designs need the
#'   tighter tolerance, where coordinate descent otherwise stops short of
#'   the solution. Kept by [cv.corvane()] for every fold.
#' @param trace If `TRUE`, the native routine prints its progress.
#' @param cluster For several `tau`: `NULL` (serial), a number of worker
#'   processes or a cluster, as in [cv.corvane()], over which the levels are
#'   spread. A single path is fitted here.
#' @param progress For several `tau`: show a progress bar counting the
#'   levels fitted. Default `getOption("corvane.progress")`, else
#'   [interactive()].
#'
#' @return An object of class `"corvane"`, a list with
#'   \item{call}{the call.}
#'   \item{beta}{the `(ncol(x) + 1) x length(lambda)` coefficient path, the
#'     intercept in the first row; rows named from `colnames(x)` (`V1`, ...
#'     without them).}
#'   \item{lambda}{the `lambda` values fitted.}
#'   \item{df}{number of nonzero coefficients at each `lambda`, intercept
#'     not counted.}
#'   \item{iter}{coordinate sweeps at each `lambda` (the first `lambda` of
#'     the routine's run also counts the unpenalized fit).}
#'   \item{train.loss}{the mean training loss at each `lambda`: half the
#'     mean squared residual, the mean Huber loss or the mean check loss.}
#'   \item{loss, alpha, gamma, tau, band, penalty.factor, preprocess, screen}{the
#'     settings used.}
#'   \item{nobs, nvars}{dimensions of `x`.}
#'   \item{dev.ratio}{the fraction of the null deviance explained at each
#'     `lambda`: one minus `train.loss` over the loss of the constant fit at
#'     the location of `y` (the zero fit without an intercept, the offset
#'     added to either).}
#'   \item{nulldev}{the null deviance, twice the summed loss of that fit
#'     (see [deviance()][predict.corvane()]).}
#'   \item{intercept, offset}{whether the model has an intercept, and the
#'     offset (`NULL` without one).}
#'   \item{y, x}{the data, which `fitted()` and `residuals()` use; `x`
#'     only when it takes at most `getOption("corvane.keep.x")` bytes
#'     (default `1e8`).}
#'   \item{saturated}{`TRUE` when the path was truncated by `dfmax`.}
#'   \item{path.end}{`NULL`, or where a default path ended before its last
#'     `lambda`: a list with `after` (the index of the last `lambda` kept),
#'     `of` (`nlambda`), `lambda` (its value) and `reason`.}
#'   \item{n.violations}{the number of optimality-condition violations that
#'     screening caused and the routine repaired.}
#'
#' @seealso [cv.corvane()], [predict.corvane()], [plot.corvane()]
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(100 * 5), 100, 5)
#' y <- drop(x %*% c(2, -1, 0, 0, 1)) + rt(100, df = 2)
#' fit <- corvane(x, y, nlambda = 20)
#' fit
#' coef(fit, s = 0.05)
#' median_fit <- corvane(x, y, loss = "quantile", tau = 0.5, nlambda = 20)
#' ridge_fit <- corvane(x, y, loss = "squared", alpha = 0, nlambda = 20)
#' @md
#' @rdname corvane
#' @export
corvane.default <- function(x, y, loss = c("huber", "quantile", "squared"), alpha = 1,
                    gamma, tau = 0.5, band, nlambda = 100, lambda.min.ratio, lambda,
                    penalty.factor, offset = NULL, intercept = TRUE,
                    preprocess = c("standardize", "rescale", "none"),
                    screen = c("adaptive", "strong", "none"), dfmax,
                    max.iter, eps, trace = FALSE, cluster = NULL,
                    progress = NULL, ...) {
  this.call <- generic_call(match.call(), "corvane")
  check_dots(...)
  if (length(tau) > 1L && check_loss(loss) == "quantile") {
    return(corvane_tau(this.call, environment(), cluster, progress))
  }
  given <- call_args(this.call, environment(), drop = c("x", "y", "cluster", "progress"))
  settings <- fit_settings(x, y, corvane_arguments(given))
  keep_x(fit_path(settings, this.call), settings$x)
}
