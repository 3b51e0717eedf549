# The formula front end: a model frame and model.matrix() build the x and y
# of the matrix interface, and the terms stay with the fit for predict().

#' @rdname corvane
#' @export
corvane <- function(x, ...) UseMethod("corvane")

#' @rdname cv.corvane
#' @export
cv.corvane <- function(x, ...) UseMethod("cv.corvane")

#' @rdname corvane
#' @param formula A model formula `response ~ terms`. Factors are expanded
#'   by [stats::model.matrix()] with the contrasts of `options("contrasts")`
#'   and its intercept column is dropped: the fit has an unpenalized
#'   intercept of its own (also under `- 1`), unless `intercept = FALSE`,
#'   which codes the first factor by all its levels, as `- 1` does for
#'   [stats::lm()]. Terms `offset()` and the argument `offset` are
#'   evaluated in `data`, as by `lm()`, and again in `newdata` by
#'   [predict()][predict.corvane.formula()].
#' @param data A data frame (or list or environment) holding the variables
#'   of `formula`.
#' @param subset Optional expression selecting the rows of `data` to use.
#' @param na.action What to do with rows that have `NA`s: a function such
#'   as [stats::na.omit()], [stats::na.exclude()] or [stats::na.fail()];
#'   default `getOption("na.action")`.
#' @param ... For the formula method, arguments of the default method
#'   (`loss`, `alpha`, `tau`, ...); for the default method, nothing (a
#'   misspelt argument is an error).
#' @md
#' @export
corvane.formula <- function(formula, data, subset, na.action, offset, ...) {
  this.call <- generic_call(match.call(), "corvane")
  d <- formula_design(match.call(expand.dots = FALSE), parent.frame(), ...)
  formula_fit(corvane.default(d$x, d$y, offset = d$offset, ...), d, this.call)
}

#' @rdname cv.corvane
#' @param formula,data,subset,na.action,offset As in the formula method of
#'   [corvane()]; `predict()` then takes `newdata`, a data frame.
#' @md
#' @export
cv.corvane.formula <- function(formula, data, subset, na.action, offset, ...) {
  this.call <- generic_call(match.call(), "cv.corvane")
  d <- formula_design(match.call(expand.dots = FALSE), parent.frame(), ...)
  formula_fit(cv.corvane.default(d$x, d$y, offset = d$offset, ...), d, this.call)
}

# Evaluates the model frame of a formula method's call where that call was
# made, and builds the design without its intercept column (coded as with
# one, unless the call asks for intercept = FALSE). `...` are the call's
# other arguments.
formula_design <- function(mcall, env, ...) {
  keep <- match(c("formula", "data", "subset", "na.action", "offset"), names(mcall), 0L)
  mf <- mcall[c(1L, keep)]
  mf$drop.unused.levels <- TRUE
  mf[[1L]] <- quote(stats::model.frame)
  mf <- eval(mf, env)
  tt <- attr(mf, "terms")
  if (attr(tt, "response") == 0L) stop_arg("'formula' must have a response: y ~ terms")
  attr(tt, "intercept") <- as.integer(!isFALSE(list(...)$intercept))
  x <- stats::model.matrix(tt, mf)
  contrasts <- attr(x, "contrasts")
  x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
  attr(x, "assign") <- NULL
  if (ncol(x) == 0L) stop_arg("'formula' must have at least one term besides the intercept")
  list(x = x, y = stats::model.response(mf, "numeric"), offset = stats::model.offset(mf),
       terms = tt, xlevels = stats::.getXlevels(tt, mf), contrasts = contrasts,
       na.action = attr(mf, "na.action"))
}

formula_fit <- function(fit, d, this.call) {
  fit$call <- this.call
  fit$terms <- d$terms
  fit$xlevels <- d$xlevels
  fit$contrasts <- d$contrasts
  fit$na.action <- d$na.action
  front <- if (startsWith(class(fit)[1L], "cv.")) "cv.corvane.formula" else "corvane.formula"
  class(fit) <- c(front, class(fit))
  fit
}

# The design and offset of new data, built as the fit's were: rows with
# NA kept (their predictions are NA), the offset's terms and the call's
# offset argument evaluated in newdata, as predict.lm() does.
formula_newx <- function(object, newdata) {
  if (!is.data.frame(newdata) && !is.list(newdata)) {
    stop_arg("'newdata' must be a data frame")
  }
  tt <- stats::delete.response(object$terms)
  in_newdata <- function(expr) {
    tryCatch(expr, error = function(e) stop_arg(sprintf("'newdata': %s", conditionMessage(e))))
  }
  mf <- in_newdata(stats::model.frame(tt, newdata, na.action = stats::na.pass, xlev = object$xlevels))
  x <- stats::model.matrix(tt, mf, contrasts.arg = object$contrasts)
  offset <- stats::model.offset(mf)
  if (!is.null(object$call$offset)) {
    offset <- in_newdata(eval(object$call$offset, newdata, environment(object$terms))) +
      if (is.null(offset)) 0 else offset
  }
  list(x = x[, colnames(x) != "(Intercept)", drop = FALSE], offset = offset)
}

# predict() of a fit made with a formula: the fit's own method on the
# design of newdata, NA for its rows with NA; without newdata the fitted
# values, padded for the rows na.exclude left out.
predict_formula <- function(object, newdata, s = NULL, type = predict_types, rearrange = FALSE, ...) {
  if ("newx" %in% names(list(...))) {
    stop_arg("'newx': a fit made with a formula takes its new inputs as 'newdata', a data frame")
  }
  if ("newoffset" %in% names(list(...))) {
    stop_arg("'newoffset': a fit made with a formula takes its offset from 'newdata'")
  }
  check_dots(...)
  class(object) <- class(object)[-1L]
  if (!identical(rearrange, FALSE) && !inherits(object, c("corvane.tau", "cv.corvane.tau"))) {
    check_dots(rearrange = rearrange)
  }
  type <- check_choice(type, predict_types, "type")
  if (type %in% c("coefficients", "nonzero")) return(predict_object(object, NULL, s, type, NULL))
  if (missing(newdata) || is.null(newdata)) {
    return(predict_object(object, NULL, s, type, NULL, rearrange, own = TRUE))
  }
  nd <- formula_newx(object, newdata)
  ok <- stats::complete.cases(nd$x)
  if (!is.null(nd$offset)) ok <- ok & !is.na(nd$offset)
  # with no complete row, one of zeros gives the answer's columns
  rows <- if (any(ok)) ok else 1L
  x <- if (any(ok)) nd$x else matrix(0, 1L, ncol(nd$x))
  offset <- if (any(ok)) nd$offset else if (!is.null(nd$offset)) 0
  pred <- predict_object(object, x[rows, , drop = FALSE], s, type, offset[rows], rearrange,
                         name = "newdata")
  out <- matrix(NA_real_, nrow(nd$x), ncol(pred), dimnames = list(rownames(nd$x), colnames(pred)))
  out[ok, ] <- pred[seq_len(sum(ok)), ]
  out
}

#' Predictions from a corvane fit made with a formula
#'
#' As [predict.corvane()], with new inputs as a data frame: a row with an
#' `NA` in a variable of the formula gets `NA`, as [stats::predict.lm()]
#' gives it, whatever the fit's `na.action`. Without `newdata`, the fitted
#' values (with `na.action = na.exclude`, `NA` for the rows left out).
#'
#' @param object A fit of [corvane()] or [cv.corvane()] made with a formula.
#' @param newdata A data frame with the variables of the formula (the
#'   response not needed); factors must have levels seen in the fit. The
#'   offset, if any, is evaluated in it.
#' @param s,type As in [predict.corvane()].
#' @param rearrange Several levels of `tau`: as in [predict.corvane()].
#' @param ... Not used; anything given is refused.
#' @return As [predict.corvane()], a row per row of `newdata`.
#' @examples
#' df <- data.frame(y = rnorm(40), a = rnorm(40), g = gl(4, 10))
#' fit <- corvane(y ~ a + g, data = df, nlambda = 10)
#' predict(fit, newdata = df[1:3, ], s = 0.01)
#' head(predict(fit, s = 0.01))
#' @md
#' @export
predict.corvane.formula <- function(object, newdata, s = NULL, type = predict_types,
                                    rearrange = FALSE, ...) {
  predict_formula(object, newdata, s, type, rearrange, ...)
}

#' @rdname predict.corvane.formula
#' @export
predict.cv.corvane.formula <- predict.corvane.formula
