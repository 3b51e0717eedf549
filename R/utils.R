# Argument checks shared by the fitting and cross-validation code, which
# run before any native routine, and the collection of large temporaries.

stop_arg <- function(...) stop(..., call. = FALSE)

# x as a numeric matrix without copying it when it already is one. A
# logical matrix counts as 0/1; a Matrix (sparse or not) is made dense.
# `name` is the argument's name in messages.
check_x <- function(x, name = "x", min_rows = 2L) {
  fail <- function(what) stop_arg(sprintf("'%s' %s", name, what))
  if (is.data.frame(x)) {
    fail("must be a numeric matrix, not a data frame (use as.matrix() or model.matrix())")
  }
  if (inherits(x, "Matrix")) x <- dense_from_Matrix(x)
  if (is.logical(x) && is.null(oldClass(x))) storage.mode(x) <- "double"
  if (!is.numeric(x) || is.object(x) && !is.matrix(x)) fail("must be a numeric matrix")
  if (is.null(dim(x))) x <- matrix(x, ncol = 1L)
  if (length(dim(x)) != 2L) fail("must be a numeric matrix")
  if (ncol(x) < 1L) fail("must have at least one column")
  if (nrow(x) < min_rows) {
    fail(sprintf("must have at least %d row%s", min_rows, if (min_rows > 1L) "s" else ""))
  }
  # one pass for the usual case: finite column sums have no NA and no
  # infinity (the product's sums in doubles, twice as fast as sum()'s)
  if (is.integer(x)) {
    if (anyNA(x)) fail("must not contain NA or NaN values")
  } else if (!is.finite(sum(crossprod(rep(1, nrow(x)), x)))) {
    if (anyNA(x)) fail("must not contain NA or NaN values")
    if (!is.finite(min(x)) || !is.finite(max(x))) fail("must not contain infinite values")
  }
  x
}

# The routines work on dense columns. A Matrix becomes an ordinary matrix
# when that takes at most getOption("corvane.dense.limit") bytes (default
# 2 GB); a larger one is refused, since densifying it could exhaust memory.
dense_from_Matrix <- function(x) {
  d <- dim(x)
  bytes <- 8 * as.double(d[1L]) * as.double(d[2L])
  limit <- getOption("corvane.dense.limit", 2^31)
  sparse <- inherits(x, "sparseMatrix")
  what <- sprintf("%s %d x %d Matrix", if (sparse) "sparse" else "dense", d[1L], d[2L])
  if (bytes > limit) {
    stop_arg(sprintf("'x' is a %s; the routines need dense columns, which would take %s, more than options(corvane.dense.limit) = %s allows",
                     what, format_bytes(bytes), format_bytes(limit)))
  }
  if (!requireNamespace("Matrix", quietly = TRUE)) {
    stop_arg("'x' is a Matrix, but package Matrix is not available to convert it")
  }
  if (sparse) {
    message(sprintf("'x' is a %s: made dense (%s), since the routines work on dense columns",
                    what, format_bytes(bytes)))
  }
  as.matrix(x)
}

format_bytes <- function(b) {
  units <- c("bytes", "kB", "MB", "GB", "TB")
  k <- max(0, min(length(units) - 1, floor(log(max(b, 1), 1024))))
  sprintf("%.3g %s", b / 1024^k, units[k + 1])
}

check_y <- function(y, n) {
  if (is.matrix(y) && ncol(y) == 1L) y <- drop(y)
  if (!is.numeric(y) || !is.null(dim(y))) stop_arg("'y' must be a numeric vector")
  if (length(y) != n) {
    stop_arg(sprintf("length(y) (%d) must equal nrow(x) (%d)", length(y), n))
  }
  if (anyNA(y)) stop_arg("'y' must not contain NA or NaN values")
  if (!all(is.finite(y))) stop_arg("'y' must not contain infinite values")
  as.double(y)
}

# A method's ... must be empty where it only stands for the generic.
check_dots <- function(...) {
  if (...length()) {
    nm <- names(list(...))
    if (is.null(nm)) nm <- character(...length())
    nm[nm == ""] <- "(unnamed)"
    stop_arg(sprintf("unknown argument%s: %s", if (...length() > 1L) "s" else "",
                     paste(nm, collapse = ", ")))
  }
}

# One of `choices` for the argument `name` (a unique prefix will do); the
# first when the argument kept its default, the whole vector. `hint` is
# added to the message.
check_choice <- function(v, choices, name, hint = "") {
  if (identical(v, choices)) return(choices[1L])
  k <- if (is.character(v) && length(v) == 1L && !is.na(v)) pmatch(v, choices) else NA
  if (is.na(k)) {
    stop_arg(sprintf("'%s' must be one of %s%s", name,
                     paste0("\"", choices, "\"", collapse = ", "), hint))
  }
  choices[k]
}

is_number <- function(v) is.numeric(v) && length(v) == 1L && !is.na(v)

check_number <- function(v, name, ok, what) {
  if (!is_number(v) || !ok(v)) stop_arg(sprintf("'%s' must be %s", name, what))
  as.double(v)
}

# A smoothing width (gamma, band): positive, finite and at least `least`
# times the spread of y, below which the Newton steps find no curvature;
# `why` ends the message.
check_width <- function(v, name, least, y, why) {
  v <- check_number(v, name, function(v) is.finite(v) && v > 0, "a positive finite number")
  lowest <- least * robust_spread(y)
  if (v < lowest) {
    stop_arg(sprintf("'%s' (%.3g) must be at least %.0e times the spread of 'y', %.3g here: %s",
                     name, v, least, lowest, why))
  }
  v
}

check_count <- function(v, name, lower) {
  if (!is_number(v) || !is.finite(v) || v != round(v) || v < lower) {
    stop_arg(sprintf("'%s' must be a whole number >= %d", name, lower))
  }
  # a double: the caller sets the upper limit
  as.double(v)
}

check_flag <- function(v, name) {
  if (!is.logical(v) || length(v) != 1L || is.na(v)) {
    stop_arg(sprintf("'%s' must be TRUE or FALSE", name))
  }
  v
}

# R gives a large vector's memory back only at a collection, and what was
# freed in many pieces of a few hundred kB stays with the process. A loop
# that makes such pieces by the thousand counts them with the function
# this returns, made(doubles), which collects the young ones (fast) once
# `every` doubles of them have been made.
collector_every <- 2^21
collector <- function(every = collector_every) {
  made <- 0
  function(doubles) {
    made <<- made + doubles
    if (made >= every) {
      gc(full = FALSE)
      made <<- 0
    }
    invisible()
  }
}

# After a step that made temporaries of about n doubles each, collect them
# when they are large (4 MB), before the memory they took grows with the
# next step's.
settle <- function(n) if (n >= 2^19) invisible(gc(full = FALSE))

# A full collection (some 40 ms) where the design is large (128 MB) or its
# columns are (4 MB): the heap gives memory back only from its top, so
# garbage left among live vectors keeps its pages, and the copies of the
# next routine call would come on top of them.
tidy_heap <- function(design) {
  if (8 * length(design) >= 2^27 || NROW(design) >= 2^19) invisible(gc(full = TRUE))
}

# f, counted as a maker of `doubles` doubles of temporaries a call (for
# the functions of a vector that a root finder or optimize() calls many
# times).
collecting <- function(f, doubles) {
  force(f)
  force(doubles)
  gone <- collector()
  function(...) {
    on.exit(gone(doubles))
    f(...)
  }
}
