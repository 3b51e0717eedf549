# Corvane demo on the Boston housing data that ships with R (MASS).
library(Corvane)
data("Boston", package = "MASS")
x <- as.matrix(Boston[, setdiff(names(Boston), "medv")])
y <- Boston$medv
n <- nrow(x)
p <- ncol(x) + 1
nlam <- 10L

# Squared-loss ridge path on the standardized design (y centred, since the
# standardized fit leaves the intercept to the caller).
fit <- .C(Corvane:::C_squared_l2,
  beta = double(p * nlam), iter = integer(nlam), lambda = double(nlam),
  x = as.double(cbind(1, x)), y = as.double(y - mean(y)),
  pf = c(0, rep(1, p - 1)), eps = 1e-7, lambda_min = 1e-3,
  nlam = nlam, n = n, p = p, ppflag = 1L, intercept = 1L,
  max_iter = 1000L, user = 0L, message = 0L)
beta <- matrix(fit$beta, p, dimnames = list(c("(Intercept)", colnames(x)),
  sprintf("%.3g", fit$lambda)))
beta[1, ] <- beta[1, ] + mean(y)
cat("Squared-loss ridge path on MASS::Boston (medv ~ .), columns by lambda:\n")
print(round(beta, 4))
cat("\nSweeps per lambda:", fit$iter, "\n")
