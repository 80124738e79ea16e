# A group code per species, in the trait table's order, from a vector named
# by species or one in that order.
mt_strata <- function(strata, species, call) {
  if (is.null(strata)) return(integer())
  if (is.factor(strata)) strata <- stats::setNames(as.character(strata), names(strata))
  if (!is.null(names(strata))) {
    missing <- setdiff(species, names(strata))
    if (length(missing)) mt_stop(paste0("strata: no group for the species ", mt_shown(missing)), call)
    unknown <- setdiff(names(strata), species)
    if (length(unknown)) {
      mt_stop(paste0("strata: ", mt_shown(unknown), " is not a species of the trait table"), call)
    }
    again <- unique(names(strata)[duplicated(names(strata))])
    if (length(again)) mt_stop(paste0("strata: the species ", mt_shown(again), " has two groups"), call)
    strata <- strata[species]
  } else if (length(strata) != length(species)) {
    mt_stop(sprintf("strata: %d groups for %d species; name them by species or give one per species in the trait table's order",
                    length(strata), length(species)), call)
  }
  if (anyNA(strata)) mt_stop("strata: a group is NA", call)
  match(strata, unique(strata))
}

mt_seed <- function(seed, call) {
  if (is.null(seed)) {
    # From R's generator, so that set.seed() repeats the test.
    return(sample.int(2147483647L, 1L))
  }
  if (!is.numeric(seed) || length(seed) != 1L || is.na(seed) || seed != round(seed) ||
      seed == 0 || abs(seed) > 2147483647) {
    mt_stop(sprintf("seed = %s is refused: a whole number from -2147483647 to 2147483647 but 0 is needed (a positive seed s draws the stream of -s)",
                    paste(format(seed), collapse = " ")), call)
  }
  as.integer(seed)
}

mt_alpha <- function(stop_early, call) {
  if (isFALSE(stop_early)) return(NULL)
  if (isTRUE(stop_early)) return(0.05)
  if (is.numeric(stop_early) && length(stop_early) == 1L && !is.na(stop_early) &&
      stop_early > 0 && stop_early < 1) {
    return(as.double(stop_early))
  }
  mt_stop(sprintf("stop_early = %s is refused: TRUE, FALSE or the level alpha between 0 and 1 is needed",
                  paste(format(stop_early), collapse = " ")), call)
}

#' Test by permutation whether traits matter given others
#'
#' Fits the model as \code{\link{mt_fit}} does, then runs the permutation
#' test of \code{maxtrait test}: in each run the tested traits' values are
#' permuted among the species (within their strata), every site is fitted
#' again, and the run's statistic is compared with the observed D.
#'
#' @inheritParams mt_fit
#' @param ... further arguments of \code{\link{mt_fit}}: \code{prior},
#'   \code{relative}, \code{solver}, \code{tolerance}, \code{max_passes}.
#' @param runs the number of permutation runs.
#' @param permute \code{"per-run"}: one permutation of the tested traits per
#'   run, the same at every site (the default, whose test holds its level);
#'   or \code{"per-quadrat"}: a permutation for every site of every run, as
#'   the program's dialogue draws them.
#' @param strata \code{NULL}, or the group of each species: a vector named by
#'   species, or one value per species in the trait table's order. Species
#'   are permuted only within their group.
#' @param seed the random stream's seed, a whole number from -2147483647 to
#'   2147483647 but 0, as the command line's \code{--seed}; \code{NULL} draws
#'   one from R's random generator (so \code{set.seed()} repeats the test)
#'   and records it in the result.
#' @param stop_early \code{FALSE} for all runs; \code{TRUE} (alpha 0.05) or a
#'   level alpha to stop once the p-value lies clearly above or below alpha.
#' @param threads as in \code{\link{mt_fit}}.
#' @param progress show the runs done on the console: by default in
#'   interactive sessions only.
#' @details The test can be interrupted (Ctrl-C, Esc): it stops within one
#'   chunk of fits and signals an R interrupt, and R goes on.
#' @return An object of class \code{maxtrait_test}: a list with \code{D},
#'   \code{statistics} (every run's statistic, in run order), \code{p_value}
#'   ((b + 1) / (runs done + 1), b the runs at or above D),
#'   \code{null_probability} (the share of runs strictly above D),
#'   \code{limits} (how far a p estimated from this many runs strays around
#'   a true 0.05), \code{runs}, \code{runs_done}, \code{at_least},
#'   \code{exceeding}, \code{stopped_early}, \code{interval}, \code{seed},
#'   \code{permute}, \code{strata}, \code{fits} (the permuted fits by status)
#'   and \code{fit}, the \code{maxtrait_fit} of the observed data.
#' @seealso \code{\link{mt_fit}}
#' @examples
#' traits <- data.frame(height = c(1.2, 3.4, 0.8, 2.5, 1.9, 4.1),
#'                      leaf = c(5.0, 2.1, 6.3, 3.3, 4.4, 1.7),
#'                      row.names = c("Poa", "Festuca", "Trifolium",
#'                                    "Plantago", "Lotus", "Holcus"))
#' community <- rbind(meadow1 = c(10, 40, 5, 20, 10, 15),
#'                    meadow2 = c(5, 50, 2, 25, 8, 10),
#'                    meadow3 = c(20, 10, 30, 10, 20, 10))
#' colnames(community) <- rownames(traits)
#' test <- mt_test(traits, community, test = "leaf", given = "height",
#'                 runs = 99, seed = 42)
#' test
#' plot(test)
#' @export
mt_test <- function(traits, community, test, given = NULL, ..., runs = 999, permute = "per-run",
                    strata = NULL, seed = NULL, stop_early = FALSE, threads = NULL,
                    progress = interactive()) {
  call <- match.call()
  fit_args <- list(...)
  allowed <- c("prior", "relative", "solver", "tolerance", "max_passes")
  unknown <- setdiff(names(fit_args), allowed)
  if (length(fit_args) && (is.null(names(fit_args)) || length(unknown) || any(!nzchar(names(fit_args))))) {
    mt_stop(paste0("unknown argument: ",
                   if (length(unknown)) unknown[1L] else "an unnamed one"), call)
  }
  get <- function(name, default) if (is.null(fit_args[[name]])) default else fit_args[[name]]
  data <- mt_study(traits, community, get("prior", "uniform"), get("relative", FALSE), test,
                   given, call)
  species <- data$study$species
  groups <- mt_strata(strata, species, call)
  options <- mt_fit_options(get("solver", "exact"), fit_args$tolerance, fit_args$max_passes,
                            threads, call)
  permute <- match.arg(permute, c("per-run", "per-quadrat"))
  test_options <- list(runs = mt_whole(runs, "runs", 1, .Machine$integer.max, call),
                       seed = mt_seed(seed, call), permute = permute,
                       strata = groups,
                       stop_early_alpha = mt_alpha(stop_early, call))
  if (!is.logical(progress) || length(progress) != 1L || is.na(progress)) {
    mt_stop("progress: TRUE or FALSE is needed", call)
  }
  raw <- mt_signal(mt_cpp_test(data$study, data$model, options, test_options, progress), call)
  mt_warn(raw$fit$warnings, call)
  mt_warn(raw$warnings, call)
  mt_test_object(raw, call, test_options$seed, permute,
                 if (length(groups)) stats::setNames(groups, species))
}

mt_test_object <- function(raw, call, seed, permute, strata) {
  structure(class = "maxtrait_test", list(
    call = call, D = raw$D, statistics = raw$statistics, p_value = raw$p_value,
    null_probability = raw$null_probability, limits = raw$limits, runs = raw$runs,
    runs_done = raw$runs_done, at_least = raw$at_least, exceeding = raw$exceeding,
    stopped_early = raw$stopped_early, interval = raw$interval, seed = seed,
    permute = permute, strata = strata, fits = raw$fits, warnings = raw$warnings$text,
    fit = mt_fit_object(raw$fit, call)))
}
