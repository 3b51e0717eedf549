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
# An error of a job stops the run with the worker's message.
#
# Workers are first checked to run this session's build of the package,
# with its arithmetic. On socket workers (parallel's PSOCK and FORK
# clusters) a run never hangs, and leaves a user's cluster in step or says
# that it is not:
# - Jobs go out one per worker, with a record of who owes an answer.
# - A worker whose connection ends (it died, or its host or the network
#   did) ends the run at once with an error naming it.
# - On the way out of a run that failed or was interrupted, the jobs still
#   running are stopped (workers on this machine get SIGINT, which a job
#   turns into an error answer), and every worker that owes an answer is
#   sent a call that does nothing and read up to its answer, so that
#   whatever else it owed is dropped; then the workers' copy of `shared` is
#   cleared. A second interrupt there gives up on the workers not yet back
#   and says so. (Answers carry their run's tag, so a later run drops the
#   answers of one that gave up.)
# - R lets an interrupt in wherever a socket read or write waits, even
#   with interrupts suspended, which can leave half a message on a
#   connection. So messages are small, and bulk travels through files in
#   this run's job directory where the workers see it (forks and workers
#   on this machine), and otherwise in pieces, each answered before the
#   next goes. A worker whose read or write an interrupt left is in doubt
#   until it answers the call that does nothing (a worker in step answers
#   at once); one that does not, or whose answer does not read, is
#   reported out of step, and refused by later runs.
# A cluster made here is stopped when the run ends; after a failed run its
# forks are killed.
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
  if (inherits(cluster, "cluster") &&
      !all(vapply(cluster, function(node) inherits(node$con, "sockconn"), TRUE))) {
    # Not socket workers: parallel's own calls, without control over what
    # is in flight when interrupted or when a worker dies.
    check_workers(parallel::clusterCall(cluster, worker_probe, build_id()[["id"]]))
    on.exit(parallel::clusterCall(cluster, job_clear), add = TRUE)
    parallel::clusterCall(cluster, job_setup, shared)
    out <- parallel::parLapplyLB(cluster, jobs, job_eval, fun = fun, chunk.size = 1L)
    for (i in seq_along(jobs)) done(i)
    return(out)
  }
  own <- !inherits(cluster, "cluster")
  if (!own) check_not_broken(cluster)
  run <- job_directory()
  on.exit(unlink(run$dir, recursive = TRUE), add = TRUE)
  fork <- own && .Platform$OS.type == "unix"
  if (fork) {
    # the forks inherit this state; it is cleared here when done
    job_setup(shared)
    job_state$run <- run
    on.exit(job_clear(), add = TRUE)
  }
  cl <- if (own) parallel::makeCluster(as.integer(cluster), type = if (fork) "FORK" else "PSOCK") else cluster
  tr <- tracker(cl, run$token)
  # An interrupt leaves through here and goes on as an interrupt; an error
  # is caught below, so that its message can say what became of the
  # cluster.
  settled <- FALSE
  on.exit(if (!settled) {
    report <- tr$finish(FALSE, own, fork, interrupted = TRUE)
    if (nzchar(report)) warning(report, call. = FALSE, immediate. = TRUE)
  }, add = TRUE)
  result <- tryCatch({
    check_workers(tr$call(seq_along(cl), worker_probe, list(build_id()[["id"]])), tr, fork)
    if (!fork) send_shared(tr, shared, run)
    dispatch(tr, jobs, fun, done, run)
  }, error = identity)
  failed <- inherits(result, "error")
  report <- tr$finish(!failed, own, fork)
  settled <- TRUE
  if (!failed) return(result)
  # (the report names a worker that was lost)
  msg <- if (inherits(result, "corvane_worker_lost")) report else
    paste0(conditionMessage(result), if (nzchar(report)) paste0("; ", report))
  stop(msg, call. = FALSE)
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

# Sizes on the sockets. A value of up to inline_bytes is its own answer;
# bulk goes in pieces of piece_bytes each way. The smaller the pieces, the
# less of a transfer's time is spent inside a read or write and the rarer
# a cut message; 256 kB pieces keep a transfer within about 1.2 times the
# time of one message (160 MB to two workers on this machine: 2.5 s against
# 2.1 s; 8 kB pieces took 30 s).
inline_bytes <- 2000
piece_bytes <- 2^18

# The directory of one run's job files (its owner's alone) and the run's
# token, which opens every job file: a file counts as the run's only when
# its first line carries the token, and is read only then. The token goes
# to workers through their sockets only.
job_directory <- function() {
  dir <- tempfile("corvane-jobs-")
  dir.create(dir, mode = "0700")
  Sys.chmod(dir, "0700", use_umask = FALSE)
  list(dir = dir, token = job_token())
}

job_token <- function() {
  bytes <- tryCatch(suspendInterrupts(readBin("/dev/urandom", "raw", 16L)), error = function(e) raw(),
                    warning = function(w) raw())
  if (length(bytes) == 16L) return(paste(as.character(bytes), collapse = ""))
  # (not from R's random numbers, which are the user's)
  gsub("[^A-Za-z0-9]", "", paste(Sys.getpid(), format(Sys.time(), "%OS6"), basename(tempfile())))
}

job_header <- function(token) charToRaw(sprintf("corvane job file %s\n", token))

# A value written to a job file: the header, then the value serialized. The
# file is made private before anything is written to it.
write_job_file <- function(path, value, token) {
  con <- file(path, "wb")
  on.exit(close(con))
  Sys.chmod(path, "0600", use_umask = FALSE)
  writeBin(job_header(token), con)
  serialize(value, con)
  invisible(path)
}

# Whether a job file can be trusted, from what reads no R object: the file
# and its directory exist and belong to this process's user, neither is
# open to other users, the file is no link, and it starts with the run's
# header. (So a worker on another host that finds the master's path on its
# own disk, where anyone may have made it, reads nothing from it.)
job_file_trusted <- function(path, token) {
  info <- suppressWarnings(file.info(c(dirname(path), path), extra_cols = TRUE))
  if (anyNA(info$isdir) || !info$isdir[1L] || info$isdir[2L]) return(FALSE)
  if (!identical(Sys.readlink(path), "")) return(FALSE)
  if (.Platform$OS.type == "unix") {
    me <- Sys.info()[["effective_user"]]
    if (!identical(info$uname, c(me, me))) return(FALSE)
    if (any(bitwAnd(as.integer(info$mode), 63L) != 0L)) return(FALSE)
  }
  header <- job_header(token)
  got <- tryCatch({
    con <- file(path, "rb")
    on.exit(close(con))
    readBin(con, "raw", length(header))
  }, error = function(e) raw())
  identical(got, header)
}

# The value of a trusted job file (the caller checked it).
read_job_file <- function(path, token) {
  con <- file(path, "rb")
  on.exit(close(con))
  readBin(con, "raw", length(job_header(token)))
  unserialize(con)
}

# `shared` through a file that each worker is asked to check and read; the
# workers that cannot (elsewhere, or the file fails the check there) get it
# in pieces through their sockets, read from the same file.
send_shared <- function(tr, shared, run) {
  path <- file.path(run$dir, "shared")
  write_job_file(path, shared, run$token)
  on.exit(unlink(path))
  live <- tr$live()
  seen <- unlist(tr$call(live, job_setup_file, list(path, run$token, run$dir)))
  rest <- live[!seen]
  if (!length(rest)) return(invisible(NULL))
  con <- file(path, "rb")
  on.exit(close(con), add = TRUE, after = FALSE)
  skip <- length(job_header(run$token))
  readBin(con, "raw", skip)
  count <- ceiling((file.size(path) - skip) / piece_bytes)
  for (k in seq_len(count)) {
    tr$call(rest, job_piece_in, list(readBin(con, "raw", piece_bytes), k, count))
  }
  invisible(NULL)
}

# On a worker: `shared` from the run's file, if it can be trusted.
job_setup_file <- function(path, token, dir) {
  if (!job_file_trusted(path, token)) return(FALSE)
  job_setup(read_job_file(path, token))
  job_state$run <- list(dir = dir, token = token)
  TRUE
}

# On a worker: piece k of `shared`, of `count`; the last one completes it.
job_piece_in <- function(piece, k, count) {
  if (k == 1L) job_state$incoming <- new.env(parent = emptyenv())
  assign(as.character(k), piece, envir = job_state$incoming)
  if (k == count) {
    got <- mget(as.character(seq_len(count)), envir = job_state$incoming)
    job_state$incoming <- NULL
    job_setup(unserialize(unlist(got, use.names = FALSE)))
  }
  NULL
}

# On a worker: piece k of the value kept by job_run(); the last one lets
# it go.
job_piece_out <- function(k) {
  bytes <- job_state$outgoing
  from <- (k - 1) * piece_bytes
  end <- min(length(bytes), from + piece_bytes)
  if (end == length(bytes)) job_state$outgoing <- NULL
  bytes[seq.int(from + 1, length.out = end - from)]
}

# One job on a worker. An interrupt that reaches a worker (Ctrl-C in a
# terminal reaches the whole process group; a failed run sends one) still
# gets an answer back.
job_eval <- function(job, fun) {
  tryCatch(fun(job, job_state$shared),
           interrupt = function(e) stop("interrupted", call. = FALSE))
}

# A small value is the answer itself. A larger one goes to the run's job
# file for job i where the worker sees the job directory, or waits here to
# be fetched in pieces.
job_run <- function(job, fun, i) {
  value <- job_eval(job, fun)
  if (utils::object.size(value) <= inline_bytes) return(list(value = value))
  run <- job_state$run
  if (!is.null(run)) {
    write_job_file(file.path(run$dir, sprintf("job-%d", i)), value, run$token)
    return(list(file = TRUE))
  }
  bytes <- serialize(value, NULL)
  if (length(bytes) <= piece_bytes) return(list(value = value))
  job_state$outgoing <- bytes
  list(pieces = ceiling(length(bytes) / piece_bytes))
}

# The value of job i from worker k's answer. A file is read only from this
# run's directory, under the name of job i, and only when it can be trusted.
job_value <- function(tr, k, i, answer, run) {
  if (isTRUE(answer$file)) {
    path <- file.path(run$dir, sprintf("job-%d", i))
    on.exit(unlink(path))
    if (!job_file_trusted(path, run$token)) {
      stop(sprintf("cluster worker %d: the file of job %d fails its check", k, i), call. = FALSE)
    }
    return(read_job_file(path, run$token))
  }
  if (is.null(answer$pieces)) return(answer$value)
  pieces <- lapply(seq_len(answer$pieces), function(j) tr$call(k, job_piece_out, list(j))[[1L]])
  unserialize(unlist(pieces))
}

# parallel's worker protocol, which is not part of its API (workCommand()
# of R 4.2's parallel, unchanged since R 2.14), in this one place. A socket
# worker reads a serialized
#   list(type = "EXEC", data = list(fun, args, return, tag))
# from its connection (in native byte order for a SOCK0node, as forks
# are), evaluates do.call(fun, args) and answers
#   list(type = "VALUE", value, success, time, tag),
# with success FALSE and the error message as value when fun failed; an
# interrupt outside fun makes it skip the answer. parallel's public calls
# (clusterCall() and the rest) wait for every worker they call, and cannot
# be told to give up on one.
protocol_bytes <- function(node, fun, args, tag) {
  msg <- list(type = "EXEC", data = list(fun = fun, args = args, return = TRUE, tag = tag))
  serialize(msg, NULL, xdr = !inherits(node, "SOCK0node"))
}
protocol_write <- function(node, bytes) writeBin(bytes, node$con)
protocol_read <- function(node) {
  msg <- unserialize(node$con)
  if (!is.list(msg) || !identical(msg$type, "VALUE")) stop("not an answer of a worker")
  msg
}

# The socket workers of a cluster with a record of each: the tag of the
# answer it owes (NA: none); whether an interrupt left a read or write of
# its socket before the message was through (then the worker may be in the
# middle of one); why it cannot be used any more (NA: it can); whether it
# runs a job and since when; and its process id where a failed run may
# signal it (it runs on this machine).
tracker <- function(cl, token) {
  nw <- length(cl)
  owed <- rep(NA_character_, nw)
  doubt <- logical(nw)
  lost <- rep(NA_character_, nw)
  dead <- logical(nw)
  job <- logical(nw)
  sent_at <- double(nw)
  pid <- rep(NA_integer_, nw)
  count <- 0L
  give_up <- function(k, why, gone = FALSE) {
    lost[k] <<- why
    dead[k] <<- gone
    if (gone || grepl("^was cut", why)) mark_broken(cl[[k]], why)
    structure(class = c("corvane_worker_lost", "error", "condition"),
              list(message = sprintf("cluster worker %d %s", k, why), call = NULL))
  }
  cut_off <- "was cut off in the middle of a message by an interrupt"
  live <- function() which(is.na(lost))
  waiting <- function() which(!is.na(owed) & is.na(lost))
  # A read or write of worker k's socket and the update of the record, with
  # interrupts held where R holds them. An error there means that the
  # connection is gone; an interrupt that leaves before the message is
  # through puts the worker in doubt, which settle() resolves.
  io <- function(k, expr) {
    through <- FALSE
    on.exit(if (!through) doubt[k] <<- TRUE)
    tryCatch(suspendInterrupts({
      value <- expr
      through <- TRUE
      value
    }), error = function(e) {
      through <<- TRUE
      # (what is left of a message cut in half does not read)
      stop(if (doubt[k]) give_up(k, cut_off) else
        give_up(k, sprintf("died or its connection broke (%s)", conditionMessage(e)), TRUE))
    })
  }
  # Sends fun(args) to worker k (`is_job`: a job, which a failed run
  # stops).
  send <- function(k, fun, args, is_job = FALSE) {
    count <<- count + 1L
    tag <- paste(token, count)
    bytes <- protocol_bytes(cl[[k]], fun, args, tag)
    io(k, {
      protocol_write(cl[[k]], bytes)
      owed[k] <<- tag
      job[k] <<- is_job
      sent_at[k] <<- proc.time()[["elapsed"]]
    })
    invisible(tag)
  }
  # Waits, interruptibly, for the next answer owed by a worker of `from`;
  # NULL when none owes one, FALSE when `timeout` seconds passed first.
  # Answers of calls given up on are dropped.
  receive <- function(from = seq_len(nw), timeout = NULL) {
    until <- if (!is.null(timeout)) proc.time()[["elapsed"]] + timeout
    repeat {
      ks <- intersect(from, waiting())
      if (!length(ks)) return(NULL)
      # Nothing is half read while waiting here; a signal such as SIGCHLD
      # ends the wait with nothing ready.
      cons <- lapply(cl[ks], function(node) node$con)
      repeat {
        left <- if (!is.null(until)) until - proc.time()[["elapsed"]]
        if (!is.null(left) && left <= 0) return(FALSE)
        ready <- socketSelect(cons, timeout = left)
        if (any(ready)) break
      }
      k <- ks[which(ready)[1L]]
      mine <- FALSE
      msg <- io(k, {
        m <- protocol_read(cl[[k]])
        if (identical(m$tag, owed[k])) {
          owed[k] <<- NA_character_
          mine <- TRUE
        }
        m
      })
      if (mine) return(list(node = k, value = msg$value, success = !identical(msg$success, FALSE)))
    }
  }
  # fun(args) on the workers ks; their values, in that order. An error of a
  # worker stops with its message, once every answer is in.
  call <- function(ks, fun, args) {
    for (k in ks) send(k, fun, args)
    out <- vector("list", length(ks))
    failed <- NULL
    while (!is.null(got <- receive(ks))) {
      if (!got$success && is.null(failed)) failed <- got
      out[match(got$node, ks)] <- list(got$value)
    }
    if (!is.null(failed)) worker_error(failed)
    out
  }
  # Brings the workers that owe an answer, or are in doubt, back in step
  # (see run_jobs()). A worker in doubt runs nothing: if it is in step, it
  # answers the call that does nothing at once; if a message to it was cut,
  # it waits for the rest and stays silent; if one from it was, what is
  # left of it fails to read.
  settle <- function(interrupted) {
    ks <- which((!is.na(owed) | doubt) & is.na(lost))
    if (!length(ks)) return(invisible())
    running <- ks[job[ks] & !doubt[ks]]
    local <- running[!is.na(pid[running])]
    if (length(local)) {
      # A worker reads a message as it arrives; it gets the signal once it
      # has surely read the whole job, and is running it.
      wait <- max(sent_at[local]) + 0.25 - proc.time()[["elapsed"]]
      if (wait > 0) Sys.sleep(wait)
      tools::pskill(pid[local], tools::SIGINT)
    }
    elsewhere <- setdiff(running, local)
    if (length(elsewhere)) {
      message(sprintf(paste("waiting for the job%s running on cluster worker%s %s, which cannot be",
                            "interrupted from here, to end; interrupt%s to leave %s running"),
                      if (length(elsewhere) > 1L) "s" else "", if (length(elsewhere) > 1L) "s" else "",
                      paste(elsewhere, collapse = ", "), if (interrupted) " again" else "",
                      if (length(elsewhere) > 1L) "them" else "it"))
    }
    for (k in ks) tryCatch(send(k, job_nothing, list()), corvane_worker_lost = function(e) NULL)
    doubted <- ks[doubt[ks]]
    repeat {
      pending <- intersect(doubted, waiting())
      got <- tryCatch(receive(ks, timeout = if (length(pending)) 5),
                      corvane_worker_lost = function(e) TRUE)
      if (is.null(got)) break
      if (isFALSE(got)) {
        for (k in pending) give_up(k, cut_off)
        doubted <- integer()
      }
    }
    for (k in doubted) if (is.na(lost[k])) doubt[k] <<- FALSE
  }
  # After the run: a cluster made here is stopped (its forks killed after a
  # failure); a user's is brought back in step and its copy of `shared`
  # cleared. Returns what the user is to be told about the cluster ("":
  # nothing).
  finish <- function(ok, own, fork, interrupted = FALSE) {
    if (own && fork && !ok) {
      for (node in cl) try(close(node$con), silent = TRUE)
      known <- pid[!is.na(pid)]
      if (length(known)) tools::pskill(known, tools::SIGKILL)
      return(lost_report(lost, dead, own))
    }
    tryCatch({
      if (!ok) settle(interrupted)
      if (!own) {
        for (k in live()) tryCatch(call(k, job_clear, list()), error = function(e) NULL)
      }
    }, interrupt = function(e) {
      for (k in which(doubt & is.na(lost))) give_up(k, cut_off)
      for (k in waiting()) give_up(k, "was left running a call of the interrupted run")
    })
    if (own) {
      for (k in seq_len(nw)) {
        if (is.na(lost[k])) try(parallel::stopCluster(cl[k]), silent = TRUE) else
          try(close(cl[[k]]$con), silent = TRUE)
      }
    }
    lost_report(lost, dead, own)
  }
  list(send = send, receive = receive, call = call, finish = finish, live = live, size = nw,
       idle = function() which(is.na(owed) & is.na(lost)),
       owed = function() length(waiting()) > 0L,
       signal_at = function(k, p) pid[k] <<- as.integer(p))
}

# The call that brings a worker back in step: it does nothing, and needs
# nothing loaded.
job_nothing <- function() NULL
environment(job_nothing) <- baseenv()

worker_error <- function(got) {
  stop(sprintf("on cluster worker %d: %s", got$node, paste(got$value, collapse = " ")),
       call. = FALSE)
}

# What became of the workers that cannot be used; "" when there are none.
lost_report <- function(lost, dead, own) {
  bad <- which(!is.na(lost))
  if (!length(bad)) return("")
  what <- paste(sprintf("cluster worker %d %s", bad, lost[bad]), collapse = "; ")
  if (own) return(what)
  gone <- which(dead)
  if (length(gone)) {
    return(sprintf(paste0("%s; the cluster is broken: stop its other workers (parallel::stopCluster(cl[-%s]) ",
                          "for a cluster cl) and make a new one"),
                   what, if (length(gone) > 1L) sprintf("c(%s)", paste(gone, collapse = ", ")) else gone))
  }
  sprintf("%s; the cluster is out of step: stop it with parallel::stopCluster() and make a new one", what)
}

# Connections of a user's cluster that a run left broken or out of step,
# so that a later run refuses them by name instead of reading nonsense.
# An entry lasts while its connection is open (stopping the cluster closes
# it).
broken_nodes <- new.env(parent = emptyenv())

mark_broken <- function(node, why) {
  broken_nodes$list <- c(broken_nodes$list, list(list(con = node$con, why = why)))
}

check_not_broken <- function(cl) {
  open <- function(con) isTRUE(tryCatch(isOpen(con), error = function(e) FALSE))
  broken_nodes$list <- Filter(function(b) open(b$con), broken_nodes$list)
  for (b in broken_nodes$list) {
    for (k in seq_along(cl)) {
      if (identical(attr(cl[[k]]$con, "conn_id"), attr(b$con, "conn_id"))) {
        stop(sprintf(paste0("cluster worker %d %s in an earlier run, and the cluster cannot be used: ",
                            "stop it and make a new one"), k, b$why), call. = FALSE)
      }
    }
  }
}

# The jobs handed out one at a time to whichever worker is free.
dispatch <- function(tr, jobs, fun, done, run) {
  out <- vector("list", length(jobs))
  running <- integer(tr$size)
  nxt <- 1L
  while (nxt <= length(jobs) || tr$owed()) {
    for (k in tr$idle()) {
      if (nxt > length(jobs)) break
      tr$send(k, job_run, list(jobs[[nxt]], fun, nxt), is_job = TRUE)
      running[k] <- nxt
      nxt <- nxt + 1L
    }
    got <- tr$receive()
    if (is.null(got)) stop("no cluster worker is left to run the jobs", call. = FALSE)
    if (!got$success) worker_error(got)
    i <- running[got$node]
    out[i] <- list(job_value(tr, got$node, i, got$value, run))
    done(i)
  }
  out
}

# What a worker says of itself before it gets work: the build it would run
# (read from the first Corvane on its library path, the one it loads,
# before loading it), its process id and, on Linux, what tells this
# machine and this very process apart (the boot id and the process's start
# time). Given this session's build id it also loads the package (which
# runs the load check) and computes the load check's paths, whose bits show
# its arithmetic. The function carries no reference to the package, so
# that a worker without the package answers instead of failing.
worker_probe <- function(id) {
  first <- function(file) {
    tryCatch(readLines(file, n = 1L, warn = FALSE), error = function(e) NA_character_,
             warning = function(w) NA_character_)
  }
  stat <- first("/proc/self/stat")
  out <- list(pid = Sys.getpid(), boot = first("/proc/sys/kernel/random/boot_id"),
              start = if (is.na(stat)) NA_character_ else strsplit(sub(".*\\) ", "", stat), " ")[[1L]][20L])
  path <- system.file(package = "Corvane")
  if (!nzchar(path)) return(c(out, list(id = NA_character_, path = NA_character_)))
  file <- file.path(path, "build-id")
  mine <- if (file.exists(file)) readLines(file, n = 1L, warn = FALSE) else
    paste(read.dcf(file.path(path, "DESCRIPTION"), c("Version", "Built")), collapse = " ")
  out <- c(out, list(id = mine, path = path))
  if (!identical(mine, id)) return(out)
  # (the reason itself, without loadNamespace's wrapping of it)
  ns <- tryCatch(loadNamespace("Corvane"), error = function(e) {
    sub("^.*\n  error: ", "", conditionMessage(e))
  })
  if (is.character(ns)) return(c(out, list(load = ns)))
  c(out, list(bits = ns$load_check_values(),
              why = tryCatch({ ns$check_build(); NULL }, error = function(e) conditionMessage(e))))
}
environment(worker_probe) <- baseenv()

# The build this session runs: the version and a fingerprint of the
# sources taken when the package was installed.
build_id <- function() {
  path <- system.file(package = "Corvane")
  file <- file.path(path, "build-id")
  id <- if (file.exists(file)) readLines(file, n = 1L, warn = FALSE) else
    paste(read.dcf(file.path(path, "DESCRIPTION"), c("Version", "Built")), collapse = " ")
  c(id = id, path = path)
}

# Stops, naming the worker, when one runs another build, or this build with
# other arithmetic, or cannot load it. Notes in the tracker `tr` which
# workers run on this machine, so that a failed run can stop their jobs
# (`forks`: they are this session's own forks).
check_workers <- function(theirs, tr = NULL, forks = FALSE) {
  mine <- build_id()
  bits <- NULL
  boot <- tryCatch(readLines("/proc/sys/kernel/random/boot_id", warn = FALSE)[1L],
                   error = function(e) NA_character_, warning = function(w) NA_character_)
  for (k in seq_along(theirs)) {
    w <- theirs[[k]]
    if (!identical(w$id, unname(mine[["id"]]))) {
      found <- if (is.na(w$id)) "has no Corvane installed" else
        sprintf("runs Corvane %s from %s", w$id, w$path)
      stop(sprintf(paste0("cluster worker %d %s, but this session runs Corvane %s from %s; ",
                          "install the same build on every worker's library"),
                   k, found, mine[["id"]], mine[["path"]]), call. = FALSE)
    }
    if (!is.null(w$load)) {
      stop(sprintf("cluster worker %d cannot load Corvane from %s: %s", k, w$path, w$load),
           call. = FALSE)
    }
    if (is.null(bits)) bits <- load_check_values()
    if (!identical(w$bits, bits, num.eq = FALSE)) {
      stop(sprintf(paste0("cluster worker %d runs Corvane %s from %s, built from the same sources ",
                          "as this session's but computing other bits: %s"),
                   k, w$id, w$path,
                   if (is.null(w$why)) paste("its load check's paths differ from this session's;",
                                             "install the same build on every worker's library") else w$why),
           call. = FALSE)
    }
    if (!is.null(tr) && (forks || !is.na(boot) && identical(w$boot, boot) &&
                         identical(process_start(w$pid), w$start))) {
      tr$signal_at(k, w$pid)
    }
  }
  invisible(NULL)
}

# The start time of process pid on this machine (Linux); NA if unknown.
process_start <- function(pid) {
  stat <- tryCatch(readLines(sprintf("/proc/%d/stat", as.integer(pid)), warn = FALSE)[1L],
                   error = function(e) NA_character_, warning = function(w) NA_character_)
  if (is.na(stat)) return(NA_character_)
  strsplit(sub(".*\\) ", "", stat), " ")[[1L]][20L]
}

# The cluster argument of the functions that call run_jobs().
check_cluster <- function(cluster) {
  if (!is.null(cluster) && !inherits(cluster, "cluster") &&
      (!is_number(cluster) || cluster < 1 || cluster != round(cluster))) {
    stop_arg("'cluster' must be NULL, a number of workers or a cluster from parallel::makeCluster()")
  }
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
