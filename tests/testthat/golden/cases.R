# Data and calls of the pinned cases, shared by tools/make-golden.R (which
# writes the pins) and test-golden.R (which checks them). A case is one row
# of cases.tsv; its outputs are serialised as exact hex text.

golden_data <- function(cs) {
  set.seed(cs$seed)
  n <- cs$n; p <- cs$p
  x <- matrix(rnorm(n * max(p - 1, 0)), n, max(p - 1, 0))
  if (p > 1) {
    # columns on different scales and centres, so preparation matters
    x <- sweep(x, 2, seq(0.5, 4, length.out = p - 1), `*`)
    x <- sweep(x, 2, seq(-2, 3, length.out = p - 1), `+`)
  }
  if (cs$design == "corr" && p > 2)  # neighbours strongly alike: the strong
    for (j in 2:(p - 1)) x[, j] <- 0.9 * x[, j - 1] + 0.3 * x[, j]  # rule errs
  if (cs$design == "rounded" && p > 1) x <- round(x, 1)  # ties, exact values
  if (cs$design == "const" && p > 2) x[, 2] <- 3         # a constant column
  if (cs$design == "binary" && p > 1) x[] <- rbinom(length(x), 1, 0.4)
  b <- numeric(max(p - 1, 0))
  b[seq_len(min(3, length(b)))] <- c(1.5, -1, 0.5)[seq_len(min(3, length(b)))]
  e <- if (cs$heavy) rt(n, 2) else rnorm(n)
  y <- 0.7 + drop(x %*% b) + e
  if (cs$design == "rounded") y <- round(y, 1)
  pf <- rep(1, p)
  pf[1] <- 0
  if (cs$pf == "mixed" && p > 3) {
    pf[-1] <- seq(0.5, 2, length.out = p - 1)
    pf[3] <- 0  # an unpenalized non-intercept column
  }
  lambda <- if (cs$user) 0.4 * sd(y) * 0.7^(seq_len(cs$nlam) - 1) else double(cs$nlam)
  list(x1 = cbind(1, x), y = y, pf = pf, lambda = lambda)
}

golden_call <- function(cs) {
  d <- golden_data(cs)
  args <- list(lambda = d$lambda, x = d$x1, y = d$y, pf = d$pf,
               alpha = cs$alpha,
               eps = cs$eps, lambda_min = cs$lambda_min, nlam = cs$nlam,
               n = cs$n, p = cs$p, ppflag = cs$ppflag, scrflag = cs$scrflag,
               intercept = cs$intercept, dfmax = cs$dfmax,
               max_iter = cs$max_iter, user = cs$user, message = cs$message)
  par <- Corvane:::native_param(cs$routine)
  if (!is.null(par)) args[[par]] <- cs$param
  args <- args[intersect(names(args), Corvane:::native_args(cs$routine))]
  console <- utils::capture.output(
    out <- do.call(Corvane:::native_call, c(list(cs$routine), args)))
  list(out = out, console = console)
}

# Exact text of every output: doubles as %a hex, ints as decimals (NA kept).
golden_text <- function(cs) {
  r <- golden_call(cs)
  o <- r$out
  hex <- function(v) paste(sprintf("%a", v), collapse = " ")
  int <- function(v) paste(ifelse(is.na(v), "NA", as.character(v)), collapse = " ")
  lines <- c(paste("beta", hex(o$beta)), paste("lambda", hex(o$lambda)),
             paste("iter", int(o$iter)), paste("x", hex(o$x)))
  if (!is.null(o$saturated))
    lines <- c(lines, paste("saturated", int(o$saturated)),
               paste("n_violations", int(o$n_violations)))
  c(lines, paste("console", r$console))
}

golden_md5 <- function(text) {
  f <- tempfile()
  on.exit(unlink(f))
  writeLines(text, f)
  unname(tools::md5sum(f))
}
