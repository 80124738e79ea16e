# Data frames and matrices in the layouts ecologists keep them, the errors
# that name the argument and value, and the engine's lines as conditions.

small_traits <- function() {
  data.frame(height = c(1.2, 3.4, 0.8, 2.5), leaf = c(5.0, 2.1, 6.3, 3.3),
             row.names = c("Poa", "Festuca", "Trifolium", "Plantago"))
}

small_community <- function() {
  rbind(north = c(Poa = 10, Festuca = 40, Trifolium = 5, Plantago = 20),
        south = c(Poa = 5, Festuca = 50, Trifolium = 2, Plantago = 25),
        east = c(Poa = 20, Festuca = 10, Trifolium = 30, Plantago = 10))
}

test_that("wide, long and data-frame layouts of one study give the same fit", {
  reference <- mt_fit(small_traits(), small_community(), test = "leaf", given = "height")
  wide <- small_community()
  long <- data.frame(Site = rep(rownames(wide), ncol(wide)),
                     SPECIES = rep(colnames(wide), each = nrow(wide)),
                     abundance = as.vector(wide), cover_class = "x")
  long <- long[long$abundance > 0, ][c(5, 1, 9, 2, 7, 3, 11, 4, 6, 10, 8, 12), ]
  traits_column <- data.frame(species = rownames(small_traits()), small_traits(),
                              note = "text", row.names = NULL)
  variants <- list(
    "long table in any row order" = list(small_traits(), long),
    "sites as a first column of text" =
      list(small_traits(), data.frame(site = rownames(wide), as.data.frame(wide),
                                      row.names = NULL)),
    "species column and a text column" = list(traits_column, as.data.frame(wide)),
    "species columns in another order" = list(small_traits(), wide[, 4:1]),
    "trait numbers" = list(small_traits(), wide))
  for (name in names(variants)) {
    v <- variants[[name]]
    refs <- if (name == "trait numbers") list(2, 1) else list("leaf", "height")
    fit <- mt_fit(v[[1]], v[[2]], test = refs[[1]], given = refs[[2]])
    # A long table's sites come in the order of their first row.
    sites <- rownames(coef(reference))
    expect_identical(coef(fit)[sites, ], coef(reference), label = name)
    expect_identical(fitted(fit)[sites, ], fitted(reference), label = name)
  }
})

test_that("a trait-table species absent from the community has abundance 0, with a warning", {
  community <- small_community()[, c("Poa", "Festuca", "Trifolium")]
  expect_warning(fit <- mt_fit(small_traits(), community, test = "leaf"), "Plantago")
  expect_equal(unname(fit$observed[, "Plantago"]), c(0, 0, 0))
})

test_that("priors: uniform, mean, named vector and a long table's column", {
  wide <- small_community()
  q <- c(Poa = 0.1, Festuca = 0.4, Trifolium = 0.2, Plantago = 0.3)
  named <- mt_fit(small_traits(), wide, test = "leaf", prior = q[4:1])
  long <- data.frame(site = rep(rownames(wide), ncol(wide)),
                     species = rep(colnames(wide), each = nrow(wide)),
                     abundance = as.vector(wide), prior = rep(q, each = nrow(wide)))
  column <- mt_fit(small_traits(), long, test = "leaf")
  expect_identical(coef(named), coef(column))
  uniform <- mt_fit(small_traits(), wide, test = "leaf")
  mean <- mt_fit(small_traits(), wide, test = "leaf", prior = "mean")
  expect_false(identical(coef(uniform), coef(named)))
  expect_false(identical(coef(uniform), coef(mean)))
})

test_that("errors are maxtrait_error conditions whose message is the program's line", {
  traits <- small_traits()
  wide <- small_community()
  negative <- wide
  negative["south", "Poa"] <- -2
  empty <- wide
  empty["east", ] <- 0
  twice <- traits
  rownames(twice) <- NULL
  twice$species <- c("Poa", "Festuca", "Poa", "Plantago")
  long <- data.frame(site = c("a", "a", "b", "a"), species = c("Poa", "Festuca", "Poa", "Poa"),
                     abundance = c(1, 2, 3, 4))
  cases <- list(
    list(quote(mt_fit(traits, wide, test = "Leaf")),
         "no trait of that name; did you mean \"leaf\"", 2L),
    list(quote(mt_fit(traits, negative, test = "leaf")), "^\\*ERR\\* MT-16 .*-2", 1L),
    list(quote(mt_fit(traits, empty, test = "leaf")), "^\\*ERR\\* MT-16 .*east", 1L),
    list(quote(mt_fit(twice, wide[, c("Poa", "Festuca", "Plantago")], test = "leaf")),
         "^\\*ERR\\* MT-15 .*Poa", 1L),
    list(quote(mt_fit(traits, wide, test = 3)), "test = 3 is refused: the trait table has 2", 1L),
    list(quote(mt_fit(traits, wide, test = "leaf", given = "leaf")),
         "both name \"leaf\"", 2L),
    list(quote(mt_fit(traits, long, test = "leaf")),
         "row 4 gives site \"a\" and species \"Poa\" again \\(also row 1\\)", 1L),
    list(quote(mt_fit(traits, cbind(wide, Bromus = 1), test = "leaf")),
         "1 species not in the trait table: \"Bromus\"", 1L),
    list(quote(mt_fit(traits, wide, test = "leaf", tolerance = 1e-6)),
         "tolerance applies to solver = \"iterative\" only", 1L),
    list(quote(mt_test(traits, wide, test = "leaf", seed = 0)), "seed = 0 is refused", 1L),
    list(quote(mt_test(traits, wide, test = "leaf", strata = c(Poa = 1))),
         "no group for the species \"Festuca\"", 1L),
    list(quote(mt_fit(traits, wide, test = "leaf", prior = c(Poa = 1))),
         "no prior for the species \"Festuca\"", 1L),
    list(quote(mt_test(traits, wide, test = "leaf", sovler = "exact")),
         "unknown argument: sovler", 1L))
  for (case in cases) {
    condition <- tryCatch(eval(case[[1]]), error = identity)
    label <- deparse(case[[1]])
    expect_s3_class(condition, "maxtrait_error")
    expect_match(conditionMessage(condition), case[[2]], label = label)
    expect_identical(condition$status, case[[3]], label = label)
  }
})

test_that("a boundary site has NA multipliers, its fit the limit of interior ones", {
  wide <- small_community()
  wide["east", ] <- c(Poa = 0, Festuca = 0, Trifolium = 7, Plantago = 0)
  expect_warning(fit <- mt_fit(small_traits(), wide, test = "leaf", given = "height"), "east")
  expect_equal(fit$sites$full_status, c("converged", "converged", "boundary"))
  expect_true(all(is.na(coef(fit)["east", ])))
  expect_false(anyNA(coef(fit)[c("north", "south"), ]))
  expect_equal(sum(fitted(fit)["east", ]), 1)
  expect_equal(unname(fitted(fit)["east", "Trifolium"]), 1)
})
