#' @useDynLib maxtrait, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats coef fitted residuals
NULL

# The engine's error as an R condition whose message is the program's own
# line; its warnings as R warnings. An interrupt that ended the engine (its
# threads have ended) goes back to R as any interrupt does, to a handler or
# to the top level, telling how far the fit or the test came.
mt_signal <- function(result, call) {
  if (inherits(result, "maxtrait_interrupted")) {
    condition <- list(message = sprintf("%s after %s %d of %d", result$line, result$unit,
                                        result$done, result$of), call = call)
    condition[[paste0(result$unit, "s_done")]] <- result$done
    signalCondition(structure(class = c("maxtrait_interrupt", "interrupt", "condition"),
                              condition))
    invokeRestart("abort")
  }
  if (inherits(result, "maxtrait_failure")) {
    stop(structure(class = c("maxtrait_error", "error", "condition"),
                   list(message = result$line, call = call, line = result$line,
                        status = result$status)))
  }
  result
}

mt_warn <- function(warnings, call) {
  for (i in seq_along(warnings$text)) {
    where <- warnings$where[i]
    text <- if (nzchar(where)) paste0(where, ": ", warnings$text[i]) else warnings$text[i]
    warning(structure(class = c("maxtrait_warning", "warning", "condition"),
                      list(message = text, call = call, where = where)))
  }
}

mt_whole <- function(x, what, low, high, call) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != round(x) || x < low || x > high) {
    mt_stop(sprintf("%s = %s is refused: a whole number from %s to %s is needed", what,
                    paste(format(x), collapse = " "), format(low), format(high)), call)
  }
  as.integer(x)
}

# The threads for a call: the number asked for, else the limits R sets
# (MAXTRAIT_THREADS as the command line reads it, the mc.cores option and
# MC_CORES as the parallel package reads them, OMP_THREAD_LIMIT, and at most
# 2 under R CMD check's _R_CHECK_LIMIT_CORES_), else 0: every core the
# process may use. No result depends on it.
mt_threads <- function(threads, call) {
  if (!is.null(threads)) return(mt_whole(threads, "threads", 1, 1024, call))
  whole <- function(x) {
    n <- suppressWarnings(as.integer(x))
    if (length(n) == 1L && !is.na(n) && n >= 1L) n else NA_integer_
  }
  limits <- c(whole(Sys.getenv("MAXTRAIT_THREADS")), whole(getOption("mc.cores")),
              whole(Sys.getenv("MC_CORES")), whole(Sys.getenv("OMP_THREAD_LIMIT")))
  check <- Sys.getenv("_R_CHECK_LIMIT_CORES_")
  if (nzchar(check) && !identical(toupper(check), "FALSE")) limits <- c(limits, 2L)
  limits <- limits[!is.na(limits)]
  if (length(limits)) min(min(limits), 1024L) else 0L
}

mt_fit_options <- function(solver, tolerance, max_passes, threads, call) {
  solver <- match.arg(solver, c("exact", "iterative"))
  if (!is.null(tolerance)) {
    if (solver == "exact") {
      mt_stop("tolerance applies to solver = \"iterative\" only; the exact solver fits every site to a relative 1e-12", call)
    }
    if (!is.numeric(tolerance) || length(tolerance) != 1L || !is.finite(tolerance) ||
        tolerance >= 1) {
      mt_stop(sprintf("tolerance = %s is refused: a finite number below 1 is needed",
                      paste(format(tolerance), collapse = " ")), call)
    }
  }
  if (!is.null(max_passes) && solver == "exact") {
    mt_stop("max_passes applies to solver = \"iterative\" only", call)
  }
  list(solver = solver, tolerance = if (is.null(tolerance)) NULL else as.double(tolerance),
       max_passes = if (is.null(max_passes)) 100000L
                    else mt_whole(max_passes, "max_passes", 1, .Machine$integer.max, call),
       threads = mt_threads(threads, call))
}

#' Fit maximum-entropy models of community composition
#'
#' Fits, in every site, the maximum-entropy distribution of the species that
#' reproduces the community-weighted means of the model's traits (the given
#' traits and the tested ones), and the one of the given traits alone, as
#' \code{maxtrait fit} does on the command line, with the same numbers bit
#' for bit.
#'
#' @param traits a data frame or matrix of species by trait: the species as
#'   row names or in a column named \code{species}, the traits as named
#'   columns. Only the model's traits must be numbers; other columns may hold
#'   anything.
#' @param community the abundances: a site-by-species matrix or data frame
#'   (the layout of vegan and ade4: sites as row names, or as a first column
#'   of text, species as column names), or a long data frame with the columns
#'   \code{site}, \code{species}, \code{abundance} and optionally
#'   \code{prior}. A data frame is taken as long exactly when it has columns
#'   named site, species and abundance (in any letter case); anything else is
#'   wide. In a long table a missing site-species pair is abundance 0.
#'   Species of the trait table missing from the community have abundance 0
#'   everywhere (with a warning); a community species missing from the trait
#'   table is an error.
#' @param test,given the tested and the given (conditioning) traits: names
#'   of trait columns, or their numbers from 1 (the species column not
#'   counted).
#' @param prior \code{"uniform"} (1/S), \code{"mean"} (each species' mean
#'   relative abundance over the sites), or a numeric vector of priors named
#'   by species. A long community table's \code{prior} column, when there is
#'   one, gives each site's priors.
#' @param relative \code{TRUE} when the abundances are already relative;
#'   otherwise they are divided by each site's total.
#' @param solver \code{"exact"} (Newton's method on the convex dual, to a
#'   relative 1e-12 in every constraint) or \code{"iterative"} (the iterative
#'   scaling of the program's dialogue, which stops when no probability moves
#'   by \code{tolerance}).
#' @param tolerance,max_passes of the iterative solver only: the stopping
#'   tolerance (default 1e-8) and the cap on passes (default 100000).
#' @param threads the number of fits side by side; \code{NULL} takes the
#'   limits R sets (\code{MAXTRAIT_THREADS}, \code{options(mc.cores)},
#'   \code{MC_CORES}, \code{OMP_THREAD_LIMIT}), else every core. No result
#'   depends on it.
#' @param ... not used.
#' @details The default solver here is \code{"exact"}, where the command
#'   line's default is the iterative scaling of the dialogue: the command
#'   line keeps the dialogue's numbers by default, while an analysis in R
#'   wants the multipliers and the statistic of the maximum-entropy solution
#'   itself, which the iterative fit can miss by far at its default
#'   tolerance. \code{solver = "iterative"} gives the dialogue's numbers.
#'
#'   A site whose trait means lie on the edge of what its species can reach
#'   (status \code{"boundary"}) has no finite multipliers: its row of
#'   \code{coef} is \code{NA}, and its fitted abundances are the limit of the
#'   interior solutions.
#'
#'   A long fit can be interrupted (Ctrl-C, Esc): it stops within one chunk
#'   of fits and signals an R interrupt, and R goes on.
#' @return An object of class \code{maxtrait_fit}: a list with
#'   \code{coefficients} (sites by \code{lambda0} and the model's traits),
#'   \code{fitted}, \code{observed} and \code{reference} (sites by species:
#'   the full fit, the relative abundances, the fit of the given traits
#'   alone), \code{sites} (a data frame of each site's fit status, passes,
#'   constraint errors, D term and information), \code{D}, \code{r2},
#'   \code{mean_abs} (the mean absolute multipliers), \code{information}
#'   (summed over the sites), \code{fits} (the fits by status),
#'   \code{warnings}, \code{model} and \code{options}.
#' @seealso \code{\link{mt_test}}, \code{\link{mt_read}}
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
#' fit
#' coef(fit)
#' summary(fit)
#' @export
mt_fit <- function(traits, community, test, given = NULL, prior = "uniform", relative = FALSE,
                   solver = "exact", ..., tolerance = NULL, max_passes = NULL, threads = NULL) {
  call <- match.call()
  if (...length()) mt_stop(paste0("unknown argument: ", names(list(...))[1L]), call)
  data <- mt_study(traits, community, prior, relative, test, given, call)
  options <- mt_fit_options(solver, tolerance, max_passes, threads, call)
  raw <- mt_signal(mt_cpp_fit(data$study, data$model, options), call)
  mt_warn(raw$warnings, call)
  mt_fit_object(raw, call)
}

mt_fit_object <- function(raw, call) {
  sites <- raw$sites
  species <- raw$species
  by_site <- function(x) matrix(x, nrow = length(sites), byrow = TRUE,
                                dimnames = list(sites, species))
  coefficients <- matrix(raw$multipliers, nrow = length(sites), byrow = TRUE,
                         dimnames = list(sites, c("lambda0", raw$model_traits)))
  information <- matrix(raw$information, nrow = length(sites), byrow = TRUE,
                        dimnames = list(NULL, names(raw$information_total)))
  site_table <- data.frame(
    site = sites, reference_status = raw$reference_status, full_status = raw$full_status,
    reference_passes = raw$reference_passes, full_passes = raw$full_passes,
    reference_cap_reached = raw$reference_cap_reached, full_cap_reached = raw$full_cap_reached,
    reference_constraint_error = raw$reference_constraint_error,
    full_constraint_error = raw$full_constraint_error, D_term = raw$D_term,
    information, stringsAsFactors = FALSE)
  names(site_table)[11:16] <- paste0(c(rep("information_", 3), rep("", 3)),
                                     names(raw$information_total))
  given <- raw$model_traits[seq_len(raw$given_count)]
  structure(class = "maxtrait_fit", list(
    call = call,
    coefficients = coefficients,
    fitted = by_site(raw$fitted),
    observed = by_site(raw$observed),
    reference = by_site(raw$reference),
    sites = site_table,
    D = raw$D,
    r2 = raw$r2,
    mean_abs = stats::setNames(raw$mean_abs, c("lambda0", raw$model_traits)),
    information = raw$information_total,
    fits = raw$fits,
    warnings = paste0(ifelse(nzchar(raw$warnings$where), paste0(raw$warnings$where, ": "), ""),
                      raw$warnings$text),
    model = list(given = given, test = setdiff(raw$model_traits, given)),
    options = raw$options))
}
