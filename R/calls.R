# The calls that fits record, and the arguments a call gave.

# A method's call as the user wrote it: under the generic's name.
generic_call <- function(call, name) {
  call[[1L]] <- as.name(name)
  call
}

# The arguments a call gave, evaluated where the call runs.
call_args <- function(call, env, drop = character()) {
  mget(setdiff(names(call)[-1L], c(drop, "")), envir = env)
}

# The call of one setting: the grid's call with that value, as if made alone.
level_call <- function(call, name, value) {
  call[[name]] <- value
  call$cluster <- call$progress <- NULL
  call
}
