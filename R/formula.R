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
#'   and its intercept column is dropped: the fit always has an unpenalized
#'   intercept of its own (also under `- 1`).
#' @param data A data frame (or list or environment) holding the variables
#'   of `formula`.
#' @param subset Optional expression selecting the rows of `data` to use.
#' @param na.action What to do with rows that have `NA`s: a function such
#'   as [stats::na.omit()] or [stats::na.fail()]; default
#'   `getOption("na.action")`.
#' @param ... For the formula method, arguments of the default method
#'   (`loss`, `alpha`, `tau`, ...); for the default method, nothing (a
#'   misspelt argument is an error).
#' @export
corvane.formula <- function(formula, data, subset, na.action, ...) {
  this.call <- generic_call(match.call(), "corvane")
  d <- formula_design(match.call(expand.dots = FALSE), parent.frame())
  formula_fit(corvane.default(d$x, d$y, ...), d, this.call)
}

#' @rdname cv.corvane
#' @param formula,data,subset,na.action As in the formula method of
#'   [corvane()]; `predict()` then takes `newdata`, a data frame.
#' @export
cv.corvane.formula <- function(formula, data, subset, na.action, ...) {
  this.call <- generic_call(match.call(), "cv.corvane")
  d <- formula_design(match.call(expand.dots = FALSE), parent.frame())
  formula_fit(cv.corvane.default(d$x, d$y, ...), d, this.call)
}

# Evaluates the model frame of a formula method's call where that call was
# made, and builds the design without its intercept column.
formula_design <- function(mcall, env) {
  keep <- match(c("formula", "data", "subset", "na.action"), names(mcall), 0L)
  mf <- mcall[c(1L, keep)]
  mf$drop.unused.levels <- TRUE
  mf[[1L]] <- quote(stats::model.frame)
  mf <- eval(mf, env)
  tt <- attr(mf, "terms")
  if (attr(tt, "response") == 0L) stop_arg("'formula' must have a response: y ~ terms")
  attr(tt, "intercept") <- 1L
  x <- stats::model.matrix(tt, mf)
  contrasts <- attr(x, "contrasts")
  x <- x[, colnames(x) != "(Intercept)", drop = FALSE]
  attr(x, "assign") <- NULL
  if (ncol(x) == 0L) stop_arg("'formula' must have at least one term besides the intercept")
  list(x = x, y = stats::model.response(mf, "numeric"), terms = tt,
       xlevels = stats::.getXlevels(tt, mf), contrasts = contrasts,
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

# The design of new data, built as the fit's was.
formula_newx <- function(object, newdata) {
  if (!is.data.frame(newdata) && !is.list(newdata)) {
    stop_arg("'newdata' must be a data frame")
  }
  tt <- stats::delete.response(object$terms)
  mf <- stats::model.frame(tt, newdata, na.action = stats::na.pass, xlev = object$xlevels)
  x <- stats::model.matrix(tt, mf, contrasts.arg = object$contrasts)
  x[, colnames(x) != "(Intercept)", drop = FALSE]
}

# Everything but the design is the fit's own method's work.
predict_formula <- function(object, newdata, ...) {
  class(object) <- class(object)[-1L]
  if (missing(newdata) || is.null(newdata)) return(predict(object, ...))
  predict(object, formula_newx(object, newdata), ...)
}

#' Predictions from a corvane fit made with a formula
#'
#' @param object A fit of [corvane()] or [cv.corvane()] made with a formula.
#' @param newdata A data frame with the variables of the formula (the
#'   response not needed); factors must have levels seen in the fit.
#' @param ... Passed to the method for matrix fits: `s`, `type`, ...
#' @return As [predict.corvane()] (or the method of the fit's class).
#' @examples
#' df <- data.frame(y = rnorm(40), a = rnorm(40), g = gl(4, 10))
#' fit <- corvane(y ~ a + g, data = df, nlambda = 10)
#' predict(fit, newdata = df[1:3, ], s = 0.01)
#' @md
#' @export
predict.corvane.formula <- function(object, newdata, ...) {
  predict_formula(object, newdata, ...)
}

#' @rdname predict.corvane.formula
#' @export
predict.cv.corvane.formula <- function(object, newdata, ...) {
  predict_formula(object, newdata, ...)
}

# A method's call as the user wrote it: under the generic's name.
generic_call <- function(call, name) {
  call[[1L]] <- as.name(name)
  call
}
