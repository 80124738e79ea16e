# ade4's aravo (82 alpine species, 75 sites, 8 traits) from its own data
# frames, with species and trait names; against the command line on the
# same tables when MAXTRAIT_BIN names it.

aravo_data <- function() {
  skip_if_not_installed("ade4")
  env <- new.env()
  utils::data("aravo", package = "ade4", envir = env)
  env$aravo
}

test_that("aravo fits from its data frames, by species and trait name", {
  aravo <- aravo_data()
  fit <- mt_fit(aravo$traits, aravo$spe, test = c("SLA", "N_mass"), given = c("Height", "Spread"))
  expect_equal(rownames(coef(fit)), rownames(aravo$spe))
  expect_equal(colnames(coef(fit)), c("lambda0", "Height", "Spread", "SLA", "N_mass"))
  expect_equal(colnames(fitted(fit)), rownames(aravo$traits))
  expect_equal(sum(fit$fits), 2 * nrow(aravo$spe))
  expect_true(fit$r2 > 0 && fit$r2 < 1)
  boundary <- fit$sites$full_status == "boundary"
  expect_identical(unname(is.na(coef(fit)[, "SLA"])), boundary)
})

test_that("aravo: the same bits as the command line on the same tables", {
  aravo <- aravo_data()
  bin <- maxtrait_bin()
  dir <- tempfile("aravo")
  dir.create(dir)
  traits <- file.path(dir, "traits.csv")
  community <- file.path(dir, "community.csv")
  # Seventeen digits carry every bit of R's doubles to the command line.
  digits <- function(df) {
    out <- as.data.frame(lapply(df, function(x) sprintf("%.17g", x)), row.names = rownames(df))
    names(out) <- names(df)
    out
  }
  utils::write.csv(digits(aravo$traits), traits, quote = FALSE)
  utils::write.csv(digits(aravo$spe), community, quote = FALSE)
  out <- run_cli("test", "--solver", "exact", "--runs", "30", "--seed", "9", "--traits", traits,
                 "--community", community, "--test", "SLA,N_mass", "--given", "Height,Spread")
  json <- read_json(file.path(out, "summary.json"))
  test <- mt_test(aravo$traits, aravo$spe, test = c("SLA", "N_mass"),
                  given = c("Height", "Spread"), runs = 30, seed = 9)
  multipliers <- unlist(lapply(json$quadrats, function(q) {
    if (length(q$multipliers)) json_doubles(q$multipliers) else rep(NA_real_, 5)
  }))
  expect_bits(t(coef(test)), multipliers, "multipliers")
  expect_bits(test$statistics, json_doubles(json$test$statistics), "run statistics")
  expect_bits(test$p_value, json_doubles(json$test$p_value), "p-value")
  expect_bits(test$fit$r2, json_doubles(json$r2), "R2")
})
