#' Cross-validation for corvane
#'
#' Fits the whole path once with [corvane()], then refits it on each fold
#' with the same `lambda` sequence (and, for the Huber loss, the same
#' `gamma`), predicts the left-out observations and averages their loss.
#' Folds can run in parallel through the \pkg{parallel} package; the result
#' is the same as the serial run.
#'
#' @param x,y As in [corvane()].
#' @param ... Further arguments of [corvane()] (`loss`, `alpha`, `tau`,
#'   `lambda`, ...). `trace` applies to the full fit only; an `offset` is
#'   split with the folds, each fold's left-out rows predicted with theirs. Several `tau`
#'   (quantile loss) cross-validate each level on the same folds; several
#'   `gamma`, or `gamma = "grid"` (the default gamma times 1/4, 1/2, ...,
#'   8), choose the Huber gamma on the same folds (see Value). Which gamma
#'   a grid picks depends on the folds: gammas whose cross-validated losses
#'   differ by less than their noise trade places from one set of random
#'   folds to the next, so give `foldid` to make the choice reproducible
#'   (see "The default gamma" in [corvane()] for when a grid is worth its
#'   cost).
#' @param nfolds Number of folds, between 3 and `nrow(x)`; ignored when
#'   `foldid` is given.
#' @param foldid Optional vector of `nrow(x)` fold labels (at least 3
#'   distinct values); fixes the folds and so makes the result
#'   reproducible. Without it the folds are drawn at random.
#' @param type.measure Loss on the left-out data: `"huber"` (the Huber loss
#'   with the fit's `gamma`), `"mse"` or `"mae"` for the Huber loss;
#'   `"check"` (the check loss at `tau`) or `"mae"` for the quantile loss;
#'   `"mse"` or `"mae"` for the squared loss. The first is the default.
#' @param cluster `NULL` (serial), a number of worker processes (a cluster
#'   is made with [parallel::makeCluster()] and stopped afterwards; on Unix
#'   its workers are forks of this process, which share the data instead of
#'   receiving a copy), or a cluster made by [parallel::makeCluster()],
#'   possibly spanning machines, on which the same build of the package
#'   is installed. The full path and the folds (of every `tau` or `gamma`)
#'   run side by side; the result is the same as the serial one. A worker
#'   that dies, or whose connection breaks, ends the call with an error
#'   naming it. After an error or an interrupt a cluster of socket workers
#'   is left as it was found (jobs still running on workers of this machine
#'   are interrupted), or a message says that it is broken or out of step
#'   and must be made anew.
#' @param progress Show a progress bar counting the fits done (full paths
#'   and folds). Default `getOption("corvane.progress")`, else
#'   [interactive()]: never in scripts, checks or tests.
#'
#' @return An object of class `"cv.corvane"`, a list with `lambda`; `cvm`,
#'   the mean cross-validated loss; `cvsd`, its standard error; `cvup` and
#'   `cvlo`, `cvm` plus and minus `cvsd`; `nzero`, the nonzero coefficients
#'   of the full fit; `name`, the measure; `corvane.fit`, the full fit;
#'   `lambda.min`, the `lambda` of least `cvm`; `lambda.1se`, the largest
#'   `lambda` whose `cvm` is within one standard error of that minimum;
#'   `index`, their positions; `foldid`; and `call`. Warnings of the fold
#'   fits are not repeated. A `lambda` that some fold could not fit (by
#'   `dfmax`) gets no `cvm` (`NA`), as in `glmnet`: an average over the
#'   folds that reached it would favour them. The `lambda` values are
#'   those the full fit kept (see "Where the path ends" in [corvane()]);
#'   when `lambda.min` is the last with a `cvm` of a path that the default
#'   `dfmax` ended, a warning says so, since a better fit may lie beyond
#'   it.
#'
#'   With several `tau`: an object of class `"cv.corvane.tau"` with `tau`,
#'   `fits` (one `"cv.corvane"` per level, the same as a call with that
#'   level alone on the same folds) and `call`; see [coef.cv.corvane.tau()].
#'
#'   With several `gamma`: the `"cv.corvane"` of the `gamma` whose least
#'   `cvm` is the smallest (also of class `"cv.corvane.gamma"`), the same
#'   as a call with that `gamma` alone on the same folds, with `gamma`, the
#'   chosen value; `by.gamma`, a data frame of `gamma`, the least `cvm`,
#'   `lambda.min` and `lambda.1se` of each; and `curves`, each gamma's
#'   `lambda`, `cvm`, `cvsd` and `nzero`, drawn by [plot.cv.corvane.gamma()]. The
#'   measure is `"mae"` (default) or `"mse"`: the Huber loss of each
#'   `gamma` is on its own scale.
#' @seealso [corvane()], [plot.cv.corvane()], [predict.cv.corvane()]
#' @examples
#' set.seed(4)
#' x <- matrix(rnorm(80 * 5), 80, 5)
#' y <- x[, 1] - 0.5 * x[, 3] + rt(80, df = 3)
#' cv <- cv.corvane(x, y, nlambda = 20, nfolds = 5)
#' cv
#' coef(cv, s = "lambda.min")
#' @md
#' @rdname cv.corvane
#' @export
cv.corvane.default <- function(x, y, ..., nfolds = 10, foldid, type.measure,
                               cluster = NULL, progress = NULL) {
  this.call <- generic_call(match.call(), "cv.corvane")
  x <- check_x(x)
  n <- nrow(x)
  y <- check_y(y, n)
  dots <- list(...)
  loss <- if (is.null(dots[["loss"]])) loss_names[1L] else check_loss(dots[["loss"]])
  grid <- cv_grid(x, y, dots, loss)
  measures <- if (is.null(grid$measures)) loss_entry(loss)$measures else grid$measures
  if (missing(type.measure)) {
    type.measure <- measures[1L]
  } else if (!is.character(type.measure) || length(type.measure) != 1L ||
             !type.measure %in% measures) {
    stop_arg(sprintf("'type.measure' must be one of %s for loss = \"%s\"%s",
                     paste0("\"", measures, "\"", collapse = ", "), loss,
                     if (is.null(grid)) "" else sprintf(" and several %s", grid$name)))
  }
  if (missing(foldid)) {
    nfolds <- check_count(nfolds, "nfolds", 3L)
    if (nfolds > n) stop_arg(sprintf("'nfolds' must be between 3 and nrow(x) (%d)", n))
    foldid <- sample(rep_len(seq_len(nfolds), n))
  } else {
    if (length(foldid) != n || anyNA(foldid)) {
      stop_arg(sprintf("'foldid' must have nrow(x) (%d) entries without NA", n))
    }
    if (length(unique(foldid)) < 3L) stop_arg("'foldid' must have at least 3 distinct folds")
  }
  check_cluster(cluster)
  progress <- check_progress(progress)

  if (is.null(grid)) {
    return(cv_settings(x, y, list(dots), list(this.call), foldid, type.measure,
                       cluster, progress, "")[[1L]])
  }
  settings <- lapply(grid$values, function(v) {
    dots[[grid$name]] <- v
    dots
  })
  calls <- lapply(grid$values, level_call, call = this.call, name = grid$name)
  labels <- sprintf("%s = %s", grid$name, format(grid$values))
  cvs <- cv_settings(x, y, settings, calls, foldid, type.measure, cluster, progress, labels)
  grid$combine(cvs, grid$values, this.call)
}

# Several values of the loss parameter (tau levels, Huber gammas): the
# loss's grid entry says how they are checked and combined; NULL for one.
cv_grid <- function(x, y, dots, loss) {
  entry <- loss_entry(loss)
  grid <- entry$cv_grid
  v <- if (is.null(entry$param)) NULL else dots[[entry$param]]
  if (is.null(grid) || (length(v) <= 1L && !identical(v, "grid"))) return(NULL)
  values <- if (identical(v, "grid") && !is.null(grid$default)) grid$default(x, y, dots) else
    grid$check(v)
  c(list(name = entry$param, values = values), grid)
}

# Cross-validates every setting (a list of corvane() arguments) on the same
# folds; all full paths and folds are jobs of one run.
cv_settings <- function(x, y, settings, calls, foldid, type.measure, cluster,
                        progress, labels) {
  # The sequences first (cheap), so that the full paths and the folds can
  # all run at once; a full fit is the one corvane(x, y, ...) makes.
  plans <- args <- vector("list", length(settings))
  for (k in seq_along(settings)) {
    plan <- fit_settings(x, y, corvane_arguments(settings[[k]]))
    a <- settings[[k]]
    a$lambda <- lambda_values(plan)
    a$trace <- FALSE
    a$nlambda <- NULL
    a$lambda.min.ratio <- NULL
    # the folds keep the full data's loss settings (a default gamma or band
    # among them)
    param <- loss_entry(plan$loss)$param
    if (!is.null(param)) a[[param]] <- plan$param
    for (name in names(loss_entry(plan$loss)$extras)) a[[name]] <- plan[[name]]
    # and its tolerance (a default one depends on the size)
    a$eps <- plan$eps
    # and its dfmax; they fit the full data's sequence as it is, of which
    # the full fit keeps the part before its end
    a$dfmax <- plan$dfmax
    # x and y travel once, beside the plans; a worker builds its own design
    plan$x <- plan$y <- plan$response <- plan$columns <- plan$memo <- NULL
    plans[[k]] <- plan
    args[[k]] <- a
  }
  folds <- sort(unique(foldid))
  # The full paths, the longest jobs, go out first.
  jobs <- c(lapply(seq_along(settings), function(k) list(k = k, fold = NULL)),
            unlist(lapply(seq_along(settings), function(k) {
              lapply(folds, function(f) list(k = k, fold = f))
            }), recursive = FALSE))
  if (is_number(cluster)) {
    # the workers fork this process and fit side by side in its memory
    for (plan in plans) {
      check_memory(plan$n, plan$p, plan$nlambda + length(plan$lambda),
                   if (is.null(plan$lambda)) "nlambda" else "nlambda + length(lambda)",
                   copies = min(cluster, length(jobs)))
    }
  }
  shared <- list(x = x, y = y, plans = plans, args = args, foldid = foldid, calls = calls,
                 kept = new.env())
  pieces <- run_jobs(jobs, cv_job, shared, cluster, progress)
  nset <- length(settings)
  lapply(seq_len(nset), function(k) {
    full <- pieces[[k]]
    for (w in full$warnings) {
      warning(if (nzchar(labels[k])) sprintf("%s: %s", labels[k], w) else w, call. = FALSE)
    }
    own <- nset + (k - 1L) * length(folds) + seq_along(folds)
    # x is kept here rather than sent back by a worker
    cv_result(keep_x(full$value, x), pieces[own], args[[k]]$lambda, y, foldid, folds,
              type.measure, calls[[k]], labels[k])
  })
}

# The cross-validation curve of one setting from its full fit and the
# left-out predictions of its folds.
cv_result <- function(fit, preds, lambda, y, foldid, folds, type.measure, call, label = "") {
  if (!identical(fit$lambda, lambda[seq_along(fit$lambda)])) {
    stop("cross-validation: the folds' lambda sequence differs from the full fit's")
  }
  L <- length(fit$lambda)
  measure <- measure_table[[type.measure]]
  param <- fit_param(fit)
  raw <- matrix(NA_real_, length(folds), L)
  weights <- double(length(folds))
  unsolved <- matrix(FALSE, length(folds), L)
  # lambdas past where some fold's path stopped (dfmax) get no average: one
  # over the folds that reached them would favour those folds
  stopped <- logical(L)
  for (k in seq_along(folds)) {
    out <- foldid == folds[k]
    r <- y[out] - preds[[k]]$pred[, seq_len(L), drop = FALSE]
    fitted <- which(!is.na(r[1L, ]))
    stopped[-fitted] <- TRUE
    raw[k, fitted] <- colMeans(measure$value(r[, fitted, drop = FALSE], param))
    unsolved[k, ] <- preds[[k]]$unsolved[seq_len(L)]
    weights[k] <- sum(out)
  }
  if (any(unsolved)) {
    raw[unsolved] <- NA_real_
    warn_unsolved(unsolved, folds, label)
    if (all(is.na(raw))) stop("cross-validation: no fold solved any lambda", call. = FALSE)
  }
  raw[, stopped] <- NA_real_
  if (all(is.na(raw))) stop("cross-validation: no lambda was fitted by every fold", call. = FALSE)
  cvm <- apply(raw, 2L, weighted.mean, w = weights, na.rm = TRUE)
  nfit <- colSums(!is.na(raw))
  cvm[nfit == 0] <- NA_real_
  dev <- sweep(raw, 2L, cvm)^2
  cvsd <- sqrt(apply(dev, 2L, weighted.mean, w = weights, na.rm = TRUE) / pmax(nfit - 1, 1))
  ok <- which(!is.na(cvm))
  imin <- ok[which.min(cvm[ok])]
  i1se <- min(ok[cvm[ok] <= cvm[imin] + cvsd[imin]])
  if (imin == max(ok) && isTRUE(fit$saturated) && !is.null(fit$path.end)) {
    # the default dfmax ended the path (a dfmax of the user's warns at the fit)
    warning(sprintf(paste0("%scross-validation: lambda.min is the last lambda of the path, which ended at ",
                           "the default dfmax = %d; a better fit may lie beyond it: give dfmax = ncol(x) ",
                           "to fit the rest"),
                    if (nzchar(label)) paste0(label, ": ") else "", fit$dfmax),
            call. = FALSE)
  }

  structure(list(
    lambda = fit$lambda, cvm = cvm, cvsd = cvsd, cvup = cvm + cvsd, cvlo = cvm - cvsd,
    nzero = fit$df, name = measure$label, type.measure = type.measure,
    corvane.fit = fit, lambda.min = fit$lambda[imin], lambda.1se = fit$lambda[i1se],
    index = c(min = imin, `1se` = i1se), foldid = foldid, call = call
  ), class = "cv.corvane")
}

# One warning for every fold with lambdas it did not solve, which are left
# out of their averages.
warn_unsolved <- function(unsolved, folds, label = "") {
  rows <- which(rowSums(unsolved) > 0)
  each <- vapply(rows, function(k) {
    sprintf("fold %s at lambda %s", format(folds[k]), index_ranges(which(unsolved[k, ])))
  }, "")
  warning(sprintf(paste0("%scross-validation: left out of the average where a fold's fit reached ",
                         "max.iter or fit worse than the constant: %s"),
                  if (nzchar(label)) paste0(label, ": ") else "", paste(each, collapse = "; ")),
          call. = FALSE)
}

# 1, 2, 3, 7, 9, 10 -> "1-3, 7, 9-10"
index_ranges <- function(i) {
  breaks <- c(0L, which(diff(i) != 1L), length(i))
  paste(vapply(seq_len(length(breaks) - 1L), function(k) {
    lo <- i[breaks[k] + 1L]
    hi <- i[breaks[k + 1L]]
    if (lo == hi) as.character(lo) else sprintf("%d-%d", lo, hi)
  }, ""), collapse = ", ")
}

# One job: a setting's full fit (its warnings kept, since a worker would
# drop them) or the left-out predictions of one of its folds.
# A fold uses only the lambdas the full fit keeps, and its path up to any
# lambda does not depend on those after it: where the full fit has already
# run in this process (a serial run, or a worker that took it), the fold
# stops at its end, with the same bits.
cv_job <- function(job, s) {
  key <- as.character(job$k)
  if (!is.null(job$fold)) {
    a <- s$args[[job$k]]
    kept <- s$kept[[key]]
    if (!is.null(kept)) a$lambda <- a$lambda[seq_len(kept)]
    return(cv_fold(job$fold, s$x, s$y, s$foldid, a))
  }
  plan <- s$plans[[job$k]]
  plan$x <- s$x
  plan$response <- s$y
  plan$y <- working_response(s$y, plan$offset)
  out <- collect_warnings(fit_path(plan, s$calls[[job$k]]))
  s$kept[[key]] <- length(out$value$lambda)
  out
}

# One fold: fit on the rest with the full-data lambda sequence. Returns the
# predictions for the left-out rows (NA where the fold's path stopped early
# by dfmax) and which lambdas the fold did not solve: those that reached
# max.iter or fit worse than the constant (path_check()).
cv_fold <- function(fold, xmat, yvec, foldid, args) {
  out <- foldid == fold
  offset <- args$offset
  args$offset <- offset[!out]
  settings <- fit_settings(xmat[!out, , drop = FALSE], yvec[!out], corvane_arguments(args))
  fit <- suppressWarnings(fit_path(settings, NULL, train.loss = FALSE, exact = TRUE, flag = TRUE))
  pred <- predict(fit, xmat[out, , drop = FALSE], newoffset = offset[out])
  L <- length(args$lambda)
  short <- L - ncol(pred)
  if (short > 0) pred <- cbind(pred, matrix(NA_real_, nrow(pred), short))
  list(pred = unname(pred), unsolved = c(fit$unsolved, logical(max(0, short))))
}

#' Plot the cross-validation curve of cv.corvane
#'
#' The cross-validated loss against \eqn{\log(\lambda)}{log(lambda)} with
#' bars of one standard error, dotted lines at `lambda.min` and
#' `lambda.1se`, and the number of nonzero coefficients along the top.
#'
#' @param x A `"cv.corvane"` object.
#' @param ... Further graphical parameters for [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' set.seed(6)
#' x <- matrix(rnorm(60 * 3), 60, 3)
#' cv <- cv.corvane(x, x[, 2] + rnorm(60), nlambda = 15, nfolds = 4)
#' plot(cv)
#' @md
#' @export
plot.cv.corvane <- function(x, ...) {
  check_graphics_dots(..., fun = list(graphics::plot.default))
  h <- log(x$lambda)
  ok <- !is.na(x$cvm)
  plot(h[ok], x$cvm[ok], ylim = range(c(x$cvlo[ok], x$cvup[ok])), type = "n",
       xlab = "log(lambda)", ylab = x$name, ...)
  segments(h[ok], x$cvlo[ok], h[ok], x$cvup[ok], col = "grey50")
  points(h[ok], x$cvm[ok], pch = 20, col = "red")
  abline(v = log(c(x$lambda.min, x$lambda.1se)), lty = 3)
  df_axis(h, x$nzero)
  invisible(x)
}

#' @rdname cv.corvane
#' @param digits Significant digits (printing).
#' @md
#' @export
print.cv.corvane <- function(x, digits = max(3, getOption("digits") - 3), ...) {
  check_dots(...)
  cat("\nCall: ", deparse(x$call), "\n\n", sep = "")
  cat("Measure:", x$name, "\n\n")
  i <- x$index
  tab <- data.frame(Lambda = signif(x$lambda[i], digits), Index = unname(i),
                    Measure = signif(x$cvm[i], digits), SE = signif(x$cvsd[i], digits),
                    Nonzero = x$nzero[i], row.names = c("min", "1se"))
  print(tab)
  invisible(x)
}
