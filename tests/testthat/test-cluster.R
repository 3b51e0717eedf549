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

test_that("folds that stop at the full fit's end give the bits of folds that fit the whole sequence", {
  skip_on_cran()
  skip_if_no_fork()
  # serially every fold stops where the full path ended; on two forks the
  # folds of the worker that did not fit the full path run the whole
  # sequence. Paths that end early: the squared loss's flat end, and the
  # quantile folds' band pieces.
  d <- sim_data(n = 120, p = 8, seed = 6)
  fid <- rep(1:5, length.out = 120)
  for (loss in c("squared", "quantile")) {
    serial <- strip_calls(cv.corvane(d$x, d$y, loss = loss, foldid = fid))
    if (loss == "squared") expect_lt(length(serial$lambda), 100)
    expect_identical(strip_calls(cv.corvane(d$x, d$y, loss = loss, foldid = fid, cluster = 2)),
                     serial, info = loss)
  }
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

test_that("workers that cannot load this build, or compute other bits with it, are refused with the reason", {
  skip_on_cran()
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  # worker 2 finds a copy of this build without its shared object first
  lib <- tempfile("lib")
  dir.create(lib)
  file.copy(system.file(package = "Corvane"), lib, recursive = TRUE)
  unlink(file.path(lib, "Corvane", "libs"), recursive = TRUE)
  prepend <- function(lib) invisible(.libPaths(c(lib, .libPaths())))
  environment(prepend) <- globalenv()
  parallel::clusterCall(cl[2], prepend, lib)
  set.seed(1)
  x <- matrix(rnorm(60), 20)
  y <- rnorm(20)
  expect_error(cv.corvane(x, y, nfolds = 3, cluster = cl),
               "^cluster worker 2 cannot load Corvane from .*Corvane: shared object .* not found")
  # the same sources built with other arithmetic (its load check skipped)
  mine <- Corvane:::worker_probe(Corvane:::build_id()[["id"]])
  expect_null(mine$why)
  other <- mine
  other$bits$huber[1] <- other$bits$huber[1] * (1 + 2^-52)
  other$why <- "Corvane was built with -ffast-math, which changes floating-point arithmetic"
  expect_error(Corvane:::check_workers(list(mine, other)), paste0(
    "^cluster worker 2 runs Corvane .* built from the same sources as this session's but computing ",
    "other bits: Corvane was built with -ffast-math"))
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
  # back at once: the jobs running at the interrupt are interrupted too
  expect_lt(elapsed, 0.9 * t_full)
  cluster_in_step(cl)
  expect_identical(strip_calls(cv.corvane(d$x, d$y, nlambda = 15, foldid = fid, cluster = cl)),
                   serial)

  # cluster = 2: back at once, the forks gone
  job <- interrupt_later(t_full / 4)
  t0 <- proc.time()[["elapsed"]]
  res <- tryCatch(cv.corvane(x, y, nlambda = 40, foldid = fid_big, cluster = 2),
                  interrupt = function(cnd) cnd)
  elapsed <- proc.time()[["elapsed"]] - t0
  tryCatch(parallel::mccollect(job, wait = TRUE), interrupt = function(cnd) NULL)
  expect_s3_class(res, "interrupt")
  expect_lt(elapsed, 0.9 * t_full)
  if (file.exists("/proc/self/stat")) {
    for (i in 1:50) if (length(child_processes()) == 0L) break else Sys.sleep(0.1)
    expect_identical(child_processes(), integer())
  }
  expect_identical(strip_calls(cv.corvane(d$x, d$y, nlambda = 15, foldid = fid)), serial)
})

# Data whose cross-validation takes some 20 s of processor time alone, so
# that a worker signalled a second into it is signalled mid-run.
busy_data <- function() {
  set.seed(8)
  n <- 10000
  x <- matrix(rnorm(n * 300), n)
  list(x = x, y = drop(x[, 1:5] %*% rep(1, 5)) + rt(n, 2), foldid = rep(1:20, length.out = n))
}

test_that("a worker killed during cv.corvane() ends it within seconds, naming the worker", {
  skip_on_cran()
  skip_if_no_fork()
  skip_if_not(file.exists("/proc/self/stat"), "no /proc")
  d <- sim_data(n = 60, p = 5, seed = 3)
  fid <- rep(1:4, length.out = 60)
  serial <- strip_calls(cv.corvane(d$x, d$y, nlambda = 15, foldid = fid))
  big <- busy_data()
  run <- function(cluster) {
    t0 <- proc.time()[["elapsed"]]
    err <- tryCatch(cv.corvane(big$x, big$y, foldid = big$foldid, cluster = cluster),
                    error = identity)
    list(err = err, elapsed = proc.time()[["elapsed"]] - t0)
  }

  # a user's cluster: reported broken, the other worker left in step
  cl <- parallel::makePSOCKcluster(2)
  on.exit(try(parallel::stopCluster(cl[-1]), silent = TRUE))
  victim <- parallel::clusterCall(cl[1], Sys.getpid)[[1]]
  killer <- signal_when_busy(victim)
  got <- run(cl)
  expect_identical(parallel::mccollect(killer)[[1]], victim)
  expect_s3_class(got$err, "error")
  expect_lt(got$elapsed, 20)
  expect_match(conditionMessage(got$err), paste0(
    "^cluster worker 1 died or its connection broke \\(.*\\); the cluster is broken: stop its ",
    "other workers \\(parallel::stopCluster\\(cl\\[-1\\]\\) for a cluster cl\\) and make a new one$"))
  expect_identical(parallel::clusterEvalQ(cl[-1], 7), list(7))
  expect_identical(parallel::clusterCall(cl[-1], function() ls(asNamespace("Corvane")$job_state)),
                   list(character()))
  expect_error(cv.corvane(d$x, d$y, nlambda = 15, foldid = fid, cluster = cl),
               "cluster worker 1 died or its connection broke .* in an earlier run")
  expect_identical(strip_calls(cv.corvane(d$x, d$y, nlambda = 15, foldid = fid)), serial)

  # cluster = 2: the forks are gone afterwards
  killer <- signal_when_busy()
  got <- run(2)
  expect_false(is.na(parallel::mccollect(killer)[[1]]))
  expect_s3_class(got$err, "error")
  expect_lt(got$elapsed, 20)
  expect_match(conditionMessage(got$err), "^cluster worker [12] died or its connection broke \\(.*\\)$")
  for (i in 1:50) if (length(child_processes()) == 0L) break else Sys.sleep(0.1)
  expect_identical(child_processes(), integer())
  expect_identical(strip_calls(cv.corvane(d$x, d$y, nlambda = 15, foldid = fid)), serial)
})

test_that("a job file is trusted only after checks that read no R object from it", {
  run <- Corvane:::job_directory()
  on.exit(unlink(run$dir, recursive = TRUE))
  on.exit(Corvane:::job_clear(), add = TRUE)
  path <- file.path(run$dir, "shared")
  trusted <- function() Corvane:::job_file_trusted(path, run$token)
  # an environment whose token is an active binding, in place of the run's
  # file: as a bare object and after a header that is not the run's
  ran <- tempfile()
  bait <- new.env()
  makeActiveBinding("token", function() {
    file.create(ran)
    run$token
  }, bait)
  saveRDS(list(token = run$token, shared = bait), path)
  expect_false(Corvane:::job_setup_file(path, run$token, run$dir))
  con <- file(path, "wb")
  writeBin(Corvane:::job_header(strrep("0", nchar(run$token))), con)
  serialize(bait, con)
  close(con)
  expect_false(Corvane:::job_setup_file(path, run$token, run$dir))
  expect_false(file.exists(ran))

  # the run's own file, unless it or its directory is open to others, or
  # it is a link
  Corvane:::write_job_file(path, list(a = 1), run$token)
  expect_true(trusted())
  if (.Platform$OS.type == "unix") {
    expect_identical(format(file.info(c(run$dir, path))$mode), c("700", "600"))
    Sys.chmod(path, "0644", use_umask = FALSE)
    expect_false(trusted())
    Sys.chmod(path, "0600", use_umask = FALSE)
    Sys.chmod(run$dir, "0755", use_umask = FALSE)
    expect_false(trusted())
    Sys.chmod(run$dir, "0700", use_umask = FALSE)
    link <- file.path(run$dir, "link")
    file.symlink(path, link)
    expect_false(Corvane:::job_file_trusted(link, run$token))
  }
  expect_true(Corvane:::job_setup_file(path, run$token, run$dir))
  expect_identical(Corvane:::job_state$shared, list(a = 1))

  # the master reads a job's value only from its own directory, under the
  # job's name, and only a trusted file
  expect_error(Corvane:::job_value(NULL, 2L, 5L, list(file = TRUE), run),
               "cluster worker 2: the file of job 5 fails its check")
  job5 <- file.path(run$dir, "job-5")
  Corvane:::write_job_file(job5, 1:3, run$token)
  expect_identical(Corvane:::job_value(NULL, 2L, 5L, list(file = TRUE), run), 1:3)
  expect_false(file.exists(job5))
})

# Socket workers that cannot see this session's temporary directory, as on
# another host: each starts in a private mount namespace in which that
# directory is covered by an empty one.
hidden_tmp_cluster <- function(n) {
  skip_if(Sys.which("unshare") == "", "no unshare")
  wrapper <- tempfile("rscript-")
  writeLines(c("#!/bin/sh", sprintf("exec unshare -m sh -c 'mount -t tmpfs none %s && exec %s \"$@\"' rscript \"$@\"",
                                    tempdir(), file.path(R.home("bin"), "Rscript"))), wrapper)
  Sys.chmod(wrapper, "0755")
  skip_if(suppressWarnings(system2(wrapper, c("-e", "0"), stdout = FALSE, stderr = FALSE)) != 0,
          "no private mount namespace")
  cl <- parallel::makePSOCKcluster(n, rscript = wrapper)
  mark <- tempfile()
  file.create(mark)
  seen <- unlist(parallel::clusterCall(cl, file.exists, mark))
  if (any(seen)) {
    parallel::stopCluster(cl)
    skip("the workers see this session's temporary directory")
  }
  cl
}

test_that("an interrupt while workers take their data through the socket returns, the cluster in step or said not to be", {
  skip_on_cran()
  skip_if_no_fork()
  cl <- hidden_tmp_cluster(2)
  on.exit(parallel::stopCluster(cl))
  d <- sim_data(n = 60, p = 5, seed = 3)
  fid <- rep(1:4, length.out = 60)
  serial <- strip_calls(cv.corvane(d$x, d$y, nlambda = 15, foldid = fid))
  expect_identical(strip_calls(cv.corvane(d$x, d$y, nlambda = 15, foldid = fid, cluster = cl)), serial)

  # (values larger than a piece come back in pieces)
  set.seed(9)
  shared <- matrix(rnorm(1e5 * 100), 1e5)
  job <- function(i, s) s[, i]
  run <- function() Corvane:::run_jobs(as.list(1:2), job, shared, cl)
  t_full <- system.time(expect_identical(run(), list(shared[, 1], shared[, 2])))[["elapsed"]]
  # most of the run is the transfer
  helper <- interrupt_later(0.4 * t_full)
  warned <- character()
  t0 <- proc.time()[["elapsed"]]
  res <- withCallingHandlers(tryCatch(run(), interrupt = function(cnd) cnd), warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  elapsed <- proc.time()[["elapsed"]] - t0
  tryCatch(parallel::mccollect(helper, wait = TRUE), interrupt = function(cnd) NULL)
  expect_s3_class(res, "interrupt")
  expect_lt(elapsed, t_full + 10)
  if (length(warned)) {
    expect_match(warned, "cluster worker [12] was cut off in the middle of a message .*out of step")
    expect_error(run(), "in an earlier run, and the cluster cannot be used")
  } else {
    cluster_in_step(cl)
    expect_identical(strip_calls(cv.corvane(d$x, d$y, nlambda = 15, foldid = fid, cluster = cl)), serial)
  }
})
