# The adapter to the six native routines: the only code that knows their
# argument lists. Everything else names the arguments it passes.

# Routine ids in registration order; the routine of id "huber" is the
# registered symbol object C_huber of the namespace.
native_routines <- c("huber", "quantile", "squared", "huber_l2", "quantile_l2", "squared_l2")

# The loss parameter of each loss's routines (NA: none), which is the
# parameter corvane() takes for that loss (losses.R).
native_params <- vapply(loss_table, function(entry) if (is.null(entry$param)) NA_character_ else
  entry$param, "")

# The type each argument is read as by every routine that takes it.
native_types <- c(
  beta = "double", iter = "integer", lambda = "double", saturated = "integer",
  n_violations = "integer", x = "double", y = "double", pf = "double",
  stats::setNames(rep("double", sum(!is.na(native_params))), native_params[!is.na(native_params)]),
  alpha = "double", eps = "double",
  lambda_min = "double", nlam = "integer", n = "integer", p = "integer",
  ppflag = "integer", scrflag = "integer", intercept = "integer",
  dfmax = "integer", max_iter = "integer", user = "integer", message = "integer"
)

# The arguments of each routine, in its order. The elastic-net routines add
# the saturation outputs, alpha, the screening flag and dfmax to the ridge
# ones; the Huber and quantile routines take their loss parameter after pf.
native_arg_table <- local({
  enet <- c("beta", "iter", "lambda", "saturated", "n_violations", "x", "y",
            "pf", "param", "alpha", "eps", "lambda_min", "nlam", "n", "p",
            "ppflag", "scrflag", "intercept", "dfmax", "max_iter", "user",
            "message")
  ridge <- setdiff(enet, c("saturated", "n_violations", "alpha", "scrflag", "dfmax"))
  param <- native_params
  spell <- function(args, par) if (is.na(par)) setdiff(args, "param") else
    replace(args, args == "param", par)
  tab <- c(lapply(param, spell, args = enet), lapply(param, spell, args = ridge))
  names(tab) <- c(names(param), paste0(names(param), "_l2"))
  tab[native_routines]
})

# What the routines write; the caller's zeros of the right length are the
# default.
native_outputs <- c("beta", "iter", "lambda", "saturated", "n_violations")

# Of each routine's arguments: the outputs, the inputs that are single
# values, and those whose length the routine relies on.
native_output_table <- lapply(native_arg_table, intersect, native_outputs)
native_scalar_table <- lapply(native_arg_table, setdiff,
                              c(native_outputs, "x", "y", "pf", "lambda"))
native_sized_table <- lapply(native_arg_table, intersect,
                             c(native_outputs, "x", "y", "pf", "lambda"))

check_routine <- function(id) {
  if (!is.character(id) || length(id) != 1L || !id %in% native_routines) {
    stop(sprintf("unknown native routine id %s; the ids are %s",
                 paste(deparse(id), collapse = " "),
                 paste0("\"", native_routines, "\"", collapse = ", ")),
         call. = FALSE)
  }
  id
}

native_args <- function(id) native_arg_table[[check_routine(id)]]

# The name of routine id's loss parameter, or NULL.
native_param <- function(id) {
  par <- native_params[[sub("_l2$", "", check_routine(id))]]
  if (is.na(par)) NULL else par
}

native_id <- function(loss, alpha) if (alpha > 0) loss else paste0(loss, "_l2")

# One call of routine `id` with its arguments given by name. Outputs that
# are not given are the zeros the routine expects; each argument is coerced
# to the type the routine reads (no copy where it already has that type;
# .C copies every argument anyway). Returns the named list of .C. Its
# callers have checked that the numbers are finite (settings.R), so .C
# does not pass over them again (NAOK).
native_call <- function(id, ...) do.call(.C, c(native_prepare(id, ...), NAOK = TRUE))

# The arguments of .C for that call: the routine's symbol object, then its
# arguments in order. Apart, so that a test can time a signal to arrive
# inside the routine rather than in this preparation.
native_prepare <- function(id, ...) {
  wanted <- native_args(id)
  args <- list(...)
  given <- names(args)
  if (length(args) && (is.null(given) || any(given == ""))) {
    stop("native_call: every argument must be named", call. = FALSE)
  }
  bad <- given[!given %in% wanted]
  if (length(bad)) {
    bad <- unique(bad)
    stop(sprintf("native_call: routine \"%s\" takes no argument %s", id,
                 paste0("'", bad, "'", collapse = ", ")), call. = FALSE)
  }
  if (anyDuplicated(given)) {
    stop(sprintf("native_call: argument '%s' given twice", given[anyDuplicated(given)]),
         call. = FALSE)
  }
  missing_args <- wanted[!wanted %in% c(given, native_outputs)]
  if (length(missing_args)) {
    stop(sprintf("native_call: routine \"%s\" needs %s", id,
                 paste0("'", missing_args, "'", collapse = ", ")), call. = FALSE)
  }
  type <- native_types[given]
  for (k in seq_along(args)) {
    v <- args[[k]]
    # (a plain double or integer of the routine's type passes as it is)
    if (!is.object(v) && (if (type[[k]] == "double") is.double(v) else is.integer(v))) next
    if (!is.numeric(v) && !is.logical(v)) {
      stop(sprintf("native_call: '%s' must be numeric", given[k]), call. = FALSE)
    }
    if (typeof(v) != type[[k]]) storage.mode(args[[k]]) <- type[[k]]
  }
  scalars <- native_scalar_table[[id]]
  long <- scalars[lengths(args[scalars]) != 1L]
  if (length(long)) {
    stop(sprintf("native_call: '%s' must be a single value", long[1L]), call. = FALSE)
  }
  # Lengths the routine reads or writes. A longer vector is harmless (tests
  # pass sentinels to calls outside the routines' domain); a shorter one
  # would be written past its end.
  n <- as.double(args$n)
  p <- as.double(args$p)
  # a routine writes the first lambda's entries whatever nlam is
  nlam <- max(1, as.double(args$nlam))
  sizes <- c(beta = p * nlam, iter = nlam, lambda = nlam, saturated = 1,
             n_violations = 1, x = n * p, y = n, pf = p)
  sizes[which(sizes < 0)] <- 0
  for (a in native_output_table[[id]]) {
    if (is.null(args[[a]])) args[[a]] <- vector(native_types[[a]], sizes[[a]])
  }
  for (a in native_sized_table[[id]]) {
    if (length(args[[a]]) < sizes[[a]]) {
      stop(sprintf("native_call: '%s' has length %.0f where routine \"%s\" needs %.0f",
                   a, length(args[[a]]), id, sizes[[a]]), call. = FALSE)
    }
  }
  symbol <- get(paste0("C_", id), envir = topenv(), inherits = FALSE)
  c(list(symbol), args[wanted])
}
