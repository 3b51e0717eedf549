# Pieces shared by the tests that check results on the prepared design.

# Sum in index order in double precision (R's sum() and mean() keep a longer
# accumulator, which changes the last bits).
index_sum <- function(v) {
  s <- 0
  for (a in v) s <- s + a
  s
}

# The prepared design rebuilt from the preparation rules: ppflag 1
# standardizes (population sd), 2 maps to [0, 1], anything else leaves x
# as it is. Columns that fail the spread test are dropped (keep = FALSE);
# the rebuilt design matches the routines' to the bit.
prepare_design <- function(x, ppflag = 0, intercept = 1) {
  n <- nrow(x)
  p <- ncol(x)
  keep <- logical(p)
  shift <- scale <- numeric(p)
  first <- if (ppflag %in% c(1, 2) || intercept != 0) 2 else 1
  keep[seq_len(first - 1)] <- TRUE
  for (j in seq_len(p)[-seq_len(first - 1)]) {
    v <- x[, j]
    if (ppflag == 1) {
      m <- index_sum(v) / n
      s <- sqrt(index_sum((v - m)^2) / n)
      x[, j] <- v - m
      if (s > 1e-6) {
        x[, j] <- (v - m) / s
        keep[j] <- TRUE
        shift[j] <- m
        scale[j] <- s
      }
    } else {
      rg <- max(v) - min(v)
      if (rg > 1e-6) {
        keep[j] <- TRUE
        if (ppflag == 2) {
          x[, j] <- (v - min(v)) / rg
          shift[j] <- min(v)
          scale[j] <- rg
        }
      }
    }
  }
  list(x = x, keep = keep, shift = shift, scale = scale, ppflag = ppflag)
}

# Coefficients (a vector or a path) on the caller's scale mapped back onto
# the prepared design: the inverse of the back-transformation.
to_prepared <- function(beta, prep) {
  b <- as.matrix(beta)
  j <- which(prep$keep & prep$scale != 0)
  j <- j[j > 1]
  if (length(j)) {
    b[1, ] <- b[1, ] + colSums(b[j, , drop = FALSE] * prep$shift[j])
    b[j, ] <- b[j, , drop = FALSE] * prep$scale[j]
  }
  if (is.matrix(beta)) b else drop(b)
}
