# Shared pieces of the benchmark suite: data, bare native calls, objectives,
# and the interleaved timer. Sourced by bench.R and memory.R.

# Gaussian design with AR(1) correlation rho between neighbouring columns,
# about 10 true nonzeros. Noise: Gaussian, or t(2) with 5% outliers.
make_data <- function(n, p, heavy = FALSE, seed = 1, rho = 0.5, k = 10) {
  set.seed(seed)
  x <- matrix(0, n, p)
  x[, 1] <- rnorm(n)
  s <- sqrt(1 - rho^2)
  for (j in seq_len(p)[-1]) x[, j] <- rho * x[, j - 1] + s * rnorm(n)
  k <- min(k, p)
  b <- numeric(p)
  b[round(seq(1, p, length.out = k))] <- rep(c(1.5, -1, 0.75, -0.5, 1), length.out = k)
  if (heavy) {
    e <- rt(n, 2)
    out <- sample.int(n, ceiling(0.05 * n))
    e[out] <- e[out] + sample(c(-1, 1), length(out), TRUE) * runif(length(out), 10, 30)
  } else {
    e <- rnorm(n)
  }
  list(x = x, x1 = cbind(1, x), y = drop(x %*% b) + e, beta = b)
}

# Population standard deviations: the scale on which the penalty acts.
pop_sd <- function(x) sqrt(colMeans(sweep(x, 2, colMeans(x))^2))

# The elastic-net routines, straight through the package's adapter (the
# bare native call, none of corvane()'s checks or statistics). x1 carries
# the intercept column; its penalty factor is 0.
corvane_enet <- function(loss, x1, y, alpha = 1, param = NULL, eps = 1e-7,
                         lambda_min = 1e-3, nlam = 100, lambda = NULL,
                         ppflag = 1L, scrflag = 1L, dfmax = NULL,
                         max_iter = 10000L, message = 0L) {
  n <- nrow(x1); p <- ncol(x1)
  user <- !is.null(lambda)
  if (user) nlam <- length(lambda)
  if (is.null(dfmax)) dfmax <- p + 1L
  args <- list(lambda = if (user) lambda else double(nlam), x = x1, y = y,
               pf = c(0, rep(1, p - 1)), alpha = alpha, eps = eps,
               lambda_min = lambda_min, nlam = nlam, n = n, p = p,
               ppflag = ppflag, scrflag = scrflag, intercept = 1L,
               dfmax = dfmax, max_iter = max_iter, user = user,
               message = message)
  if (loss == "huber") args$gamma <- param
  if (loss == "quantile") args$tau <- param
  out <- do.call(Corvane:::native_call, c(list(Corvane:::native_id(loss, alpha)), args))
  list(beta = matrix(out$beta, p, nlam), lambda = out$lambda, iter = out$iter,
       saturated = out$saturated, n_violations = out$n_violations)
}

# Penalty on the population-standardized coefficients, as Corvane states it.
penalty <- function(b, sd, lambda, alpha) {
  th <- b * sd
  lambda * sum(alpha * abs(th) + (1 - alpha) / 2 * th^2)
}

huber_loss <- function(r, gamma) {
  a <- abs(r)
  ifelse(a <= gamma, r^2 / (2 * gamma), a - gamma / 2)
}

# Objective of one coefficient vector (intercept first, caller's scale).
objective <- function(kind, coef, x, y, sd, lambda, alpha = 1, gamma = NULL,
                      tau = 0.5) {
  r <- y - coef[1] - drop(x %*% coef[-1])
  loss <- switch(kind,
    squared = sum(r^2) / (2 * length(y)),
    huber = mean(huber_loss(r, gamma)),
    check = mean(r * (tau - (r < 0))))
  loss + penalty(coef[-1], sd, lambda, alpha)
}

# Relative objective gap at lambda indexes idx; fits are lists of
# coefficient matrices (p+1 x nlam, same lambda order), ref the tight solve.
gaps <- function(kind, coefs, ref, idx, x, y, lambda, alpha = 1, ...) {
  sd <- pop_sd(x)
  f <- function(B, l) objective(kind, B[, l], x, y, sd, lambda[l], alpha, ...)
  fr <- vapply(idx, function(l) min(vapply(ref, f, 0, l = l)), 0)
  lapply(coefs, function(B) vapply(idx, f, 0, B = B) / fr - 1)
}

now <- function() as.numeric(bench::hires_time())

# Runs the named functions in interleaved rounds (A B A B ...), after one
# untimed warm-up of each; returns a rounds x sides matrix of seconds, with
# the warm-up results as attribute "value".
interleave <- function(fns, rounds) {
  value <- lapply(fns, function(f) f())
  t <- matrix(NA_real_, rounds, length(fns), dimnames = list(NULL, names(fns)))
  for (k in seq_len(rounds)) {
    for (s in names(fns)) {
      gc(FALSE)
      t0 <- now()
      invisible(fns[[s]]())
      t[k, s] <- now() - t0
    }
  }
  attr(t, "value") <- value
  t
}

# ---- runs that may not finish ---------------------------------------------
# A routine inside .C cannot be interrupted from R, so every run that may be
# slow goes to a forked child that is killed once it passes its cap.

# Calls f() in a fork; polls the child's log so that the current run, not
# the whole job, is held to `cap` seconds. The child logs tab-separated
# "start SIDE TIME" lines (and any others) through mark(). Returns list(value, log, over),
# `over` naming the side that was killed (NA if none); an error in the child
# comes back as a "try-error" value.
in_fork <- function(f, cap) {
  log <- tempfile("bench-log-")
  on.exit(unlink(log))
  file.create(log)
  job <- parallel::mcparallel({
    mark <- function(...) cat(paste(c(...), collapse = "\t"), "\n", sep = "",
                              file = log, append = TRUE)
    f(mark)
  }, silent = FALSE)
  over <- NA_character_
  repeat {
    res <- parallel::mccollect(job, wait = FALSE, timeout = 0.5)
    if (!is.null(res)) break
    lines <- readLines(log)
    last <- if (length(lines)) strsplit(lines[length(lines)], "\t")[[1]] else character()
    if (length(last) >= 3 && last[1] == "start" &&
        as.numeric(Sys.time()) - as.numeric(last[3]) > cap) {
      tools::pskill(job$pid, tools::SIGKILL)
      suppressWarnings(parallel::mccollect(job, wait = TRUE))  # reap it
      over <- last[2]
      res <- list(NULL)
      break
    }
  }
  list(value = res[[1]], log = readLines(log), over = over)
}

# Like interleave(), for sides that may be slow or may not finish. fns are
# named functions of w, the list of the warm-up values of the sides before
# them (so a peer can take Corvane's lambdas); a side that needs a missing
# value calls needs(w, "side") and is skipped. Each warm-up runs in a fork of
# its own, capped at `cap` s; then the sides that finished run interleaved
# in one fork, round after round while the rounds spent stay within
# `budget` s. When no round fits, the warm-ups are the one round measured.
# Returns the rounds x sides matrix of seconds (NA for a side that did not
# run) with attributes value, over (named status per side: "" if it ran,
# else why not) and warmup (TRUE when the times are the warm-ups').
needs <- function(w, ...) {
  miss <- setdiff(c(...), names(w))
  if (length(miss)) stop(structure(class = c("bench_skip", "error", "condition"),
    list(message = paste("needs", paste(miss, collapse = ", ")), call = NULL)))
}
interleave_capped <- function(fns, rounds, cap, budget = Inf) {
  sides <- names(fns)
  status <- setNames(rep("", length(sides)), sides)
  warm <- setNames(rep(NA_real_, length(sides)), sides)
  value <- list()
  for (s in sides) {
    run <- in_fork(function(mark) {
      mark("start", s, as.numeric(Sys.time()))
      t0 <- now()
      v <- tryCatch(fns[[s]](value), bench_skip = function(e) e)
      list(v = v, t = now() - t0)
    }, cap)
    if (!is.na(run$over)) {
      status[s] <- sprintf("over cap (> %g s)", cap)
    } else if (inherits(run$value, "try-error")) {
      status[s] <- paste("error:", trimws(sub(".*?: ", "", run$value[1], perl = TRUE)))
    } else if (inherits(run$value$v, "bench_skip")) {
      status[s] <- paste("not run:", conditionMessage(run$value$v))
    } else {
      value[[s]] <- run$value$v
      warm[s] <- run$value$t
    }
  }
  ok <- sides[status == ""]
  t <- matrix(NA_real_, 0, length(sides), dimnames = list(NULL, sides))
  if (length(ok) && rounds > 0 && sum(warm[ok]) <= budget) {
    per_round <- sum(warm[ok])
    run <- in_fork(function(mark) {
      out <- matrix(NA_real_, rounds, length(sides), dimnames = list(NULL, sides))
      spent <- 0
      for (k in seq_len(rounds)) {
        if (k > 1 && spent + per_round > budget) break
        for (s in ok) {
          gc(FALSE)
          mark("start", s, as.numeric(Sys.time()))
          t0 <- now()
          invisible(fns[[s]](value))
          out[k, s] <- now() - t0
        }
        spent <- spent + sum(out[k, ok])
      }
      out[!is.na(out[, ok[1]]), , drop = FALSE]
    }, cap = 2 * cap)
    if (is.na(run$over) && is.matrix(run$value)) t <- run$value
  }
  warmup <- nrow(t) == 0
  if (warmup) t <- matrix(warm, 1, length(sides), dimnames = list(NULL, sides))
  structure(t, value = value, over = status, warmup = warmup)
}

# ---- the native calls behind an R-level call --------------------------------
# Runs expr with the package's adapter replaced by a recorder, and returns
# the argument lists of every native call it made, ready for replay.
capture_native <- function(expr) {
  ns <- asNamespace("Corvane")
  orig <- get("native_call", ns)
  calls <- list()
  utils::assignInNamespace("native_call", function(id, ...) {
    calls[[length(calls) + 1L]] <<- c(list(id), list(...))
    orig(id, ...)
  }, ns = "Corvane")
  on.exit(utils::assignInNamespace("native_call", orig, ns = "Corvane"))
  force(expr)
  calls
}
replay_native <- function(calls) {
  for (a in calls) do.call(Corvane:::native_call, a)
  invisible(NULL)
}

# The least that any R layer must add to a fit's native calls within
# their interface (six .C routines, each writing coefficients only), as a
# floor for case 9: the design the routines take (column 0 the intercept;
# they overwrite it), the check that x holds no NA or Inf, and the exact
# training loss at every lambda the fit returns (train.loss, dev.ratio and
# the path's end rest on it): for the squared loss from the Gram matrix
# where that takes far fewer products, else from the products of the
# columns ever nonzero with every lambda's coefficients or, where most of
# those are zero, of each block of lambdas with the columns nonzero in it,
# by blocks of rows. The pilots' own R-side work is left out, so it is a
# lower bound.
floor_work <- function(d, fit) {
  n <- nrow(d$x)
  design <- cbind(1, d$x)
  if (!all(is.finite(.colSums(design, n, ncol(design))))) stop("x not finite")
  b <- coef(fit)
  rows <- which(rowSums(b != 0) > 0)
  bj <- b[rows, , drop = FALSE]
  k <- length(rows)
  nz <- sum(bj != 0)
  if (fit$loss == "squared" && 2 * k * k <= nz) {
    g <- crossprod(design[, rows, drop = FALSE])
    cy <- drop(crossprod(design[, rows, drop = FALSE], d$y))
    s <- (sum(d$y^2) - 2 * colSums(bj * cy) + colSums(bj * (g %*% bj))) / 2
  } else {
    # rows a block at a time, so that the residuals stay in cache
    param <- switch(fit$loss, huber = fit$gamma, quantile = fit$tau, NULL)
    value <- Corvane:::loss_entry(fit$loss)$value
    s <- double(ncol(b))
    blocks <- if (k * ncol(b) <= 2 * nz) list(list(lambdas = seq_len(ncol(b)), nz = seq_len(k))) else
      Corvane:::lambda_blocks(bj != 0)
    for (block in blocks) {
      K <- block$lambdas
      cols <- rows[block$nz]
      step <- max(1L, 2^16 %/% max(length(cols), length(K)))
      for (start in seq(1L, n, by = step)) {
        i <- start:min(n, start + step - 1L)
        r <- d$y[i] - design[i, cols, drop = FALSE] %*% b[cols, K, drop = FALSE]
        s[K] <- s[K] + .colSums(value(r, param), length(i), length(K))
      }
    }
  }
  invisible(s / n)
}

# Least-squares slope of log(time) on log(size).
loglog_slope <- function(size, time) {
  ok <- is.finite(time) & time > 0
  if (sum(ok) < 2) return(NA_real_)
  unname(coef(lm(log(time[ok]) ~ log(size[ok])))[2])
}

# Case i of the interface fuzz: a small random design with heavy tails, ties
# or a row of huge leverage, and random valid arguments of corvane().
fuzz_case <- function(i) {
  set.seed(1000 + i)
  n <- sample(c(10:40, 60, 100, 200), 1)
  p <- sample(c(1:10, 20, 50, 200, 1000), 1)
  noise <- function(m) switch(sample.int(3, 1), rnorm(m), rt(m, 2), rcauchy(m))
  x <- matrix(noise(n * p), n, p)
  if (runif(1) < 0.3) x <- round(x)
  if (runif(1) < 0.3) x[sample.int(n, 1), ] <- x[sample.int(n, 1), ] * 10^runif(1, 1, 4)
  if (runif(1) < 0.2) x[, 1] <- rbinom(n, 1, 0.5)
  b <- rnorm(p) * (runif(p) < 0.3)
  y <- drop(x %*% b) + noise(n)
  if (runif(1) < 0.2) y <- round(y)
  loss <- sample(c("huber", "quantile", "squared"), 1)
  args <- list(x = x, y = y, loss = loss, alpha = sample(c(1, 0.5, 0, runif(1)), 1),
               nlambda = sample(c(5, 20, 100), 1),
               preprocess = sample(c("standardize", "rescale", "none"), 1),
               screen = sample(c("adaptive", "strong", "none"), 1))
  if (loss == "quantile") args$tau <- runif(1, 0.05, 0.95)
  if (loss == "huber" && runif(1) < 0.5) args$gamma <- 10^runif(1, -2, 1) * max(mad(y), 1e-3)
  args
}
