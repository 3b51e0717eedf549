# Seven small well-known data sets as (x, y): the convergence stage fits
# them at the defaults, and bench/quantile-hard.R compares their check loss
# with rq's.
classic_sets <- function() {
  engel <- NULL
  data("engel", package = "quantreg", envir = environment())
  aq <- airquality[complete.cases(airquality), ]
  list(
    mtcars = list(as.matrix(mtcars[, -1]), mtcars$mpg),
    longley = list(as.matrix(longley[, -7]), longley$Employed),
    swiss = list(as.matrix(swiss[, -1]), swiss$Fertility),
    stackloss = list(as.matrix(stackloss[, -4]), stackloss$stack.loss),
    airquality = list(as.matrix(aq[, -1]), aq$Ozone),
    engel = list(as.matrix(engel[, "income", drop = FALSE]), engel$foodexp),
    Boston = list(as.matrix(MASS::Boston[, -14]), MASS::Boston$medv))
}
