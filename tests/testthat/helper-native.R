# Calls of the routines through the package's adapter, which alone knows
# their argument lists: arguments by name, outputs defaulting to zeros.

# One call of routine `id` (an id of Corvane:::native_routines); returns
# .C's list, with the lines the routine printed in $console.
routine_call <- function(id, ...) {
  out <- NULL
  console <- utils::capture.output(out <- Corvane:::native_call(id, ...))
  out$console <- console
  out
}
