mt_model_line <- function(model) {
  part <- function(what, traits) {
    if (length(traits)) paste0(what, " ", paste(traits, collapse = ", ")) else NULL
  }
  paste(c(part("given", model$given), part("tested", model$test)), collapse = "; ")
}

mt_status_line <- function(fits) {
  fits <- fits[fits > 0]
  paste(paste(fits, names(fits)), collapse = ", ")
}

#' Methods for fits and tests of maxtrait
#'
#' Printing, summaries, the multipliers (\code{coef}), the fitted and the
#' residual relative abundances, a tidy data frame and plots of a
#' \code{\link{mt_fit}} or \code{\link{mt_test}} result.
#'
#' @param x,object a \code{maxtrait_fit} or \code{maxtrait_test}.
#' @param which for \code{plot} of a fit: \code{"observed"} (observed against
#'   predicted relative abundance, on log scales, absent species left out),
#'   \code{"multipliers"} (each trait's multipliers over the sites), or both.
#' @param row.names,optional not used.
#' @param ... passed on to the plotting functions; otherwise not used.
#' @return \code{coef}: the multipliers, one row per site (named by the site)
#'   and the columns \code{lambda0} and the model's traits (given, then
#'   tested), \code{NA} for a site on the boundary. \code{fitted}: the fitted
#'   relative abundances, sites by species. \code{residuals}: observed minus
#'   fitted. \code{as.data.frame}: one row per site and trait, with the
#'   columns \code{site}, \code{trait}, \code{role} (\code{"intercept"},
#'   \code{"given"} or \code{"tested"}), \code{multiplier} and
#'   \code{status}. \code{summary}: an object that prints the fit's figures.
#' @examples
#' traits <- data.frame(height = c(1.2, 3.4, 0.8, 2.5, 1.9, 4.1),
#'                      leaf = c(5.0, 2.1, 6.3, 3.3, 4.4, 1.7),
#'                      row.names = c("Poa", "Festuca", "Trifolium",
#'                                    "Plantago", "Lotus", "Holcus"))
#' community <- rbind(meadow1 = c(10, 40, 5, 20, 10, 15),
#'                    meadow2 = c(5, 50, 2, 25, 8, 10),
#'                    meadow3 = c(20, 10, 30, 10, 20, 10))
#' colnames(community) <- rownames(traits)
#' fit <- mt_fit(traits, community, test = "leaf", given = "height")
#' head(as.data.frame(fit))
#' round(residuals(fit), 3)
#' plot(fit)
#' @name maxtrait-methods
NULL

#' @rdname maxtrait-methods
#' @export
print.maxtrait_fit <- function(x, ...) {
  cat(sprintf("maxtrait fit (%s solver): %d species, %d sites\n", x$options$solver,
              ncol(x$fitted), nrow(x$fitted)))
  cat("model:", mt_model_line(x$model), "\n")
  cat(sprintf("R2 = %.7g, D = %.7g\n", x$r2, x$D))
  cat("fits:", mt_status_line(x$fits), "\n")
  cat("mean |multiplier|:\n")
  print(x$mean_abs)
  if (length(x$warnings)) cat(length(x$warnings), "warning(s); see $warnings\n")
  invisible(x)
}

#' @rdname maxtrait-methods
#' @export
summary.maxtrait_fit <- function(object, ...) {
  lambda <- object$coefficients
  table <- t(apply(lambda, 2L, function(v) {
    c(mean = mean(v, na.rm = TRUE), sd = stats::sd(v, na.rm = TRUE),
      min = suppressWarnings(min(v, na.rm = TRUE)), max = suppressWarnings(max(v, na.rm = TRUE)),
      mean_abs = NA_real_)
  }))
  table[, "mean_abs"] <- object$mean_abs[rownames(table)]
  structure(class = "summary.maxtrait_fit", list(
    options = object$options, model = object$model, species = ncol(object$fitted),
    sites = nrow(object$fitted), r2 = object$r2, D = object$D, multipliers = table,
    information = object$information, fits = object$fits, warnings = object$warnings))
}

#' @export
print.summary.maxtrait_fit <- function(x, ...) {
  cat(sprintf("maxtrait fit (%s solver): %d species, %d sites\n", x$options$solver, x$species,
              x$sites))
  cat("model:", mt_model_line(x$model), "\n")
  cat(sprintf("R2 = %.7g, D = %.7g\n", x$r2, x$D))
  cat("\nmultipliers over the sites (boundary sites left out):\n")
  print(x$multipliers)
  cat("\ninformation summed over the sites:\n")
  print(x$information)
  cat("\nfits:", mt_status_line(x$fits), "\n")
  if (length(x$warnings)) cat("\nwarnings:\n", paste0("  ", x$warnings, "\n"), sep = "")
  invisible(x)
}

#' @rdname maxtrait-methods
#' @export
coef.maxtrait_fit <- function(object, ...) object$coefficients

#' @rdname maxtrait-methods
#' @export
fitted.maxtrait_fit <- function(object, ...) object$fitted

#' @rdname maxtrait-methods
#' @export
residuals.maxtrait_fit <- function(object, ...) object$observed - object$fitted

#' @rdname maxtrait-methods
#' @export
as.data.frame.maxtrait_fit <- function(x, row.names = NULL, optional = FALSE, ...) {
  lambda <- x$coefficients
  traits <- colnames(lambda)
  role <- c("intercept", rep("given", length(x$model$given)), rep("tested", length(x$model$test)))
  data.frame(site = rep(rownames(lambda), each = length(traits)),
             trait = rep(traits, times = nrow(lambda)),
             role = rep(role, times = nrow(lambda)),
             multiplier = as.vector(t(lambda)),
             status = rep(x$sites$full_status, each = length(traits)),
             stringsAsFactors = FALSE)
}

#' @rdname maxtrait-methods
#' @export
plot.maxtrait_fit <- function(x, which = c("observed", "multipliers"), ...) {
  which <- match.arg(which, several.ok = TRUE)
  if (length(which) > 1L) {
    old <- graphics::par(mfrow = c(1L, length(which)))
    on.exit(graphics::par(old))
  }
  if ("observed" %in% which) {
    observed <- as.vector(x$observed)
    predicted <- as.vector(x$fitted)
    shown <- observed > 0 & predicted > 0
    range <- range(c(observed[shown], predicted[shown]))
    graphics::plot(predicted[shown], observed[shown], log = "xy", xlim = range, ylim = range,
                   xlab = "predicted relative abundance", ylab = "observed relative abundance",
                   main = sprintf("R2 = %.4f", x$r2), ...)
    graphics::abline(0, 1, lty = 2)
  }
  if ("multipliers" %in% which) {
    lambda <- x$coefficients[, -1L, drop = FALSE]
    tested <- colnames(lambda) %in% x$model$test
    graphics::boxplot(lambda, col = ifelse(tested, "#E69F00", "#56B4E9"),
                      ylab = "multiplier", ...)
    graphics::title("multipliers over the sites", line = 2.2)
    graphics::abline(h = 0, lty = 2)
    graphics::legend("top", c("given", "tested"), fill = c("#56B4E9", "#E69F00"), bty = "n",
                     horiz = TRUE, inset = c(0, -0.09), xpd = TRUE)
  }
  invisible(x)
}

#' @rdname maxtrait-methods
#' @export
print.maxtrait_test <- function(x, ...) {
  fit <- x$fit
  cat(sprintf("maxtrait test (%s solver, %s permutations): %d species, %d sites\n",
              fit$options$solver, x$permute, ncol(fit$fitted), nrow(fit$fitted)))
  cat("model:", mt_model_line(fit$model), "\n")
  cat(sprintf("R2 = %.7g, D = %.7g\n", fit$r2, x$D))
  cat(sprintf("p-value = %.7g = (%s + 1) / (%d + 1): %s of %d runs at or above D%s\n",
              x$p_value, format(x$at_least), x$runs_done, format(x$at_least), x$runs_done,
              if (x$stopped_early) sprintf(" (stopped early of %d)", x$runs) else ""))
  cat(sprintf("null probability = %.7g: the share of runs strictly above D\n",
              x$null_probability))
  cat(sprintf("95 %% limits for %d runs: %.7g to %.7g around a true p of 0.05\n", x$runs,
              x$limits[1L], x$limits[2L]))
  cat("seed:", x$seed, "\n")
  invisible(x)
}

#' @rdname maxtrait-methods
#' @export
summary.maxtrait_test <- function(object, ...) {
  print(object)
  cat("\n")
  print(summary(object$fit))
  invisible(object)
}

#' @rdname maxtrait-methods
#' @export
coef.maxtrait_test <- function(object, ...) coef(object$fit)

#' @rdname maxtrait-methods
#' @export
fitted.maxtrait_test <- function(object, ...) fitted(object$fit)

#' @rdname maxtrait-methods
#' @export
residuals.maxtrait_test <- function(object, ...) residuals(object$fit)

#' @rdname maxtrait-methods
#' @export
as.data.frame.maxtrait_test <- function(x, row.names = NULL, optional = FALSE, ...) {
  data.frame(run = seq_along(x$statistics), statistic = x$statistics)
}

#' @rdname maxtrait-methods
#' @export
plot.maxtrait_test <- function(x, ...) {
  statistics <- x$statistics[is.finite(x$statistics)]
  # The observed D always inside the drawn range, clear of its edge.
  range <- range(c(statistics, x$D))
  range <- range + c(-1, 1) * 0.04 * max(diff(range), abs(x$D) * 1e-3, 1e-12)
  graphics::hist(statistics, breaks = "FD", xlim = range, col = "grey85", border = "white",
                 xlab = "statistic of the permutation runs",
                 main = "null distribution and observed D", ...)
  graphics::abline(v = x$D, col = "#D55E00", lwd = 2)
  graphics::text(x$D, graphics::par("usr")[4], "D", pos = 2, col = "#D55E00", xpd = TRUE)
  graphics::mtext(sprintf("D = %.4g, p = %.4g from %d runs", x$D, x$p_value, x$runs_done),
                  side = 3, line = 0.2, cex = 0.85)
  invisible(x)
}
