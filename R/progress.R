# Running many independent fits (folds, levels of tau, values of gamma):
# here or on a cluster, with a progress bar that counts the jobs done.

# Whether to show a bar: the argument, else options(corvane.progress), else
# only in an interactive session (never under R CMD check or in tests).
check_progress <- function(progress) {
  if (is.null(progress)) progress <- getOption("corvane.progress", interactive())
  check_flag(progress, "progress")
}

check_cluster <- function(cluster) {
  if (!is.null(cluster) && !inherits(cluster, "cluster") &&
      (!is_number(cluster) || cluster < 1 || cluster != round(cluster))) {
    stop_arg("'cluster' must be NULL, a number of workers or a cluster from parallel::makeCluster()")
  }
}

# A text bar on the console, or a bar that does nothing.
progress_bar <- function(n, show) {
  if (!show || n < 2L) {
    return(list(tick = function() NULL, finish = function() NULL, close = function() NULL))
  }
  bar <- utils::txtProgressBar(min = 0, max = n, style = 3)
  done <- 0L
  list(tick = function() {
    done <<- done + 1L
    utils::setTxtProgressBar(bar, done)
  }, finish = function() utils::setTxtProgressBar(bar, n), close = function() close(bar))
}

# What the jobs of one run share, kept where they run.
job_state <- new.env(parent = emptyenv())

job_setup <- function(fun, shared) {
  job_state$fun <- fun
  job_state$shared <- shared
  invisible(NULL)
}

job_setup_from <- function(bytes) {
  s <- unserialize(bytes)
  job_setup(s$fun, s$shared)
}

job_clear <- function() {
  rm(list = ls(job_state, all.names = TRUE), envir = job_state)
  invisible(NULL)
}

job_run <- function(job) job_state$fun(job, job_state$shared)

# Calls fun(job, shared) for every job and returns the results in the order
# of jobs. cluster: NULL (serial), a number of workers (forks of this
# process on Unix, which see shared without a copy) or a cluster of
# parallel::makeCluster(), to which shared is sent once. Jobs go out one at
# a time as workers free up.
run_jobs <- function(jobs, fun, shared, cluster = NULL, progress = FALSE) {
  bar <- progress_bar(length(jobs), progress)
  on.exit(bar$close(), add = TRUE)
  if (is.null(cluster)) {
    return(lapply(jobs, function(job) {
      out <- fun(job, shared)
      bar$tick()
      out
    }))
  }
  forks <- !inherits(cluster, "cluster") && .Platform$OS.type == "unix"
  if (forks) {
    on.exit(job_clear(), add = TRUE)
    job_setup(fun, shared)
  }
  cl <- cluster
  if (!inherits(cl, "cluster")) {
    cl <- parallel::makeCluster(as.integer(cluster), type = if (forks) "FORK" else "PSOCK")
    on.exit(parallel::stopCluster(cl), add = TRUE)
  }
  if (!forks) {
    on.exit(parallel::clusterCall(cl, job_clear), add = TRUE)
    # serialized once, not once per worker
    bytes <- serialize(list(fun = fun, shared = shared), NULL, xdr = FALSE)
    parallel::clusterCall(cl, job_setup_from, bytes)
  }
  out <- parallel::clusterApplyLB(cl, ticking_jobs(jobs, length(cl), bar), job_run)
  bar$finish()
  out
}

# clusterApplyLB() takes job i from its list when it sends it out; past the
# first round of one job per worker, that happens right after a result came
# back, so the bar ticks there (and for the last round at the end).
ticking_jobs <- function(jobs, workers, bar) {
  structure(list(jobs = jobs, workers = workers, bar = bar), class = "corvane_jobs")
}

#' @export
length.corvane_jobs <- function(x) length(unclass(x)$jobs)

#' @export
`[[.corvane_jobs` <- function(x, i) {
  x <- unclass(x)
  if (i > x$workers) x$bar$tick()
  x$jobs[[i]]
}
