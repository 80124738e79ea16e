# mt_read: a command-line folder as the objects mt_fit and mt_test return,
# every value the same to the bit as the package's own call; a folder that
# is no run's is refused with the report's MT-17 line.

same_objects <- function(read, made) {
  fit_read <- if (inherits(read, "maxtrait_test")) read$fit else read
  fit_made <- if (inherits(made, "maxtrait_test")) made$fit else made
  expect_identical(dimnames(coef(fit_read)), dimnames(coef(fit_made)))
  expect_identical(dimnames(fitted(fit_read)), dimnames(fitted(fit_made)))
  for (part in c("coefficients", "fitted", "observed", "reference", "D", "r2", "mean_abs",
                 "information", "fits")) {
    expect_bits(fit_read[[part]], fit_made[[part]], part)
  }
  expect_identical(fit_read$sites, fit_made$sites)
  expect_identical(fit_read$model, fit_made$model)
  if (inherits(made, "maxtrait_test")) {
    for (part in c("statistics", "p_value", "null_probability", "limits", "runs", "runs_done",
                   "at_least", "exceeding", "seed")) {
      expect_bits(read[[part]], made[[part]], part)
    }
    expect_identical(read$permute, made$permute)
    expect_identical(read$stopped_early, made$stopped_early)
  }
}

test_that("mt_read gives the objects of mt_fit and mt_test, bit for bit", {
  common <- c("--traits", example_file("traits.csv"), "--community", example_file("community.csv"),
              "--solver", "exact")
  dir <- run_cli("fit", common, "--test", "leaf_area,seed_mass", "--given", "height")
  same_objects(mt_read(dir), mt_fit(example_traits(), example_community(),
                                    test = c("leaf_area", "seed_mass"), given = "height"))
  dir <- run_cli("test", common, "--test", "seed_mass", "--runs", "25", "--seed", "4",
                 "--permute", "per-quadrat")
  read <- mt_read(dir)
  expect_s3_class(read, "maxtrait_test")
  same_objects(read, mt_test(example_traits(), example_community(), test = "seed_mass",
                             runs = 25, seed = 4, permute = "per-quadrat"))
})

test_that("a folder that is no run's is refused with the MT-17 line naming the file", {
  empty <- tempfile("empty")
  dir.create(empty)
  condition <- tryCatch(mt_read(empty), error = identity)
  expect_s3_class(condition, "maxtrait_error")
  expect_match(conditionMessage(condition), "^\\*ERR\\* MT-17 summary\\.json in .* is not there")
  maxtrait_bin()
  dir <- run_cli("fit", "--traits", example_file("traits.csv"),
                 "--community", example_file("community.csv"), "--test", "leaf_area")
  writeLines("position,quadrat", file.path(dir, "fitted.csv"))
  expect_error(mt_read(dir), "MT-17 .*fitted.csv", class = "maxtrait_error")
})
