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
