# The training loss of a path and the check of its objective, on the unit
# problem, computed only where a fit needs them.
#
# The check: a lambda whose objective (loss plus penalty on the prepared
# scale) is above that of the best constant fit (the null loss) was not
# solved, since that fit is feasible at every lambda: the steps ran away
# or stopped far short. The margin covers the loss's slack (the quantile
# routines solve a smoothed check loss) and a converged fit's rounding.
# Every lambda of a run is checked.
#
# The training loss is reported at every lambda a fit returns, and a
# default path ends by it, so there it is computed exactly: from the
# residuals, y less the product of the columns nonzero at a block of
# lambdas (rows in blocks that stay in cache), or for the squared loss, a
# quadratic in the coefficients, from the Gram matrix of the columns that
# are nonzero anywhere on the path, where that costs fewer products.
#
# Elsewhere (past where a default path ends, in the folds of a
# cross-validation) only the check is needed, and an upper bound of the
# loss usually settles it without a product: from a lambda whose loss is
# known, a change d of the coefficients moves each residual by (x d)_i, so
# a loss that is Lipschitz in the residual grows by at most that constant
# times |x d|_1, and the root of the squared loss by at most |x d|_2; and
# |x d| <= sum_j |d_j| |x_j|. Only a lambda that the bound does not clear
# is computed.

# The check of a unit path (from native_path()): its `null` loss (the mean
# loss of the best constant fit) and the `units` that take a loss to the
# units of y, and functions of run indexes J (columns of the path, in
# order):
# loss(J), the exact mean losses; worse(J), whether each objective is above
# the constant's; end(J, converged, flat), where a default path through J
# ends (default_end(), on losses in the units of y), computing the losses
# it needs.
path_check <- function(prob, loss, path) {
  entry <- loss_entry(loss)
  param <- prob$param
  value <- function(r) entry$value(r, param)
  b <- path$unit_beta
  lambda <- path$unit_lambda
  n <- prob$n
  y <- prob$y
  nrun <- ncol(b)
  # losses in the units of y
  units <- prob$sy^entry$degree
  # the best constant fit, intercept c0, whose loss is the null loss
  null <- mean(value(y - prob$c0))
  margin <- entry$slack(y, param) + 1e-3 * null + 1e-12
  # the rows of the path that are ever nonzero, and the penalty of each
  # column on the prepared scale (zero rows add nothing)
  rows <- true_rows(b != 0)
  nz <- b[rows, , drop = FALSE] != 0
  # and those the bounds follow: these and the intercept
  moved <- union(1L, rows)
  slope <- rows[rows > 1L]
  bp <- b[slope, , drop = FALSE] * prob$scale[slope - 1L]
  w <- prob$pf[slope]
  penalty <- .colSums(w * (prob$alpha * abs(bp) + (1 - prob$alpha) / 2 * bp^2), length(slope), nrun)
  sums <- rep(NA_real_, nrun)
  worse <- rep(NA, nrun)
  # the Gram matrix of the squared loss (FALSE: none)
  gram <- NULL
  # The check runs after the path's call, when the design is the one large
  # vector left: garbage up to twice its size stays below that call's peak
  # (the design, .C's copy and the routine's squares), in few collections.
  gone <- collector(max(2^21, 2 * length(prob$design)))

  judge <- function(J) {
    objective <- sums[J] / n + lambda[J] * penalty[J]
    worse[J] <<- !is.finite(objective) | objective > null + margin
  }

  # The exact summed loss at the run indexes J.
  # (`one`: J is a block of lambda_blocks() already, or part of one whose
  # blocks of rows are `step` long)
  compute <- function(J, one = FALSE, step = NULL) {
    if (!length(J)) return(invisible())
    if (isTRUE(entry$quadratic)) {
      q <- gram_sums(J)
      if (!is.null(q)) {
        sums[J] <<- q$sums
        one <- one && !any(q$exact)
        J <- J[!q$exact]
        if (!length(J)) return(invisible())
      }
    }
    blocks <- if (one) list(list(lambdas = seq_along(J), nz = true_rows(nz[, J, drop = FALSE]))) else
      lambda_blocks(nz[, J, drop = FALSE])
    for (block in blocks) {
      K <- J[block$lambdas]
      sums[K] <<- product_sums(K, rows[block$nz], if (one) step)
    }
    invisible()
  }

  # The rows a block of lambdas K on columns `cols` takes at a time. A
  # lambda's sum is the same whatever else its block holds (zero terms
  # change no sum of the product's) but for these.
  row_step <- function(K, cols) max(1L, 2^16 %/% max(length(cols), length(K)))

  product_sums <- function(K, cols, step = NULL) {
    coefs <- b[cols, K, drop = FALSE]
    s <- double(length(K))
    if (is.null(step)) step <- row_step(K, cols)
    # A copy of a column costs about as much as 8 of its products: where
    # the columns left out would cost less, the whole design is taken as it
    # is, with zero coefficients for them (zero terms, which change no sum
    # of the product's, and the columns in the same order).
    whole <- step >= n && length(cols) && (ncol(prob$design) - length(cols)) * length(K) < 8 * length(cols)
    for (start in seq.int(1L, n, by = step)) {
      i <- start:min(n, start + step - 1L)
      # (whole columns are taken faster than their rows)
      r <- if (whole) {
        y - prob$design %*% b[, K, drop = FALSE]
      } else if (step >= n) {
        if (length(cols)) y - prob$design[, cols, drop = FALSE] %*% coefs else
          matrix(y, n, length(K))
      } else if (length(cols)) y[i] - prob$design[i, cols, drop = FALSE] %*% coefs else
        matrix(y[i], length(i), length(K))
      s <- s + .colSums(value(r), length(i), length(K))
      gone(length(i) * (length(cols) + 4 * length(K)))
    }
    s
  }

  # Squared loss: half the squared residual norm is
  # (y'y - 2 b'x'y + b'x'x b) / 2, from the Gram matrix of the columns
  # ever nonzero on the path. It is taken where it costs less than the
  # products of every lambda would (their columns, and a few for the loss
  # of each; the Gram matrix takes half as many products, at about half
  # their speed), and then no lambda costs a product. Where its terms
  # cancel too far (a fit close to y, or large coefficients of columns far
  # from the origin), the residuals are used. NULL where the products are
  # cheaper.
  gram_sums <- function(J) {
    if (is.null(gram)) {
      k <- length(rows)
      gram <<- if (k > 0L && k * k <= sum(nz) + 5 * nrun) gram_parts() else FALSE
    }
    if (isFALSE(gram)) return(NULL)
    bj <- b[rows, J, drop = FALSE]
    k <- length(rows)
    s <- (gram$yy - 2 * .colSums(bj * gram$c, k, length(J)) +
            .colSums(bj * (gram$g %*% bj), k, length(J))) / 2
    # The terms round by about sqrt(n) eps times (|y| + sum_j |b_j| |x_j|)^2,
    # the size of the largest: the sum is kept where that is within 1e-10
    # of it.
    size <- (sqrt(gram$yy) + norm_sums(bj, prob$norms[rows]))^2
    list(sums = s, exact = is.finite(s) & s >= 1e10 * sqrt(n) * .Machine$double.eps * size)
  }
  # by blocks of rows, so that no copy of the design's columns is made
  gram_parts <- function() {
    k <- length(rows)
    g <- matrix(0, k, k)
    c <- double(k)
    step <- max(1L, 2^16 %/% k)
    for (start in seq.int(1L, n, by = step)) {
      i <- start:min(n, start + step - 1L)
      a <- if (step >= n) prob$design[, rows, drop = FALSE] else prob$design[i, rows, drop = FALSE]
      # (the BLAS's a a' is written as updates of whole columns and its
      # a'a as dot products: on the transpose, the same products added in
      # the same order, in two thirds of the time)
      ta <- t(a)
      g <- g + tcrossprod(ta)
      c <- c + drop(ta %*% (if (step >= n) y else y[i]))
      gone(3 * length(a))
    }
    list(g = g, c = c, yy = sum(y * y))
  }

  # Whether the bound clears the objective at J from the exact reference
  # `ref` (a run index, or 0 for the best constant fit).
  cleared <- function(J, ref) {
    at <- if (ref > 0L) b[moved, ref] else c(prob$c0, double(length(moved) - 1L))
    d <- b[moved, J, drop = FALSE] - at
    l2 <- norm_sums(d, prob$norms[moved])
    l1 <- sqrt(n) * l2
    base <- if (ref > 0L) sums[ref] else null * n
    bound <- entry$shifted_bound(base, l1, l2, param)
    objective <- bound * (1 + 1e-9) / n + lambda[J] * penalty[J]
    is.finite(objective) & objective <= null + margin
  }

  list(
    null = null,
    units = units,
    loss = function(J) {
      compute(J[is.na(sums[J])])
      sums[J] / n
    },
    worse = function(J) {
      known <- !is.na(sums[J])
      judge(J[known])
      ref <- 0L
      k <- 1L
      while (k <= length(J)) {
        if (!is.na(worse[J[k]])) {
          # past the run of lambdas judged already, the last of them with a
          # known loss the reference
          judged <- !is.na(worse[J[k:length(J)]])
          seen <- J[k - 1L + seq_len(if (all(judged)) length(judged) else which(!judged)[1L] - 1L)]
          k <- k + length(seen)
          seen <- seen[!is.na(sums[seen])]
          if (length(seen)) ref <- seen[length(seen)]
          next
        }
        rest <- k:length(J)
        open <- rest[is.na(worse[J[rest]])]
        ok <- cleared(J[open], ref)
        worse[J[open[ok]]] <<- FALSE
        if (all(ok)) break
        # the lambdas from the first one not cleared, as far as a block of
        # the product goes without another cleared in between
        fail <- open[!ok]
        run <- fail[seq_len(which(c(diff(fail) != 1L, TRUE))[1L])]
        K <- J[run]
        K <- K[first_block(nz, K)]
        compute(K, one = TRUE)
        judge(K)
        k <- run[length(K)] + 1L
        ref <- K[length(K)]
      }
      worse[J]
    },
    end = function(J, converged, flat) {
      L <- length(J)
      if (L < 6L) return(NULL)
      done <- 0L
      # the rest of the current block and its rows at a time
      block <- integer()
      step <- NULL
      while (done < L) {
        if (!length(block)) {
          todo <- J[(done + 1L):L]
          block <- todo[first_block(nz, todo)]
          step <- row_step(block, true_rows(nz[, block, drop = FALSE]))
        }
        # A block that reaches past where the path is likely to end would
        # fit lambdas the fit does not return: it is taken a part at a
        # time, each with the block's rows, so the sums are the block's.
        K <- block
        if (done) {
          dev <- dev_ratio(sums[J[seq_len(done)]] / n, null)
          K <- K[seq_len(min(length(K), lambdas_to_end(dev, flat)))]
        }
        block <- block[-seq_along(K)]
        fresh <- is.na(sums[K])
        compute(K[fresh], one = all(fresh), step = step)
        judge(K)
        done <- done + length(K)
        # a lambda not solved cuts the path before it; the end is sought
        # again on what is left
        if (any(worse[J[seq_len(done)]])) return(NULL)
        end <- default_end(sums[J[seq_len(done)]] / n * units, null * units,
                           converged[seq_len(done)], flat, L, from = done - length(K) + 1L)
        if (!is.null(end)) return(end)
      }
      NULL
    })
}

# How many more lambdas to take, at least 4, to reach where a default path
# through the explained fractions `dev` is likely to end (default_end()):
# its last gains, falling at their recent rate, below 1e-5 of it (where
# `flat`), or the fraction past 0.999 at its last gain.
lambdas_to_end <- function(dev, flat) {
  k <- length(dev)
  if (k < 4L) return(16L)
  gain <- dev[k - 2:0] - dev[k - 3:1]
  if (!all(is.finite(gain)) || any(gain <= 0) || !(dev[k] > 0)) return(16L)
  steps <- (0.999 - dev[k]) / gain[3L]
  rate <- sqrt(gain[3L] / gain[1L])
  if (flat && rate < 1) steps <- min(steps, log(1e-5 * dev[k] / gain[3L]) / log(rate))
  as.integer(max(4, min(16, ceiling(steps) + 1)))
}

# sum_j |d_j| w_j for each column of d, a zero d_j counting nothing
# whatever w_j (a column whose norm is not known has w_j = Inf).
norm_sums <- function(d, w) {
  a <- abs(d) * w
  a[d == 0] <- 0
  .colSums(a, nrow(a), ncol(a))
}

# Consecutive lambdas (columns of `nonzero`, a columns x lambdas logical
# matrix) in blocks of at most 16 whose nonzero columns together are at
# most a quarter more than the first one's (plus 4): a path's early lambdas
# then do not pay for the columns that enter late.
lambda_blocks <- function(nonzero) {
  blocks <- list()
  start <- 0L
  while (start < ncol(nonzero)) {
    k <- start + first_block(nonzero, (start + 1L):ncol(nonzero))
    blocks[[length(blocks) + 1L]] <- list(lambdas = k,
                                          nz = true_rows(nonzero[, k, drop = FALSE]))
    start <- k[length(k)]
  }
  blocks
}

# The rows of a logical matrix that hold a TRUE (.rowSums(): rowSums()'s
# checks are most of its time on a path's small matrices).
true_rows <- function(m) which(.rowSums(m, nrow(m), ncol(m)) > 0)

# The lambdas of the first such block among the columns `cols` of
# `nonzero` (positions in cols).
first_block <- function(nonzero, cols) {
  m <- min(16L, length(cols))
  # the size of the union of the first k columns' nonzeros, for each k: a
  # row counts from the first of them it is nonzero in
  r <- nrow(nonzero)
  at <- which(nonzero[, cols[seq_len(m)], drop = FALSE]) - 1L
  count <- cumsum(tabulate(at[!duplicated(at %% r)] %/% r + 1L, m))
  seq_len(max(which(count <= 1.25 * count[1L] + 4)))
}
