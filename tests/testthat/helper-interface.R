# Small fixtures for the interface tests.
sim_data <- function(n = 80, p = 6, seed = 1, df = 3) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n, p, dimnames = list(NULL, paste0("x", seq_len(p))))
  beta <- c(2, -1.5, 1, rep(0, p - 3))
  list(x = x, y = drop(x %*% beta) + 3 + rt(n, df))
}

# Population sd, as the standardized design uses it.
pop_sd <- function(v) sqrt(mean((v - mean(v))^2))

