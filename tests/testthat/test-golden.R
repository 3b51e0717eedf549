# Pinned outputs: a few hundred seeded cases over all six routines and their
# flags, each output compared bit for bit (beta, lambda, iter, the prepared
# x, saturated, n_violations and the console text, as exact hex). A failure
# names the cases whose results moved. Speed work must keep every pin; a
# numeric correction made on purpose regenerates them with
# tools/make-golden.R, and the commit says so.

source(test_path("golden", "cases.R"))
golden <- read.delim(test_path("golden", "cases.tsv"), stringsAsFactors = FALSE)

test_that("the pinned cases cover every routine and flag value", {
  expect_setequal(unique(golden$routine), Corvane:::native_routines)
  for (f in c("ppflag", "user", "message"))
    for (r in unique(golden$routine))
      expect_gt(length(unique(golden[golden$routine == r, f])), 1)
  enet <- golden[!grepl("_l2$", golden$routine), ]
  expect_setequal(unique(enet$scrflag), 0:2)
})

test_that("the pinned data depend on no BLAS, libm or random numbers", {
  data <- function() lapply(seq_len(nrow(golden)), function(i) golden_data(golden[i, ]))
  want <- data()
  for (m in c("internal", "default", "blas")) {
    op <- options(matprod = m)
    expect_identical(data(), want, label = paste("matprod", m))
    options(op)
  }
  old <- RNGkind("Wichmann-Hill")
  set.seed(7)
  expect_identical(data(), want, label = "another generator")
  do.call(RNGkind, as.list(old))
  # the recipe calls nothing whose bits a machine may choose
  used <- unlist(lapply(list(golden_data, golden_ints, golden_normal), function(f) all.names(body(f))))
  expect_length(intersect(used, c("^", "exp", "log", "log2", "sqrt", "sd", "var", "mean", "sum", "prod",
                                  "colSums", "cumsum", "cumprod", "%*%", "crossprod", "round", "seq",
                                  "rnorm", "runif", "rt", "rbinom", "sample", "set.seed")), 0)
})

for (r in unique(golden$routine)) {
  test_that(paste("pinned outputs of", r, "are unchanged to the bit"), {
    rows <- golden[golden$routine == r, ]
    now <- vapply(seq_len(nrow(rows)), function(i) golden_md5(golden_text(rows[i, ])), "")
    moved <- rows$id[now != rows$md5]
    expect(length(moved) == 0,
           sprintf("%d of %d cases moved: %s", length(moved), nrow(rows),
                   paste(moved, collapse = ", ")))
  })
}

test_that("fully pinned cases show which output moved", {
  full <- readLines(test_path("golden", "full.txt"))
  starts <- grep("^case ", full)
  ends <- grep("^end$", full)
  for (k in seq_along(starts)) {
    id <- sub("^case ", "", full[starts[k]])
    want <- full[(starts[k] + 1):(ends[k] - 1)]
    got <- golden_text(golden[golden$id == id, ])
    # compare field by field, so the message names the output
    field <- function(v) sub(" .*", "", v)
    for (f in unique(field(want)))
      expect_identical(got[field(got) == f], want[field(want) == f],
                       label = paste(id, f), expected.label = "the pinned text")
  }
})
