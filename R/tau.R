# Several quantile levels at once: one path (or one cross-validation) per
# level of tau, each the same as a call with that level alone.

# The arguments a call gave, evaluated where the call runs.
call_args <- function(call, env, drop = character()) {
  mget(setdiff(names(call)[-1L], c(drop, "")), envir = env)
}

check_tau_grid <- function(tau) {
  if (!is.numeric(tau) || anyNA(tau) || any(tau <= 0 | tau >= 1)) {
    stop_arg("'tau' must be numbers in (0, 1)")
  }
  if (anyDuplicated(tau)) stop_arg("'tau' must not repeat a level")
  sort(as.double(tau))
}

# The call of one setting: the grid's call with that value, as if made alone.
level_call <- function(call, name, value) {
  call[[name]] <- value
  call$cluster <- call$progress <- NULL
  call
}

# Runs expr and returns its value with the messages of the warnings it gave,
# which a worker process would otherwise drop.
collect_warnings <- function(expr) {
  warned <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = warned)
}

# Gives the values back and raises their warnings here, each marked with
# the setting it came from.
replay_warnings <- function(out, labels) {
  for (k in seq_along(out)) {
    for (w in out[[k]]$warnings) warning(sprintf("%s: %s", labels[k], w), call. = FALSE)
  }
  lapply(out, `[[`, "value")
}

corvane_tau <- function(this.call, env, cluster, progress) {
  args <- call_args(this.call, env, drop = c("cluster", "progress"))
  args$tau <- check_tau_grid(args$tau)
  check_cluster(cluster)
  progress <- check_progress(progress)
  tau <- args$tau
  shared <- list(args = args, calls = lapply(tau, level_call, call = this.call, name = "tau"))
  out <- run_jobs(seq_along(tau), tau_job, shared, cluster, progress)
  fits <- replay_warnings(out, sprintf("tau = %s", format(tau)))
  structure(list(call = this.call, tau = tau, fits = fits), class = "corvane.tau")
}

tau_job <- function(k, shared) {
  args <- shared$args
  args$tau <- args$tau[k]
  settings <- fit_settings(args$x, args$y, corvane_arguments(args[setdiff(names(args), c("x", "y"))]))
  collect_warnings(fit_path(settings, shared$calls[[k]]))
}
