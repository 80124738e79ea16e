# coef, fitted, residuals, as.data.frame, summary and plot of fits and tests.

test_that("the methods give the fit's values by site, species and trait", {
  fit <- mt_fit(example_traits(), example_community(), test = c("leaf_area", "seed_mass"),
                given = "height")
  sites <- rownames(example_community())
  species <- rownames(example_traits())
  expect_equal(dimnames(coef(fit)), list(sites, c("lambda0", "height", "leaf_area", "seed_mass")))
  expect_equal(dimnames(fitted(fit)), list(sites, species))
  expect_identical(residuals(fit), fit$observed - fitted(fit))
  expect_equal(unname(rowSums(fitted(fit))), rep(1, length(sites)), tolerance = 1e-12)
  tidy <- as.data.frame(fit)
  expect_equal(nrow(tidy), length(sites) * 4)
  expect_equal(tidy$multiplier[tidy$site == sites[2] & tidy$trait == "seed_mass"],
               unname(coef(fit)[2, "seed_mass"]))
  expect_equal(unique(tidy$role), c("intercept", "given", "tested"))
  expect_equal(fit$model, list(given = "height", test = c("leaf_area", "seed_mass")))
  expect_output(print(summary(fit)), "information summed over the sites")
  expect_output(print(fit), "R2 = ")
})

test_that("a test returns every run's statistic and its p-value from them", {
  test <- mt_test(example_traits(), example_community(), test = "seed_mass", given = "height",
                  runs = 40, seed = 3)
  expect_length(test$statistics, 40)
  at_least <- sum(test$statistics >= test$D)
  expect_equal(test$at_least, at_least)
  expect_equal(test$p_value, (at_least + 1) / 41)
  # The share of runs above D, summed in single precision as the dialogue sums it.
  expect_equal(test$null_probability, sum(test$statistics > test$D) / 40, tolerance = 1e-6)
  expect_identical(coef(test), coef(test$fit))
  expect_equal(as.data.frame(test)$statistic, test$statistics)
  expect_output(print(test), "p-value = ")
})

test_that("seed = NULL draws the seed from R's generator and records it", {
  set.seed(1)
  a <- mt_test(example_traits(), example_community(), test = "seed_mass", runs = 10)
  set.seed(1)
  b <- mt_test(example_traits(), example_community(), test = "seed_mass", runs = 10)
  c <- mt_test(example_traits(), example_community(), test = "seed_mass", runs = 10,
               seed = a$seed)
  expect_identical(a$seed, b$seed)
  expect_identical(a$statistics, b$statistics)
  expect_identical(a$statistics, c$statistics)
})

test_that("plots draw with base graphics", {
  fit <- mt_fit(example_traits(), example_community(), test = "leaf_area", given = "height")
  test <- mt_test(example_traits(), example_community(), test = "leaf_area", runs = 20, seed = 2)
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(fit))
  expect_invisible(plot(fit, which = "multipliers"))
  expect_invisible(plot(test))
})

test_that("threads default to the limits R sets, the smallest of them", {
  cases <- list(
    list(env = c(), option = NULL, expected = 0L),
    list(env = c(MAXTRAIT_THREADS = "3"), option = NULL, expected = 3L),
    list(env = c(MC_CORES = "5", OMP_THREAD_LIMIT = "4"), option = NULL, expected = 4L),
    list(env = c(MAXTRAIT_THREADS = "abc"), option = 6L, expected = 6L),
    list(env = c(MAXTRAIT_THREADS = "8", `_R_CHECK_LIMIT_CORES_` = "TRUE"), option = NULL,
         expected = 2L),
    list(env = c(`_R_CHECK_LIMIT_CORES_` = "false"), option = NULL, expected = 0L))
  names <- c("MAXTRAIT_THREADS", "MC_CORES", "OMP_THREAD_LIMIT", "_R_CHECK_LIMIT_CORES_")
  saved <- Sys.getenv(names, unset = NA)
  old <- options(mc.cores = NULL)
  on.exit({
    for (n in names) if (is.na(saved[[n]])) Sys.unsetenv(n) else do.call(Sys.setenv, as.list(saved[n]))
    options(old)
  })
  for (case in cases) {
    Sys.unsetenv(names)
    if (length(case$env)) do.call(Sys.setenv, as.list(case$env))
    options(mc.cores = case$option)
    expect_identical(maxtrait:::mt_threads(NULL, NULL), case$expected,
                     label = paste(names(case$env), case$env, collapse = " "))
  }
  expect_identical(maxtrait:::mt_threads(7, NULL), 7L)
  expect_error(maxtrait:::mt_threads(0, NULL), "threads = 0 is refused")
})
