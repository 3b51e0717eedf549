# The five classes of fit on one small fixture, for the tests of the
# methods every fit answers alike.
methods_fixture <- function() {
  d <- sim_data(n = 60, p = 4)
  foldid <- rep_len(1:4, 60)
  taus <- c(0.25, 0.75)
  list(data = d, objects = list(
    path = corvane(d$x, d$y, nlambda = 8),
    cv = cv.corvane(d$x, d$y, nlambda = 8, foldid = foldid),
    tau = corvane(d$x, d$y, loss = "quantile", tau = taus, nlambda = 8),
    cv.tau = cv.corvane(d$x, d$y, loss = "quantile", tau = taus, nlambda = 8, foldid = foldid),
    cv.gamma = cv.corvane(d$x, d$y, gamma = c(0.5, 2), nlambda = 8, foldid = foldid,
                          type.measure = "mae")
  ))
}

# The "corvane" paths an object holds, one per level.
paths_of <- function(o) {
  if (inherits(o, "corvane")) return(list(o))
  if (inherits(o, "cv.corvane")) return(list(o$corvane.fit))
  lapply(o$fits, function(f) if (inherits(f, "cv.corvane")) f$corvane.fit else f)
}
