# The settings of a fit: every argument of corvane() checked, every default
# settled except the lambda sequence (see lambda.R). The checks run before
# any routine; the defaults that rest on a pilot fit (the Huber gamma,
# gamma.R; the quantile band, band.R) run its routines on the fit's own
# design.

# corvane()'s arguments of one path as given, with its defaults for the
# others; an argument without a default that was not given stays absent.
# corvane()'s formals are the one place the defaults are written.
corvane_arguments <- function(given) {
  f <- formals(corvane.default)
  f <- f[!names(f) %in% c("x", "y", "cluster", "progress", "...")]
  if (length(given) && (is.null(names(given)) || any(names(given) == ""))) {
    stop_arg("arguments of corvane() must be named")
  }
  unknown <- names(given)[!names(given) %in% names(f)]
  if (length(unknown)) {
    unknown <- unique(unknown)
    stop_arg(sprintf("unused argument%s %s", if (length(unknown) > 1L) "s" else "",
                     paste0("'", unknown, "'", collapse = ", ")))
  }
  # the parameter of another loss would do nothing
  loss <- pmatch(if (is.null(given[["loss"]])) loss_names[1L] else given[["loss"]][1L], loss_names)
  if (!is.na(loss)) {
    sets <- lapply(loss_names, loss_settings)
    owner <- rep(loss_names, lengths(sets))
    names(owner) <- unlist(sets)
    stray <- names(given)[names(given) %in% names(owner) &
                            !names(given) %in% sets[[loss]]]
    if (length(stray)) {
      stop_arg(sprintf("'%s' applies only to loss = \"%s\"; loss = \"%s\" has no use for it",
                       stray[1L], owner[[stray[1L]]], loss_names[loss]))
    }
  }
  # (a formal without a default holds the empty symbol)
  blank <- vapply(f, typeof, "") == "symbol"
  blank[blank] <- !nzchar(as.character(f[blank]))
  has_default <- !blank
  args <- f[has_default]
  # (only the calls among them need evaluating)
  calls <- vapply(args, is.call, NA)
  args[calls] <- lapply(args[calls], eval, envir = baseenv())
  args[names(given)] <- given
  args
}

# The checked settings, by name, from x, y and the list of corvane()'s
# arguments (from corvane_arguments()). They carry the design the routine
# gets and its column statistics (unit_columns()), made once for the fit and
# the pilot of a default gamma; `columns` passes those of the same x on.
fit_settings <- function(x, y, a, columns = NULL) {
  loss <- check_loss(a[["loss"]])
  entry <- loss_entry(loss)
  preprocess <- check_choice(a[["preprocess"]], c("standardize", "rescale", "none"), "preprocess")
  screen <- check_choice(a[["screen"]], c("adaptive", "strong", "none"), "screen")
  # (columns of x come with an x already checked: a pilot's)
  if (is.null(columns)) x <- check_x(x)
  n <- nrow(x)
  p <- ncol(x)
  y <- check_y(y, n)
  offset <- check_offset(a[["offset"]], n)
  intercept <- check_flag(a[["intercept"]], "intercept")
  response <- y
  y <- working_response(y, offset)
  if (!all(is.finite(y))) stop_arg("'y' less 'offset' must be finite")
  # lambda_max grows as 1 / alpha; below 1e-8 it leaves the range the path
  # can be computed in
  alpha <- check_number(a[["alpha"]], "alpha", function(v) v == 0 || (v >= 1e-8 && v <= 1),
                        "0 (ridge) or a number in [1e-8, 1]")
  # The default path is settled also when lambda is given: the user's values
  # are fitted on it (see path_plan()).
  lambda <- if (!is.null(a[["lambda"]])) check_lambda(a[["lambda"]])
  nlambda <- check_count(a[["nlambda"]], "nlambda", 1L)
  # The routines index the coefficient path, (p + 1) x the lambdas run, by
  # int.
  most <- floor(.Machine$integer.max / (p + 1))
  what <- if (is.null(lambda)) "nlambda" else "nlambda + length(lambda)"
  if (nlambda + length(lambda) > most) {
    stop_arg(sprintf("'%s' (%.0f) must be at most %.0f for ncol(x) = %d: the path holds (ncol(x) + 1) * %s coefficients, at most 2^31 - 1",
                     what, nlambda + length(lambda), most, p, what))
  }
  # before the design, the first copy of x, is made
  check_memory(n, p, nlambda + length(lambda), what)
  s <- list(x = x, y = y, response = response, offset = offset, intercept = intercept,
            n = n, p = p, loss = loss, alpha = alpha, param = NULL,
            lambda = lambda, nlambda = as.integer(nlambda), lambda.min.ratio = NULL,
            penalty.factor = check_penalty_factor(a[["penalty.factor"]], p),
            preprocess = preprocess, screen = screen,
            columns = if (is.null(columns)) unit_columns(x, preprocess, intercept) else columns,
            memo = new.env(parent = emptyenv()))
  if (!is.null(entry$param)) {
    given <- a[[entry$param]]
    s$param <- if (is.null(given)) entry$default(s) else entry$check(given, y)
  }
  for (name in names(entry$extras)) {
    given <- a[[name]]
    s[[name]] <- if (is.null(given)) entry$extras[[name]]$default(s) else entry$extras[[name]]$check(given, s)
  }
  ratio <- a[["lambda.min.ratio"]]
  if (is.null(ratio)) {
    ratio <- if (alpha > 0) {
      if (n > p) 1e-4 else 1e-2
    } else {
      if (n > p) 1e-6 else 1e-4
    }
  }
  s$lambda.min.ratio <- check_number(ratio, "lambda.min.ratio",
                                     function(v) v > 0 && v < 1, "a number in (0, 1)")
  if (is.null(s$lambda)) {
    if (all(s$penalty.factor == 0)) {
      stop_arg("'penalty.factor' is all zero: there is no penalty to compute a lambda sequence for; give 'lambda'")
    }
    # the constant fit (without an intercept, the zero fit) solves every lambda
    if (if (intercept) max(y) == min(y) else all(y == 0)) {
      stop_arg(sprintf("'y'%s is %s: no lambda sequence can be computed; give 'lambda'",
                       if (is.null(offset)) "" else " less 'offset'", if (intercept) "constant" else "zero"))
    }
  }
  s$dfmax.default <- is.null(a[["dfmax"]])
  # dfmax >= p never stops a path; a cap on sweeps past the int range is none
  s$dfmax <- if (!s$dfmax.default) as.integer(min(p, check_count(a[["dfmax"]], "dfmax", 0L))) else
    if (is.null(entry$dfmax)) p else entry$dfmax(n, p, alpha, s$param)
  s$max.iter <- if (is.null(a[["max.iter"]])) default_max_iter(n, p) else
    as.integer(min(.Machine$integer.max, check_count(a[["max.iter"]], "max.iter", 1L)))
  s$eps <- if (is.null(a[["eps"]])) entry$eps(n, p) else
    check_number(a[["eps"]], "eps", function(v) is.finite(v) && v > 0, "a positive finite number")
  s$trace <- check_flag(a[["trace"]], "trace")
  s
}

check_loss <- function(loss) {
  check_choice(loss, loss_names, "loss",
               if (identical(loss, "gaussian")) " (glmnet's \"gaussian\" is \"squared\" here)" else "")
}

# Sweeps per lambda: a cost of about 2e8 row updates, at least 10000 and at
# most 2e6. Small problems converge slowly where a quantile fit interpolates
# (the smoothing band at its floor) and their sweeps are cheap: on longley
# (16 x 6) at tau 0.1 one lambda takes 1422470 sweeps (0.3 s).
default_max_iter <- function(n, p) {
  as.integer(max(10000, min(2e6, floor(2e8 / (n * (p + 1))))))
}

check_lambda <- function(lambda) {
  if (!is.numeric(lambda) || length(lambda) < 1L || anyNA(lambda) ||
      !all(is.finite(lambda)) || any(lambda <= 0)) {
    stop_arg("'lambda' must be a vector of positive finite numbers")
  }
  if (length(lambda) > 1L && any(diff(lambda) >= 0)) {
    stop_arg("'lambda' must be strictly decreasing")
  }
  as.double(lambda)
}

# The response the routines fit: y less the offset.
working_response <- function(y, offset) if (is.null(offset)) y else y - offset

check_offset <- function(offset, n) {
  if (is.null(offset)) return(NULL)
  if (is.matrix(offset) && ncol(offset) == 1L) offset <- drop(offset)
  if (!is.numeric(offset) || !is.null(dim(offset)) || length(offset) != n) {
    stop_arg(sprintf("'offset' must be a numeric vector of length nrow(x) (%d)", n))
  }
  if (!all(is.finite(offset))) stop_arg("'offset' must not contain NA, NaN or infinite values")
  as.double(offset)
}

check_penalty_factor <- function(pf, p) {
  if (is.null(pf)) return(rep(1, p))
  if (!is.numeric(pf) || length(pf) != p) {
    stop_arg(sprintf("'penalty.factor' must be a numeric vector of length ncol(x) (%d)", p))
  }
  if (anyNA(pf) || !all(is.finite(pf)) || any(pf < 0)) {
    stop_arg("'penalty.factor' must be nonnegative and finite")
  }
  as.double(pf)
}

# The memory a fit takes beside x itself, in bytes, estimated before it
# allocates: `path` for what grows with the lambdas run (beta, (p + 1) x
# nlam doubles, and the copies R and .C make of it on the way to the fit
# object, about ten at the peak), `design` for what grows with x (the
# design of n x (p + 1) doubles, .C's copy, the routine's work block of the
# same size and its vectors of n and of p).
fit_bytes <- function(n, p, nlam) {
  p1 <- p + 1
  beta <- 8 * p1 * nlam
  list(beta = beta, path = 10 * beta + 32 * nlam,
       design = 4 * 8 * n * p1 + 8 * (6 * n + 12 * p1))
}

# Refuses a fit that cannot fit in the memory left, naming what to change,
# as R refuses a vector too large for the machine; but before the first
# byte is taken, since a fit that outgrows memory would be ended by the
# system rather than by an error. `copies` fits run at once (forked
# workers). `what` names the lambdas' argument.
check_memory <- function(n, p, nlam, what = "nlambda", copies = 1) {
  need <- fit_bytes(n, p, nlam)
  total <- copies * (need$path + need$design)
  # what any machine that runs R has to spare, without asking
  if (total <= 2^26) return(invisible(total))
  room <- memory_room()
  if (total <= room) return(invisible(total))
  each <- if (copies > 1) sprintf(" (%d fits at once)", as.integer(copies)) else ""
  if (need$path >= need$design) {
    fix <- if (what == "nlambda") "a smaller 'nlambda'" else "a smaller 'nlambda' or fewer 'lambda' values"
    stop_arg(sprintf(paste0("'%s' = %.0f asks for more memory than is free: the path's coefficients alone ",
                            "take %s (%s x (ncol(x) + 1) doubles) and the fit about %s%s, where %s is free; ",
                            "give %s"),
                     what, nlam, format_bytes(need$beta),
                     if (what == "nlambda") what else sprintf("(%s)", what), format_bytes(total), each,
                     format_bytes(room), fix))
  }
  stop_arg(sprintf(paste0("'x' (%.0f x %.0f) is too large for the memory that is free: the fit takes ",
                          "about %s%s for its copies of x (the design, the routine's copy and its squares), ",
                          "where %s is free; fit fewer rows or columns"),
                   n, p, format_bytes(total), each, format_bytes(room)))
}

# Bytes that can still be taken: on Linux the kernel's estimate of the
# memory available without swapping, plus free swap, and no more than the
# control group's limit leaves; elsewhere no limit is known (Inf).
memory_room <- function() {
  info <- tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) character())
  kb <- function(key) {
    line <- grep(paste0("^", key, ":"), info, value = TRUE)
    if (length(line)) as.numeric(gsub("[^0-9]", "", line[1L])) * 1024 else NA_real_
  }
  room <- kb("MemAvailable") + kb("SwapFree")
  if (is.na(room)) room <- Inf
  # cgroup v2, then v1; "max" or an absurd number means no limit
  read1 <- function(f) suppressWarnings(as.numeric(tryCatch(readLines(f, n = 1L, warn = FALSE),
                                                           error = function(e) NA)))
  for (g in list(c("/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"),
                 c("/sys/fs/cgroup/memory/memory.limit_in_bytes",
                   "/sys/fs/cgroup/memory/memory.usage_in_bytes"))) {
    limit <- read1(g[1L])
    if (length(limit) && !is.na(limit) && limit < 2^60) {
      used <- read1(g[2L])
      if (length(used) && !is.na(used)) room <- min(room, max(0, limit - used))
      break
    }
  }
  room
}
