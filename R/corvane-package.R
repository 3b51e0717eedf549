#' Corvane: regularization paths for Huber, quantile and squared-loss regression
#'
#' Fits whole regularization paths of penalized linear regression under the
#' Huber loss (robust regression), a smoothed quantile (check) loss (quantile
#' regression) and the squared loss, with elastic-net or ridge penalties.
#'
#' The main functions are [corvane()] (fit a path), [cv.corvane()]
#' (cross-validate it, serially or on a cluster of the \pkg{parallel}
#' package) and their `coef()`, `predict()`, `print()` and `plot()` methods.
#'
#' @md
#' @keywords internal
#' @useDynLib Corvane, .registration = TRUE
#' @importFrom stats quantile weighted.mean coef predict optimize diffinv
#' @importFrom graphics matplot axis text abline segments points strwidth strheight grconvertX mtext
"_PACKAGE"
