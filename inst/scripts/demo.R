# Corvane demo: robust and quantile regression paths on the Boston housing
# data that ships with R (MASS), with cross-validation and plots.
# Usage: Rscript inst/scripts/demo.R [output directory]
# Without a directory the pictures go to a new temporary one, whose name is
# printed at the end.
library(Corvane)

args <- commandArgs(trailingOnly = TRUE)
out <- if (length(args)) args[1] else tempfile("corvane-demo-")
dir.create(out, showWarnings = FALSE, recursive = TRUE)

data("Boston", package = "MASS")
x <- as.matrix(Boston[, setdiff(names(Boston), "medv")])
y <- Boston$medv
cat(sprintf("MASS::Boston: median home value (medv) on %d predictors, %d tracts\n\n",
            ncol(x), nrow(x)))

# The same folds for every model, so that their curves compare; folds run on
# two worker processes when the machine has them.
set.seed(2024)
foldid <- sample(rep_len(1:10, nrow(x)))
cores <- parallel::detectCores()
cl <- if (!is.na(cores) && cores > 1) parallel::makeCluster(2) else NULL

models <- list(
  huber = list(loss = "huber"),
  `quantile 0.1` = list(loss = "quantile", tau = 0.1),
  `quantile 0.5` = list(loss = "quantile", tau = 0.5),
  `quantile 0.9` = list(loss = "quantile", tau = 0.9),
  squared = list(loss = "squared")
)
cvs <- lapply(models, function(m) {
  do.call(cv.corvane, c(list(x = x, y = y, foldid = foldid, cluster = cl), m))
})
if (!is.null(cl)) parallel::stopCluster(cl)

for (name in names(cvs)) {
  cv <- cvs[[name]]
  cat(sprintf("%-13s lambda.min = %.4g (%d nonzero), lambda.1se = %.4g (%d nonzero), %s at min = %.4g\n",
              name, cv$lambda.min, cv$nzero[cv$index["min"]], cv$lambda.1se,
              cv$nzero[cv$index["1se"]], cv$name, min(cv$cvm, na.rm = TRUE)))
}
cat(sprintf("\nHuber transition gamma chosen from the data: %.3f\n", cvs$huber$corvane.fit$gamma))

chosen <- sapply(cvs, function(cv) coef(cv, s = "lambda.min")[, 1])
cat("\nCoefficients at lambda.min, side by side:\n")
print(round(chosen, 4))

png_file <- function(name) {
  type <- if (capabilities("cairo")) "cairo" else getOption("bitmapType")
  path <- file.path(out, name)
  grDevices::png(path, width = 1400, height = 600, res = 110, type = type)
  path
}
written <- character()
for (name in names(cvs)) {
  stem <- gsub("[^a-z0-9]+", "-", name)
  written <- c(written, png_file(sprintf("%s.png", stem)))
  op <- par(mfrow = c(1, 2), mar = c(4.5, 4.5, 3.5, 1))
  plot(cvs[[name]]$corvane.fit, label = TRUE)
  title(sprintf("%s: coefficient paths", name), line = 2.2)
  plot(cvs[[name]])
  title(sprintf("%s: 10-fold cross-validation", name), line = 2.2)
  par(op)
  grDevices::dev.off()
}
cat(sprintf("\nPlots written to %s:\n", normalizePath(out)))
cat(paste0("  ", basename(written), collapse = "\n"), "\n")
