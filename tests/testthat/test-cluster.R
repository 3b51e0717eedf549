# Cross-validation on a user's cluster: the cluster works as before after
# an interrupt or a failed job, and workers must run this session's build.

strip_calls <- function(cv) {
  cv$call <- NULL
  cv$corvane.fit$call <- NULL
  cv
}

cluster_in_step <- function(cl) {
  expect_identical(parallel::parLapply(cl, 1:3, function(i) i * 100), list(100, 200, 300))
  expect_identical(parallel::clusterEvalQ(cl, 7), list(7, 7))
  # nothing of the run is left on the workers
  left <- parallel::clusterCall(cl, function() ls(asNamespace("Corvane")$job_state))
  expect_identical(left, list(character(), character()))
}

test_that("jobs on a cluster: results in order, progress per job, errors leave it in step", {
  skip_on_cran()
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  run_jobs <- Corvane:::run_jobs
  seen <- integer()
  big <- function(job, shared) rep(job + shared, 1000)   # travels through a file
  out <- run_jobs(as.list(1:5), big, 0.5, cl, on_done = function(i) seen <<- c(seen, i))
  expect_identical(out, lapply(1:5, function(j) rep(j + 0.5, 1000)))
  expect_setequal(seen, 1:5)
  expect_identical(run_jobs(as.list(1:5), big, 0.5), out)

  fails <- function(job, shared) {
    if (job == 2) stop("fold 2 broke")
    Sys.sleep(0.3)
    job
  }
  expect_error(run_jobs(as.list(1:4), fails, NULL, cl), "on cluster worker [12]: fold 2 broke")
  cluster_in_step(cl)
})

test_that("workers of another build are refused by name", {
  skip_on_cran()
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  # worker 2 finds a different Corvane first on its library path
  other <- file.path(tempfile("lib"), "Corvane")
  dir.create(other, recursive = TRUE)
  file.copy(system.file("DESCRIPTION", package = "Corvane"), other)
  writeLines("0.0.1 0123456789abcdef", file.path(other, "build-id"))
  prepend <- function(lib) invisible(.libPaths(c(lib, .libPaths())))
  environment(prepend) <- globalenv()   # so that the worker loads nothing yet
  parallel::clusterCall(cl[2], prepend, dirname(other))
  set.seed(1)
  x <- matrix(rnorm(60), 20)
  y <- rnorm(20)
  expect_error(cv.corvane(x, y, nfolds = 3, cluster = cl),
               "cluster worker 2 runs Corvane 0.0.1 0123456789abcdef from .*install the same build")
})

test_that("an interrupt during cv.corvane leaves the user's cluster working", {
  skip_on_cran()
  skip_if_no_fork()
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))

  d <- sim_data(n = 60, p = 5, seed = 3)
  fid <- rep(1:4, length.out = 60)
  serial <- strip_calls(cv.corvane(d$x, d$y, nlambda = 15, foldid = fid))
  expect_identical(strip_calls(cv.corvane(d$x, d$y, nlambda = 15, foldid = fid, cluster = cl)),
                   serial)

  set.seed(7)
  n <- 6e4
  x <- matrix(rnorm(n * 40), n)
  y <- drop(x %*% rnorm(40)) + rt(n, 2)
  fid_big <- rep(1:4, length.out = n)
  t_full <- system.time(cv.corvane(x, y, nlambda = 40, foldid = fid_big, cluster = cl))[["elapsed"]]

  job <- interrupt_later(t_full / 4)
  t0 <- proc.time()[["elapsed"]]
  res <- tryCatch(cv.corvane(x, y, nlambda = 40, foldid = fid_big, cluster = cl),
                  interrupt = function(cnd) cnd)
  elapsed <- proc.time()[["elapsed"]] - t0
  tryCatch(parallel::mccollect(job, wait = TRUE), interrupt = function(cnd) NULL)

  expect_s3_class(res, "interrupt")
  # back once the jobs running at the interrupt are done: the longest job
  # (the full path) takes well under the whole run on two workers
  expect_lt(elapsed, 0.9 * t_full)
  cluster_in_step(cl)
  expect_identical(strip_calls(cv.corvane(d$x, d$y, nlambda = 15, foldid = fid, cluster = cl)),
                   serial)
})
