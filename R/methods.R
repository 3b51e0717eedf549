# The extractors every fit answers the same way: coef(), predict(),
# fitted(), residuals(), deviance(), nobs() and summary() of "corvane",
# "cv.corvane" (and its gamma grid), "corvane.tau" and "cv.corvane.tau"
# objects. An object is seen as its paths, each with the lambdas asked of it
# (object_paths()); a method answers for every path alike and joins the
# answers, one column per path and lambda.

# Coefficients at arbitrary lambda values: linear interpolation in lambda
# between the neighbouring fits, clamped to the ends of the path.
interp_coef <- function(beta, lambda, s) {
  L <- length(lambda)
  out <- matrix(0, nrow(beta), length(s), dimnames = list(rownames(beta), NULL))
  for (i in seq_along(s)) {
    si <- min(max(s[i], lambda[L]), lambda[1L])
    k <- max(which(lambda >= si))
    if (k == L) {
      out[, i] <- beta[, L]
    } else {
      w <- (si - lambda[k + 1L]) / (lambda[k] - lambda[k + 1L])
      out[, i] <- w * beta[, k] + (1 - w) * beta[, k + 1L]
    }
  }
  out
}

check_s <- function(s) {
  if (!is.numeric(s) || length(s) < 1L || anyNA(s) || !all(is.finite(s)) || any(s < 0)) {
    stop_arg("'s' must be a vector of nonnegative finite lambda values")
  }
  as.double(s)
}

# The lambdas of a cross-validation named by s ("lambda.1se", "lambda.min",
# or a unique prefix), or numeric values.
cv_s <- function(object, s) {
  if (!is.character(s)) return(check_s(s))
  names <- c("lambda.1se", "lambda.min")
  k <- pmatch(s, names, duplicates.ok = TRUE)
  if (!length(s) || anyNA(k)) {
    stop_arg("'s' must be \"lambda.1se\", \"lambda.min\" or a vector of lambda values")
  }
  vapply(names[k], function(v) object[[v]], 0, USE.NAMES = FALSE)
}

# The paths of an object, each a list of `fit` (a "corvane" path), `s` (the
# lambdas asked of it; NULL: all fitted), `label` ("" for a single path,
# "tau=0.1" for a level) and `cv` (its cross-validation, or NULL). For
# several levels `s` is one value or vector for every level, or a list with
# one entry per level; a level's default is the least penalized lambda of
# its path, or lambda.1se when cross-validated.
object_paths <- function(object, s) {
  if (!inherits(object, c("corvane.tau", "cv.corvane.tau"))) return(list(path_at(object, s, "")))
  fits <- object$fits
  if (is.list(s)) {
    if (length(s) != length(fits)) {
      stop_arg(sprintf("'s' as a list must have one entry per tau (%d)", length(fits)))
    }
  } else {
    s <- rep(list(s), length(fits))
  }
  lapply(seq_along(fits), function(k) {
    path_at(fits[[k]], s[[k]], paste0("tau=", object$tau[k]), level = TRUE)
  })
}

path_at <- function(object, s, label, level = FALSE) {
  if (inherits(object, "cv.corvane")) {
    return(list(fit = object$corvane.fit, s = cv_s(object, if (is.null(s)) "lambda.1se" else s),
                label = label, cv = object))
  }
  if (is.list(s)) stop_arg("'s' must be a vector of nonnegative finite lambda values")
  s <- if (!is.null(s)) check_s(s) else if (level) min(object$lambda)
  list(fit = object, s = s, label = label, cv = NULL)
}

# One path's coefficients, a column per lambda asked.
path_coef <- function(path) {
  if (is.null(path$s)) return(path$fit$beta)
  b <- interp_coef(path$fit$beta, path$fit$lambda, path$s)
  colnames(b) <- paste0("s", seq_along(path$s) - 1L)
  b
}

# The column names of the joined answers: a path's own alone; a level's
# label where it answers one column, else the label and the column.
joined_names <- function(parts, paths) {
  unlist(lapply(seq_along(parts), function(k) {
    label <- paths[[k]]$label
    inner <- colnames(parts[[k]])
    if (!nzchar(label)) inner else if (length(inner) == 1L) label else paste0(label, ":", inner)
  }))
}

join_columns <- function(parts, paths) {
  out <- do.call(cbind, parts)
  colnames(out) <- joined_names(parts, paths)
  out
}

predict_types <- c("link", "response", "coefficients", "nonzero")

# predict() of any object. `newx` and `newoffset` are NULL when not given;
# `name` is what the caller calls the new inputs, for its messages. With
# own = TRUE the fit's own data are the inputs (the fitted values).
predict_object <- function(object, newx, s, type, newoffset, rearrange = FALSE, name = "newx",
                           own = FALSE) {
  type <- check_choice(type, predict_types, "type")
  paths <- object_paths(object, s)
  coefs <- lapply(paths, path_coef)
  if (!identical(rearrange, FALSE)) {
    check_flag(rearrange, "rearrange")
    if (!type %in% c("link", "response")) {
      stop_arg("'rearrange' applies to type = \"link\" or \"response\" only")
    }
  }
  if (type == "coefficients") return(join_columns(coefs, paths))
  if (type == "nonzero") {
    nz <- lapply(coefs, function(b) {
      lapply(seq_len(ncol(b)), function(k) unname(which(b[-1L, k] != 0)))
    })
    out <- unlist(nz, recursive = FALSE)
    names(out) <- joined_names(coefs, paths)
    return(out)
  }
  if (own) {
    out <- stats::napredict(object$na.action, join_columns(lapply(paths, path_fitted), paths))
    return(if (isTRUE(rearrange)) rearranged(out, length(paths)) else out)
  }
  fit <- paths[[1L]]$fit
  if (is.null(newx)) stop_arg(sprintf("'%s' is needed for type = \"%s\"", name, type))
  newx <- check_x(newx, name, min_rows = 1L)
  if (ncol(newx) != fit$nvars) {
    stop_arg(sprintf("'%s' must have %d columns, like the x of the fit", name, fit$nvars))
  }
  newoffset <- check_newoffset(fit, newoffset, nrow(newx))
  out <- join_columns(lapply(coefs, function(b) linear_predictor(newx, b, newoffset)), paths)
  if (isTRUE(rearrange)) rearranged(out, length(paths)) else out
}

# newx b (with the intercept) plus the offset, one column per column of b.
linear_predictor <- function(newx, b, offset = NULL) {
  # columns whose coefficient is 0 at every lambda add nothing
  nz <- which(rowSums(b[-1L, , drop = FALSE] != 0) > 0)
  out <- newx[, nz, drop = FALSE] %*% b[nz + 1L, , drop = FALSE] + rep(b[1L, ], each = nrow(newx))
  if (!is.null(offset)) out <- out + offset
  out
}

check_newoffset <- function(fit, newoffset, n) {
  if (is.null(fit$offset)) {
    if (!is.null(newoffset)) stop_arg("'newoffset' is given, but the fit has no offset")
    return(NULL)
  }
  if (is.null(newoffset)) stop_arg("'newoffset' is needed: the fit has an offset")
  if (!is.numeric(newoffset) || length(newoffset) != n || !all(is.finite(newoffset))) {
    stop_arg(sprintf("'newoffset' must be %d finite numbers, one per row of the new inputs", n))
  }
  as.double(newoffset)
}

# Each row's predictions sorted across the (increasing) levels, for each
# lambda asked of every level alike.
rearranged <- function(pred, levels) {
  if (levels < 2L) return(pred)
  per <- ncol(pred) / levels
  if (per != round(per)) stop_arg("'rearrange' needs as many lambdas at every level")
  for (j in seq_len(per)) {
    cols <- j + per * (seq_len(levels) - 1L)
    pred[, cols] <- t(apply(pred[, cols, drop = FALSE], 1L, sort))
  }
  pred
}

# The x a fit was made on, which a fit keeps when it takes at most
# getOption("corvane.keep.x") bytes (default 1e8, 100 MB).
keep_x <- function(fit, x) {
  bytes <- 8 * as.double(nrow(x)) * as.double(ncol(x))
  fit["x"] <- list(if (bytes <= getOption("corvane.keep.x", 1e8)) x)
  fit
}

path_x <- function(fit) {
  if (is.null(fit$x)) {
    stop_arg(sprintf(paste0("the fit did not keep its x (%s, more than options(corvane.keep.x) = %s), ",
                            "which fitted values, residuals and deviances between its lambdas need: ",
                            "use predict(fit, newx = x)"),
                     format_bytes(8 * fit$nobs * fit$nvars),
                     format_bytes(getOption("corvane.keep.x", 1e8))))
  }
  fit$x
}

# Fitted values of a path at the lambdas asked, offset included.
path_fitted <- function(path) linear_predictor(path_x(path$fit), path_coef(path), path$fit$offset)

# Twice the summed training loss at the lambdas asked (for the squared loss
# the residual sum of squares, glmnet's deviance). At fitted lambdas it is
# the fit's own training loss; between them it needs the data.
path_deviance <- function(path) {
  fit <- path$fit
  at <- if (is.null(path$s)) seq_along(fit$lambda) else match(path$s, fit$lambda)
  if (!anyNA(at)) return(2 * fit$nobs * fit$train.loss[at])
  r <- fit$y - path_fitted(path)
  2 * colSums(loss_entry(fit$loss)$value(r, fit_param(fit)))
}

#' Coefficients, predictions and other extractors of corvane fits
#'
#' Every fit of the package answers these the same way: a path
#' ([corvane()]), a cross-validation ([cv.corvane()], also over several
#' `gamma`), and several quantile levels of either (`"corvane.tau"`,
#' `"cv.corvane.tau"`). Each method is taken at lambda values `s`; a value
#' between two fitted ones gets the coefficients interpolated linearly in
#' `lambda` between its neighbours (as `s` in `glmnet`), and values outside
#' the fitted range get the nearest end of the path.
#'
#' @section The lambdas `s`:
#' - a path: numeric values; default all fitted ones.
#' - a cross-validation: `"lambda.1se"` (default), `"lambda.min"`, or
#'   numeric values.
#' - several levels of `tau`: as for one level, the same for every level,
#'   or a list with one entry per level. A level's default is the least
#'   penalized `lambda` of its path, or `"lambda.1se"` when
#'   cross-validated.
#'
#' Answers have one column per level and lambda. For a single path the
#' columns are named `s0`, `s1`, ...; for several levels by the level
#' (`tau=0.1`) when each answers one lambda, else by both (`tau=0.1:s0`).
#'
#' @section Deviance:
#' `deviance()` is twice the summed training loss: for the squared loss the
#' residual sum of squares, as `deviance()` of a `glmnet` fit; for the
#' Huber and quantile losses twice the summed Huber or check loss. The
#' fit's `dev.ratio` is one minus the deviance over `nulldev`, that of the
#' constant fit at the location of `y` (of the zero fit when
#' `intercept = FALSE`; with an offset, the offset plus that constant).
#'
#' @section Data kept:
#' `fitted()`, `residuals()` and `deviance()` between fitted lambdas need
#' the data: a fit keeps its `y` and offset, and its `x` when it takes at
#' most `getOption("corvane.keep.x")` bytes (default `1e8`). For a larger
#' `x`, use `predict(fit, newx = x)`. A fit made with a formula and
#' `na.action = na.exclude` pads them with `NA` for the rows left out, as
#' `lm` does.
#'
#' @param object A fit: `"corvane"`, `"cv.corvane"`, `"corvane.tau"` or
#'   `"cv.corvane.tau"`.
#' @param newx Matrix of new inputs (the columns of the `x` of the fit), for
#'   `type = "link"` or `"response"`.
#' @param s Values of `lambda` (see the section on them).
#' @param type `"link"` and `"response"` (the same here: the fitted values
#'   of a linear model), `"coefficients"`, or `"nonzero"` (column indexes of
#'   `x` with nonzero coefficients).
#' @param newoffset For a fit with an offset, the offset of the rows of
#'   `newx`; refused for a fit without one.
#' @param rearrange Several levels of `tau`: if `TRUE`, each row's
#'   predictions are sorted across the levels (see [corvane.tau]).
#' @param ... Not used; anything given is refused.
#' @return `predict()` with `"link"` or `"response"`: a matrix, a row per
#'   row of `newx`; `coef()` and `"coefficients"`: a matrix, the intercept
#'   in the first row; `"nonzero"`: a list of integer vectors; `fitted()`
#'   and `residuals()`: a matrix, a row per observation; `deviance()`: a
#'   vector; `nobs()`: the number of observations. Each has a column (entry)
#'   per level and lambda. `summary()`: an object whose print shows the
#'   settings, a table of the lambdas asked (with the degrees of freedom,
#'   the percentage of the null deviance explained, and for a
#'   cross-validation its measure) and the coefficients that are nonzero at
#'   any of them.
#' @seealso [corvane()], [cv.corvane()], [plot.corvane()]
#' @examples
#' set.seed(2)
#' x <- matrix(rnorm(60 * 4), 60, 4)
#' y <- x[, 1] - x[, 2] + rnorm(60)
#' fit <- corvane(x, y, nlambda = 15)
#' predict(fit, x[1:3, ], s = c(0.1, 0.01))
#' predict(fit, type = "nonzero", s = 0.1)
#' deviance(fit, s = 0.1)
#' summary(fit, s = 0.1)
#' cv <- cv.corvane(x, y, loss = "squared", nlambda = 15, nfolds = 4)
#' coef(cv, s = "lambda.min")
#' head(residuals(cv))
#' @name predict.corvane
#' @md
NULL

#' @rdname predict.corvane
#' @export
predict.corvane <- function(object, newx, s = NULL, type = predict_types, newoffset, ...) {
  check_dots(...)
  predict_object(object, if (!missing(newx)) newx, s, type, if (!missing(newoffset)) newoffset)
}

#' @rdname predict.corvane
#' @export
predict.cv.corvane <- function(object, newx, s = "lambda.1se", type = predict_types, newoffset, ...) {
  check_dots(...)
  predict_object(object, if (!missing(newx)) newx, s, type, if (!missing(newoffset)) newoffset)
}

#' @rdname predict.corvane
#' @export
predict.corvane.tau <- function(object, newx, s = NULL, type = predict_types, newoffset,
                                rearrange = FALSE, ...) {
  check_dots(...)
  predict_object(object, if (!missing(newx)) newx, s, type, if (!missing(newoffset)) newoffset,
                 rearrange)
}

#' @rdname predict.corvane
#' @export
predict.cv.corvane.tau <- function(object, newx, s = "lambda.1se", type = predict_types, newoffset,
                                   rearrange = FALSE, ...) {
  check_dots(...)
  predict_object(object, if (!missing(newx)) newx, s, type, if (!missing(newoffset)) newoffset,
                 rearrange)
}

#' @rdname predict.corvane
#' @export
coef.corvane <- function(object, s = NULL, ...) {
  check_dots(...)
  predict_object(object, NULL, s, "coefficients", NULL)
}

#' @rdname predict.corvane
#' @export
coef.cv.corvane <- function(object, s = "lambda.1se", ...) {
  check_dots(...)
  predict_object(object, NULL, s, "coefficients", NULL)
}

#' @rdname predict.corvane
#' @export
coef.corvane.tau <- coef.corvane

#' @rdname predict.corvane
#' @export
coef.cv.corvane.tau <- coef.cv.corvane

# fitted(), residuals() and deviance() of any object, padded for the rows
# a formula's na.exclude left out.
fitted_object <- function(object, s) predict_object(object, NULL, s, "link", NULL, own = TRUE)

residuals_object <- function(object, s) {
  paths <- object_paths(object, s)
  out <- join_columns(lapply(paths, function(path) path$fit$y - path_fitted(path)), paths)
  stats::naresid(object$na.action, out)
}

deviance_object <- function(object, s) {
  paths <- object_paths(object, s)
  parts <- lapply(paths, function(path) {
    d <- path_deviance(path)
    matrix(d, 1L, dimnames = list(NULL, colnames(path_coef(path))))
  })
  drop(join_columns(parts, paths)[1L, ])
}

#' @rdname predict.corvane
#' @importFrom stats fitted
#' @export
fitted.corvane <- function(object, s = NULL, ...) {
  check_dots(...)
  fitted_object(object, s)
}

#' @rdname predict.corvane
#' @export
fitted.cv.corvane <- function(object, s = "lambda.1se", ...) {
  check_dots(...)
  fitted_object(object, s)
}

#' @rdname predict.corvane
#' @export
fitted.corvane.tau <- fitted.corvane

#' @rdname predict.corvane
#' @export
fitted.cv.corvane.tau <- fitted.cv.corvane

#' @rdname predict.corvane
#' @importFrom stats residuals
#' @export
residuals.corvane <- function(object, s = NULL, ...) {
  check_dots(...)
  residuals_object(object, s)
}

#' @rdname predict.corvane
#' @export
residuals.cv.corvane <- function(object, s = "lambda.1se", ...) {
  check_dots(...)
  residuals_object(object, s)
}

#' @rdname predict.corvane
#' @export
residuals.corvane.tau <- residuals.corvane

#' @rdname predict.corvane
#' @export
residuals.cv.corvane.tau <- residuals.cv.corvane

#' @rdname predict.corvane
#' @importFrom stats deviance
#' @export
deviance.corvane <- function(object, s = NULL, ...) {
  check_dots(...)
  deviance_object(object, s)
}

#' @rdname predict.corvane
#' @export
deviance.cv.corvane <- function(object, s = "lambda.1se", ...) {
  check_dots(...)
  deviance_object(object, s)
}

#' @rdname predict.corvane
#' @export
deviance.corvane.tau <- deviance.corvane

#' @rdname predict.corvane
#' @export
deviance.cv.corvane.tau <- deviance.cv.corvane

# The same number of observations for every path of an object.
nobs_object <- function(object, ...) {
  check_dots(...)
  object_paths(object, NULL)[[1L]]$fit$nobs
}

#' @rdname predict.corvane
#' @importFrom stats nobs
#' @export
nobs.corvane <- nobs_object

#' @rdname predict.corvane
#' @export
nobs.cv.corvane <- nobs_object

#' @rdname predict.corvane
#' @export
nobs.corvane.tau <- nobs_object

#' @rdname predict.corvane
#' @export
nobs.cv.corvane.tau <- nobs_object

# summary() of any object: a row per level and lambda asked, and the
# coefficients there. By default a path is shown at its least penalized
# lambda, a cross-validation at lambda.min and lambda.1se.
summary_object <- function(object, s, cv) {
  if (is.null(s) && cv) s <- c("lambda.min", "lambda.1se")
  named <- cv && identical(s, c("lambda.min", "lambda.1se"))
  paths <- object_paths(object, if (is.null(s) && !cv) list_end(object) else s)
  parts <- lapply(paths, function(path) {
    b <- path_coef(path)
    if (named) colnames(b) <- c("min", "1se")
    b
  })
  coefs <- join_columns(parts, paths)
  tab <- do.call(rbind, lapply(seq_along(paths), function(k) {
    path <- paths[[k]]
    fit <- path$fit
    b <- parts[[k]]
    dev <- tryCatch(path_deviance(path), error = function(e) rep(NA_real_, ncol(b)))
    row <- data.frame(Lambda = if (is.null(path$s)) fit$lambda else path$s,
                      Df = as.integer(colSums(b[-1L, , drop = FALSE] != 0)),
                      `%Dev` = 100 * (1 - dev / fit$nulldev), check.names = FALSE)
    if (!is.null(path$cv)) {
      at <- match(row$Lambda, path$cv$lambda)
      row$Measure <- path$cv$cvm[at]
      row$SE <- path$cv$cvsd[at]
    }
    row
  }))
  rownames(tab) <- colnames(coefs)
  first <- paths[[1L]]
  param <- if (nzchar(first$label)) paste(format(object$tau), collapse = ", ") else fit_param(first$fit)
  structure(list(call = object$call, settings = describe_fit(first$fit, param),
                 measure = if (!is.null(first$cv)) first$cv$name,
                 table = tab, coefficients = coefs), class = "summary.corvane")
}

# The least penalized lambda of a single path (that of each level is the
# levels' own default).
list_end <- function(object) {
  if (inherits(object, "corvane")) min(object$lambda)
}

# The settings of a path in one line; `param` stands for the loss
# parameter, as several levels of tau do.
describe_fit <- function(fit, param = fit_param(fit)) {
  digits <- max(3, getOption("digits") - 3)
  what <- loss_entry(fit$loss)$label(param, digits)
  for (name in names(loss_entry(fit$loss)$extras)) {
    what <- sprintf("%s, %s = %s", what, name, format(signif(fit[[name]], digits)))
  }
  extra <- c(if (identical(fit$intercept, FALSE)) "no intercept", if (!is.null(fit$offset)) "offset")
  sprintf("Loss: %s, alpha = %s; %d observations, %d columns%s", what, format(fit$alpha),
          fit$nobs, fit$nvars, if (length(extra)) paste0("; ", paste(extra, collapse = ", ")) else "")
}

#' @rdname predict.corvane
#' @export
summary.corvane <- function(object, s = NULL, ...) {
  check_dots(...)
  summary_object(object, s, cv = FALSE)
}

#' @rdname predict.corvane
#' @export
summary.cv.corvane <- function(object, s = NULL, ...) {
  check_dots(...)
  summary_object(object, s, cv = TRUE)
}

#' @rdname predict.corvane
#' @export
summary.corvane.tau <- summary.corvane

#' @rdname predict.corvane
#' @export
summary.cv.corvane.tau <- summary.cv.corvane

#' @rdname predict.corvane
#' @param x A `"summary.corvane"` object.
#' @param digits Significant digits.
#' @export
print.summary.corvane <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  check_dots(...)
  cat("\nCall: ", deparse(x$call), "\n\n", x$settings, "\n", sep = "")
  if (!is.null(x$measure)) cat("Cross-validated:", x$measure, "\n")
  cat("\n")
  tab <- x$table
  tab[] <- lapply(tab, function(v) if (is.double(v)) signif(v, digits) else v)
  print(tab)
  b <- x$coefficients
  shown <- rowSums(b != 0) > 0
  shown[1L] <- TRUE
  cat("\nCoefficients:\n")
  print(signif(b[shown, , drop = FALSE], digits))
  if (!all(shown)) cat(sprintf("(%d more are zero at every lambda shown)\n", sum(!shown)))
  invisible(x)
}

#' Print a corvane path
#'
#' Prints the call and, for each `lambda`, the number of nonzero
#' coefficients (intercept not counted), the percentage of the null
#' deviance explained and the mean training loss, and where and why a
#' default path ended early.
#'
#' @param x A `"corvane"` fit.
#' @param digits Significant digits.
#' @param ... Not used; anything given is refused.
#' @return `x`, invisibly.
#' @md
#' @export
print.corvane <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  check_dots(...)
  cat("\nCall: ", deparse(x$call), "\n\n", sep = "")
  cat(describe_fit(x), "\n\n", sep = "")
  print(data.frame(Df = x$df, `%Dev` = signif(100 * x$dev.ratio, digits),
                   Loss = signif(x$train.loss, digits), Lambda = signif(x$lambda, digits),
                   check.names = FALSE))
  end <- x$path.end
  if (!is.null(end)) {
    cat(sprintf("\nThe path ended after lambda %d of %d (%s): %s.\n", end$after, end$of,
                format(signif(end$lambda, digits)), end$reason))
  }
  invisible(x)
}

#' Plot the coefficient paths of a corvane fit
#'
#' One line per coefficient (the intercept left out) against
#' \eqn{\log(\lambda)}{log(lambda)}, the L1 norm of the coefficients or the
#' fraction of the null deviance explained (`dev.ratio`), as `glmnet`
#' plots its paths, with the number of nonzero coefficients along the top
#' axis.
#'
#' @param x A `"corvane"` fit.
#' @param xvar `"lambda"` (log scale), `"norm"` (L1 norm) or `"dev"`
#'   (fraction of the null deviance explained).
#' @param label If `TRUE`, the lines are labelled with the variable names
#'   at the end of the path.
#' @param ... Further graphical parameters for [graphics::matplot()].
#' @return `x`, invisibly.
#' @examples
#' set.seed(3)
#' x <- matrix(rnorm(50 * 4), 50, 4, dimnames = list(NULL, letters[1:4]))
#' fit <- corvane(x, x[, 1] + rnorm(50), nlambda = 15)
#' plot(fit, label = TRUE)
#' plot(fit, xvar = "norm")
#' @md
#' @export
plot.corvane <- function(x, xvar = c("lambda", "norm", "dev"), label = FALSE, ...) {
  xvar <- check_choice(xvar, c("lambda", "norm", "dev"), "xvar")
  label <- check_flag(label, "label")
  check_graphics_dots(..., fun = list(matplot, graphics::plot.default))
  b <- x$beta[-1L, , drop = FALSE]
  h <- switch(xvar, lambda = log(x$lambda), norm = colSums(abs(b)), dev = x$dev.ratio)
  xlab <- switch(xvar, lambda = "log(lambda)", norm = "L1 norm",
                 dev = "Fraction of the null deviance explained")
  # the least penalized end of the path: the left of log(lambda)
  end <- which.max(if (xvar == "lambda") -h else h)
  side <- if (xvar == "lambda") -1 else 1
  shown <- if (label) which(b[, end] != 0) else integer()
  args <- list(type = "l", lty = 1, xlab = xlab, ylab = "Coefficients")
  if (length(shown)) args$xlim <- label_room(h, rownames(b)[shown], side, label_cex)
  dots <- list(...)
  args[names(dots)] <- dots
  do.call(matplot, c(list(h, t(b)), args))
  abline(h = 0, lty = 3, col = "grey")
  df_axis(h, x$df)
  if (length(shown)) path_labels(h[end], b[shown, end], rownames(b)[shown], side)
  invisible(x)
}

label_cex <- 0.7

# The number of nonzero coefficients along the top, as glmnet shows it: at
# pretty ticks within the path (its value at the nearest fitted point),
# not at every lambda, where the numbers would run together.
df_axis <- function(h, df) {
  at <- pretty(h)
  at <- at[at >= min(h) & at <= max(h)]
  near <- vapply(at, function(a) which.min(abs(h - a)), 0L)
  axis(3, at = at, labels = df[near], tick = FALSE, line = -0.5, cex.axis = 0.8)
}

# The x range of a coefficient plot with room beside the end of the path
# (side -1: left, 1: right) for its labels and their leaders.
label_room <- function(h, labels, side, cex) {
  inches <- max(strwidth(labels, "inches", cex = cex)) + 0.2
  share <- min(0.4, inches / par("pin")[1L])
  r <- range(h)
  more <- if (diff(r) > 0) diff(r) * share / (1 - share) else 1
  if (side < 0) c(r[1L] - more, r[2L]) else c(r[1L], r[2L] + more)
}

# Labels of the lines ending at (x, y), spread apart so that none overlaps
# another, each joined to its line by a short leader.
path_labels <- function(x, y, labels, side) {
  usr <- par("usr")
  cex <- label_cex
  gap <- 1.2 * strheight("M", cex = cex)
  room <- usr[4L] - usr[3L]
  # crowded beyond the plot's height: smaller labels, down to a limit
  if (length(y) * gap > room) {
    cex <- max(0.35, cex * room / (length(y) * gap))
    gap <- 1.2 * strheight("M", cex = cex)
  }
  at <- spread_labels(y, gap, usr[3L] + gap / 2, usr[4L] - gap / 2)
  reach <- side * diff(grconvertX(c(0, 0.12), "inches", "user"))
  segments(x, y, x + reach, at, col = "grey50", lwd = 0.7, xpd = NA)
  text(x + reach, at, labels, pos = if (side < 0) 2 else 4, offset = 0.15, cex = cex, xpd = NA)
}

# Heights for labels wanted at y, at least `gap` apart: crowded labels form
# groups, each centred where its members want to be and kept within
# [lo, hi]; groups that then meet merge.
spread_labels <- function(y, gap, lo, hi) {
  if (!length(y)) return(numeric())
  o <- order(y)
  want <- y[o]
  place <- function(g) {
    at <- mean(want[g]) + gap * (seq_along(g) - (length(g) + 1) / 2)
    if (at[1L] < lo) at <- at + (lo - at[1L])
    if (at[length(at)] > hi) at <- at - (at[length(at)] - hi)
    at
  }
  groups <- as.list(seq_along(want))
  repeat {
    at <- lapply(groups, place)
    meet <- which(vapply(seq_len(length(at) - 1L), function(k) {
      at[[k + 1L]][1L] - at[[k]][length(at[[k]])] < gap * (1 - 1e-9)
    }, NA))
    if (!length(meet)) break
    k <- meet[1L]
    groups[[k]] <- c(groups[[k]], groups[[k + 1L]])
    groups[[k + 1L]] <- NULL
  }
  out <- numeric(length(y))
  out[o] <- unlist(at)
  out
}

# A plot method's ... hold arguments of the plotting functions `fun` and
# graphical parameters only; anything else is refused, as elsewhere. The
# parameters' names are the list par() checks against, read without
# opening a device (par() itself would open one).
check_graphics_dots <- function(..., fun) {
  given <- names(list(...))
  if (!...length()) return(invisible())
  pars <- get0(".Pars", envir = asNamespace("graphics"), inherits = FALSE)
  if (!is.character(pars)) return(invisible())
  if (is.null(given)) given <- character(...length())
  known <- c(pars, unlist(lapply(fun, function(f) names(formals(f)))))
  bad <- given[given == "" | !given %in% setdiff(known, "...")]
  if (length(bad)) {
    bad[bad == ""] <- "(unnamed)"
    stop_arg(sprintf("unknown argument%s: %s", if (length(bad) > 1L) "s" else "",
                     paste(bad, collapse = ", ")))
  }
}
