# Sends SIGINT to this process after `delay` seconds, from a forked child
# that plays the user pressing Ctrl-C.
interrupt_later <- function(delay) {
  parent <- Sys.getpid()
  parallel::mcparallel({
    Sys.sleep(delay)
    tools::pskill(parent, tools::SIGINT)
  }, silent = TRUE)
}

skip_if_no_fork <- function() {
  skip_on_os("windows")
  skip_if_not(.Platform$OS.type == "unix" && capabilities("fifo"))
  skip_if(inherits(try(parallel::mcparallel(0, silent = TRUE), silent = TRUE),
                   "try-error"), "cannot fork")
  parallel::mccollect(wait = TRUE)
}

# Sends `signal` (default SIGKILL) from a forked helper to process `pid`,
# or to the first child process of this R session other than the helper
# (the forks that cluster = k makes), once it has used `cpu` seconds of
# processor time after the helper started: so that it falls inside a run
# whatever the machine's speed. The helper's value is the process
# signalled (NA if none was within `timeout` seconds). Linux (/proc) only.
signal_when_busy <- function(pid = NULL, signal = tools::SIGKILL, cpu = 1, timeout = 60) {
  parent <- as.character(Sys.getpid())
  parallel::mcparallel((function() {
    me <- Sys.getpid()
    fields <- function(p) {
      s <- tryCatch(readLines(sprintf("/proc/%d/stat", p), warn = FALSE)[1L],
                    error = function(e) NA, warning = function(w) NA)
      if (is.na(s)) NULL else strsplit(sub(".*\\) ", "", s), " ")[[1L]]
    }
    used <- function(f) (as.numeric(f[12L]) + as.numeric(f[13L])) / 100
    start <- list()
    t0 <- proc.time()[["elapsed"]]
    while (proc.time()[["elapsed"]] - t0 < timeout) {
      ks <- if (!is.null(pid)) pid else {
        all <- setdiff(as.integer(basename(Sys.glob("/proc/[0-9]*"))), me)
        all[vapply(all, function(k) identical(fields(k)[2L], parent), TRUE)]
      }
      for (k in ks) {
        f <- fields(k)
        if (is.null(f)) next
        key <- as.character(k)
        # a process met before the run started counts from its time then
        if (is.null(start[[key]])) start[[key]] <- if (is.null(pid)) 0 else used(f)
        if (used(f) - start[[key]] >= cpu) {
          tools::pskill(k, signal)
          return(k)
        }
      }
      Sys.sleep(0.02)
    }
    NA
  })(), silent = TRUE)
}

# The child processes of this R session (Linux).
child_processes <- function() {
  me <- as.character(Sys.getpid())
  all <- as.integer(basename(Sys.glob("/proc/[0-9]*")))
  all[vapply(all, function(k) {
    s <- tryCatch(readLines(sprintf("/proc/%d/stat", k), warn = FALSE)[1L],
                  error = function(e) NA, warning = function(w) NA)
    !is.na(s) && identical(strsplit(sub(".*\\) ", "", s), " ")[[1L]][2L], me)
  }, TRUE)]
}
