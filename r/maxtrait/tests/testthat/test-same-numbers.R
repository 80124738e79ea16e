# The package and the command line on the example study (scripts/example-data,
# the package's extdata): every multiplier, fitted value, D term,
# information value, D, R2, run statistic and p-value the same to the bit.

strata_file <- function(groups) {
  path <- tempfile(fileext = ".csv")
  write.csv(data.frame(species = names(groups), group = unname(groups)), path, row.names = FALSE)
  path
}

example_strata <- function() {
  species <- rownames(example_traits())
  stats::setNames(rep(c("grass", "forb", "legume"), length.out = length(species)), species)
}

# Each case: the command line's arguments and the same call in R.
cases <- list(
  list(name = "exact fit",
       cli = c("fit", "--solver", "exact"),
       r = function(t, c) mt_fit(t, c, test = "leaf_area", given = "height")),
  list(name = "iterative fit with the mean prior, two traits tested",
       cli = c("fit", "--solver", "iterative", "--tolerance", "1e-10", "--prior", "mean"),
       r = function(t, c) mt_fit(t, c, test = c("leaf_area", "seed_mass"), given = "height",
                                 solver = "iterative", tolerance = 1e-10, prior = "mean"),
       test = "leaf_area,seed_mass"),
  list(name = "exact test per run with strata",
       cli = c("test", "--solver", "exact", "--runs", "49", "--seed", "7", "--permute", "per-run",
               "--strata", strata_file(example_strata())),
       r = function(t, c) mt_test(t, c, test = "leaf_area", given = "height", runs = 49,
                                  seed = 7, strata = example_strata())),
  list(name = "iterative test per quadrat, no given trait",
       cli = c("test", "--solver", "iterative", "--runs", "19", "--seed", "-3",
               "--permute", "per-quadrat"),
       r = function(t, c) mt_test(t, c, test = "leaf_area", solver = "iterative", runs = 19,
                                  seed = -3, permute = "per-quadrat"),
       given = NULL),
  list(name = "exact test stopped early",
       cli = c("test", "--solver", "exact", "--runs", "999", "--seed", "11", "--stop-early"),
       r = function(t, c) mt_test(t, c, test = "seed_mass", given = "height", runs = 999,
                                  seed = 11, stop_early = TRUE),
       test = "seed_mass")
)

for (case in cases) {
  test_that(paste("same bits as the command line:", case$name), {
    tested <- if (is.null(case$test)) "leaf_area" else case$test
    given <- if ("given" %in% names(case)) case$given else "height"
    dir <- run_cli(case$cli, "--traits", example_file("traits.csv"),
                   "--community", example_file("community.csv"), "--test", tested,
                   if (!is.null(given)) c("--given", given))
    json <- read_json(file.path(dir, "summary.json"))
    result <- case$r(example_traits(), example_community())
    fit <- if (inherits(result, "maxtrait_test")) result$fit else result

    lambda <- coef(fit)
    expect_equal(colnames(lambda), c("lambda0", unlist(lapply(c(json$model$given, json$model$test),
                                                              `[[`, "name"))))
    expect_equal(rownames(lambda), vapply(json$quadrats, `[[`, "", "quadrat"))
    for (q in seq_along(json$quadrats)) {
      site <- json$quadrats[[q]]
      expect_bits(lambda[q, ], json_doubles(site$multipliers), paste("multipliers of site", q))
      expect_bits(fit$sites$D_term[q], json_doubles(site$D_term), paste("D term of site", q))
      expect_bits(fit$sites$full_constraint_error[q], json_doubles(site$full$constraint_error),
                  paste("constraint error of site", q))
      expect_equal(fit$sites$full_status[q], site$full$status)
      expect_equal(fit$sites$full_passes[q], as.integer(unclass(site$full$passes)))
      info <- unlist(fit$sites[q, c("information_prior", "information_reference",
                                    "information_full", "share_model", "share_conditioning",
                                    "share_tested")])
      expect_bits(info, json_doubles(site$information), paste("information of site", q))
    }
    expect_bits(fit$D, json_doubles(json$D), "D")
    expect_bits(fit$r2, json_doubles(json$r2), "R2")
    expect_bits(fit$mean_abs, json_doubles(json$mean_abs_multipliers), "mean |multiplier|")
    expect_bits(fit$information, json_doubles(json$information), "information")
    expect_equal(fit$fits, unlist(lapply(json$fits, function(n) as.numeric(unclass(n)))))

    table <- read_cli_csv(file.path(dir, "fitted.csv"), c("observed", "predicted", "reference"))
    # fitted.csv: site after site, the species in the trait table's order.
    expect_bits(t(fitted(fit)), table$predicted, "fitted")
    expect_bits(t(fit$reference), table$reference, "reference fit")
    expect_bits(t(fit$observed), table$observed, "observed")

    if (inherits(result, "maxtrait_test")) {
      run <- json$test
      expect_bits(result$statistics, json_doubles(run$statistics), "run statistics")
      expect_bits(result$D, json_doubles(json$D), "the test's D")
      expect_bits(result$p_value, json_doubles(run$p_value), "p-value")
      expect_bits(result$null_probability, json_doubles(run$null_probability), "null probability")
      expect_bits(result$limits, json_doubles(run$limits), "95 % limits")
      expect_equal(result$runs_done, as.integer(unclass(run$runs_done)))
      expect_equal(result$at_least, as.numeric(unclass(run$at_least)))
      expect_equal(result$exceeding, as.numeric(unclass(run$exceeding)))
      expect_equal(result$stopped_early, run$stopped_early)
      if (is.null(run$interval)) {
        expect_null(result$interval)
      } else {
        expect_bits(result$interval, json_doubles(run$interval), "early stop's interval")
      }
    }
  })
}

test_that("the same bits at one thread and at four", {
  one <- mt_test(example_traits(), example_community(), test = "leaf_area", given = "height",
                 runs = 30, seed = 5, threads = 1)
  four <- mt_test(example_traits(), example_community(), test = "leaf_area", given = "height",
                  runs = 30, seed = 5, threads = 4)
  expect_bits(one$statistics, four$statistics, "run statistics")
  expect_bits(coef(one), coef(four), "multipliers")
  expect_bits(fitted(one), fitted(four), "fitted")
})
