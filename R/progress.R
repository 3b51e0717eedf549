# The progress argument of the functions that run many independent fits
# (folds, levels of tau, values of gamma) through run_jobs(), and its bar.

# Whether to show a bar: the argument, else options(corvane.progress), else
# only in an interactive session (never under R CMD check or in tests).
check_progress <- function(progress) {
  if (is.null(progress)) progress <- getOption("corvane.progress", interactive())
  check_flag(progress, "progress")
}

# A text bar on the console, or a bar that does nothing. utils'
# txtProgressBar is enough: the bar ticks here, as each job's value comes
# back from its worker, so nothing has to signal progress from the workers
# (what progressr would relay through future) and no package is added.
progress_bar <- function(n, show) {
  if (!show || n < 2L) {
    return(list(tick = function() NULL, close = function() NULL))
  }
  bar <- utils::txtProgressBar(min = 0, max = n, style = 3)
  done <- 0L
  list(tick = function() {
    done <<- done + 1L
    utils::setTxtProgressBar(bar, done)
  }, close = function() close(bar))
}
