# Running independent jobs, serially or on the workers of a cluster.
#
# run_jobs(jobs, fun, shared, cluster, progress, on_done) evaluates
# fun(job, shared)
# for every element of the list `jobs` and returns the values in the order
# of `jobs`. `shared` goes to each worker once; only the jobs travel after
# that. `cluster` is NULL (serial), a number of workers (a cluster made and
# stopped here: forks of this process on Unix, which see `shared` without a
# copy) or a cluster of the user's. As each job finishes, the progress bar
# ticks (when `progress`) and `on_done(i)` is called here with its index.
# An error of a job
# stops the run with the worker's message.
#
# A user's cluster is left as it was found, also when the call is
# interrupted or a job fails: jobs are handed out one per worker, each
# worker's outstanding answer is tracked, and on the way out the answers
# still due are collected and dropped before the workers' copy of `shared`
# is cleared. An interrupt so returns once the jobs running at that moment
# are done. Workers are first checked to run the same build of the package
# as this session.
run_jobs <- function(jobs, fun, shared = NULL, cluster = NULL, progress = FALSE,
                     on_done = NULL) {
  bar <- progress_bar(length(jobs), progress)
  on.exit(bar$close(), add = TRUE)
  done <- function(i) {
    bar$tick()
    if (!is.null(on_done)) on_done(i)
  }
  if (is.null(cluster)) {
    out <- vector("list", length(jobs))
    for (i in seq_along(jobs)) {
      out[i] <- list(fun(jobs[[i]], shared))
      done(i)
    }
    return(out)
  }
  outdir <- tempfile("corvane-jobs-")
  dir.create(outdir)
  on.exit(unlink(outdir, recursive = TRUE), add = TRUE)
  cl <- cluster
  if (!inherits(cl, "cluster")) {
    fork <- .Platform$OS.type == "unix"
    if (fork) {
      # the forks inherit this state; it is cleared here when done
      job_setup(shared)
      job_state$outdir <- outdir
      on.exit(job_clear(), add = TRUE)
    }
    cl <- parallel::makeCluster(as.integer(cluster), type = if (fork) "FORK" else "PSOCK")
    on.exit(parallel::stopCluster(cl), add = TRUE)
    if (!fork) {
      check_workers_build(cl, call_workers(cl, build_id))
      send_shared(cl, shared, outdir)
    }
  } else if (!all(vapply(cl, function(node) inherits(node$con, "sockconn"), TRUE))) {
    # Not socket workers: parallel's own calls, without control over what
    # is in flight when interrupted.
    check_workers_build(cl, parallel::clusterCall(cl, build_id))
    on.exit(parallel::clusterCall(cl, job_clear), add = TRUE)
    parallel::clusterCall(cl, job_setup, shared)
    out <- parallel::parLapplyLB(cl, jobs, job_eval, fun = fun, chunk.size = 1L)
    for (i in seq_along(jobs)) done(i)
    return(out)
  } else {
    check_workers_build(cl, call_workers(cl, build_id))
    on.exit(call_workers(cl, job_clear), add = TRUE)
    send_shared(cl, shared, outdir)
  }
  dispatch(cl, jobs, fun, done)
}

# What the jobs of one run share, kept in each process that runs them.
job_state <- new.env(parent = emptyenv())

job_setup <- function(shared) {
  job_state$shared <- shared
  invisible(NULL)
}

job_clear <- function() {
  rm(list = ls(job_state, all.names = TRUE), envir = job_state)
  invisible(NULL)
}

# R lets an interrupt in while a socket write or read waits, which would
# leave half a message on the connection. So messages are kept small (one
# piece each way, well within the socket buffer), and bulk travels through
# files where the workers see this session's temporary directory, as forks
# and workers on this machine do. Only workers elsewhere get `shared` and
# send back values through the socket, and could be left out of step by an
# interrupt that falls in such a transfer.
inline_bytes <- 2000

# `shared` through a file that each worker is asked to read; the token
# shows that it read this session's file. Returns the directory where the
# workers that could leave their values.
send_shared <- function(cl, shared, outdir) {
  path <- file.path(outdir, "shared.rds")
  # (not from R's random numbers, which are the user's)
  token <- paste(Sys.getpid(), format(Sys.time(), "%OS6"), basename(outdir))
  saveRDS(list(token = token, shared = shared), path, compress = FALSE)
  seen <- unlist(call_workers(cl, job_setup_file, path, token, outdir))
  unlink(path)
  if (!all(seen)) call_workers(cl[!seen], job_setup, shared)
  invisible(NULL)
}

job_setup_file <- function(path, token, outdir) {
  got <- tryCatch(readRDS(path), error = function(e) NULL)
  if (!identical(got$token, token)) return(FALSE)
  job_setup(got$shared)
  job_state$outdir <- outdir
  TRUE
}

# One job on a worker. An interrupt that reaches a worker (Ctrl-C in a
# terminal reaches the whole process group) still gets an answer back, so
# that none goes missing.
job_eval <- function(job, fun) {
  tryCatch(fun(job, job_state$shared),
           interrupt = function(e) stop("interrupted", call. = FALSE))
}

# A small value is the answer itself; a larger one goes through a file
# where the worker can leave one.
job_run <- function(job, fun, i) {
  value <- job_eval(job, fun)
  if (is.null(job_state$outdir) || utils::object.size(value) <= inline_bytes) {
    return(list(value = value))
  }
  file <- file.path(job_state$outdir, sprintf("job-%d.rds", i))
  saveRDS(value, file, compress = FALSE)
  list(file = file)
}

job_value <- function(answer) {
  if (is.null(answer$file)) return(answer$value)
  on.exit(unlink(answer$file))
  readRDS(answer$file)
}

# A cluster of socket workers with a record of which of them owe an answer.
# It speaks the protocol of parallel's workers: a worker reads
# list(type = "EXEC", data = list(fun, args, return, tag)), evaluates
# fun(args) and answers list(type = "VALUE", value, success, time, tag),
# with success FALSE and the error message as value when fun failed. A
# message goes out or comes in together with the update of the record,
# with interrupts held, so that no answer goes unaccounted for.
tracker <- function(cl) {
  busy <- logical(length(cl))
  send <- function(k, fun, args, tag = NULL) {
    msg <- list(type = "EXEC", data = list(fun = fun, args = args, return = TRUE, tag = tag))
    bytes <- serialize(msg, NULL, xdr = !inherits(cl[[k]], "SOCK0node"))
    suspendInterrupts({
      writeBin(bytes, cl[[k]]$con)
      busy[k] <<- TRUE
    })
  }
  # waits, interruptibly, for the next answer of a busy worker
  receive <- function() {
    nodes <- which(busy)
    cons <- lapply(cl[nodes], function(node) node$con)
    repeat {
      ready <- socketSelect(cons)
      if (any(ready)) break
    }
    k <- nodes[which(ready)[1L]]
    suspendInterrupts({
      msg <- unserialize(cl[[k]]$con)
      busy[k] <<- FALSE
    })
    if (identical(msg$success, FALSE)) {
      stop(sprintf("on cluster worker %d: %s", k, paste(msg$value, collapse = " ")),
           call. = FALSE)
    }
    list(node = k, value = msg$value, tag = msg$tag)
  }
  # Drops the answers still owed (one per job running now). A second
  # interrupt here gives up on them and leaves the cluster out of step.
  drain <- function() {
    while (any(busy)) try(receive(), silent = TRUE)
  }
  list(send = send, receive = receive, drain = drain,
       idle = function() which(!busy), owed = function() any(busy))
}

# fun(...) once on every worker; the values in worker order.
call_workers <- function(cl, fun, ...) {
  tr <- tracker(cl)
  on.exit(tr$drain())
  for (k in seq_along(cl)) tr$send(k, fun, list(...))
  out <- vector("list", length(cl))
  while (tr$owed()) {
    got <- tr$receive()
    out[got$node] <- list(got$value)
  }
  out
}

# The jobs handed out one at a time to whichever worker is free.
dispatch <- function(cl, jobs, fun, done) {
  tr <- tracker(cl)
  on.exit(tr$drain())
  out <- vector("list", length(jobs))
  nxt <- 1L
  while (nxt <= length(jobs) || tr$owed()) {
    for (k in tr$idle()) {
      if (nxt > length(jobs)) break
      tr$send(k, job_run, list(jobs[[nxt]], fun, nxt), nxt)
      nxt <- nxt + 1L
    }
    got <- tr$receive()
    out[got$tag] <- list(job_value(got$value))
    done(got$tag)
  }
  out
}

# The build this session runs: the version and a fingerprint of the sources
# taken when the package was installed. A worker's is read from the first
# Corvane on its library path, the one it loads, before loading it; the
# function carries no reference to the package, so that a worker without
# the package answers instead of failing.
build_id <- function() {
  path <- system.file(package = "Corvane")
  if (!nzchar(path)) return(c(id = NA_character_, path = NA_character_))
  file <- file.path(path, "build-id")
  id <- if (file.exists(file)) readLines(file, n = 1L, warn = FALSE) else
    paste(read.dcf(file.path(path, "DESCRIPTION"), c("Version", "Built")), collapse = " ")
  c(id = id, path = path)
}
environment(build_id) <- baseenv()

check_workers_build <- function(cl, theirs) {
  mine <- build_id()
  for (k in seq_along(theirs)) {
    w <- theirs[[k]]
    if (identical(unname(w[["id"]]), unname(mine[["id"]]))) next
    found <- if (is.na(w[["id"]])) "has no Corvane installed" else
      sprintf("runs Corvane %s from %s", w[["id"]], w[["path"]])
    stop(sprintf(paste0("cluster worker %d %s, but this session runs Corvane %s from %s; ",
                        "install the same build on every worker's library"),
                 k, found, mine[["id"]], mine[["path"]]), call. = FALSE)
  }
  invisible(NULL)
}
