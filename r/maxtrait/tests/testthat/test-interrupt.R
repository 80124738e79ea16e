# An interrupt in a long call: a child R process gets SIGINT during mt_test
# or mt_fit, the call stops before its runs or sites are done, the R
# session catches the interrupt and goes on to fit again.

# Runs `call` (R code on `traits` and `community`, S = 120 species at Q
# sites) in a child R process, interrupts it 2 seconds in, and gives the
# two lines the child wrote: how the call ended, and the fit after it.
interrupted_child <- function(Q, call) {
  dir <- tempfile("interrupt")
  dir.create(dir)
  script <- file.path(dir, "child.R")
  writeLines(c(
    "library(maxtrait)",
    "args <- commandArgs(trailingOnly = TRUE)",
    "set.seed(1)",
    sprintf("S <- 120; Q <- %d", Q),
    "traits <- data.frame(a = runif(S), b = runif(S), c = runif(S),",
    "                     row.names = paste0('sp', seq_len(S)))",
    "community <- matrix(rpois(S * Q, 5) + 1, Q, S, dimnames = list(paste0('site', seq_len(Q)), rownames(traits)))",
    "result <- tryCatch({",
    "  writeLines(as.character(Sys.getpid()), file.path(args[1], 'pid'))",
    call,
    "  'finished'",
    "}, interrupt = function(e) paste('interrupted:', conditionMessage(e)))",
    "fit <- mt_fit(traits, community[1:3, ], test = 'b')",
    "writeLines(c(result, sprintf('went on: %d sites', nrow(coef(fit)))), file.path(args[1], 'out'))"),
    script)
  rscript <- file.path(R.home("bin"), "Rscript")
  system2(rscript, c("--vanilla", shQuote(script), shQuote(dir)), wait = FALSE,
          stdout = FALSE, stderr = file.path(dir, "stderr"))
  pid_file <- file.path(dir, "pid")
  out_file <- file.path(dir, "out")
  # Bounds the waits, so that a broken interrupt fails the test instead of
  # hanging it; no time is measured.
  for (i in 1:600) if (file.exists(pid_file) || file.exists(out_file)) break else Sys.sleep(0.1)
  expect_true(file.exists(pid_file))
  Sys.sleep(2)
  pid <- as.integer(readLines(pid_file))
  tools::pskill(pid, tools::SIGINT)
  for (i in 1:600) if (file.exists(out_file)) break else Sys.sleep(0.1)
  if (!file.exists(out_file)) tools::pskill(pid, tools::SIGKILL)
  expect_true(file.exists(out_file), label = paste(readLines(file.path(dir, "stderr")), collapse = "\n"))
  if (file.exists(out_file)) readLines(out_file) else c("", "")
}

# The call stopped where the interrupt came, far from its `of` runs or
# sites, and R went on.
expect_stopped <- function(out, unit, of) {
  expect_match(out[1], sprintf("^interrupted: \\*ERR\\* KO-05 .* after %s [0-9]+ of %d$", unit, of))
  expect_lt(as.integer(sub(sprintf(".* after %s ([0-9]+) of .*", unit), "\\1", out[1])), of)
  expect_equal(out[2], "went on: 3 sites")
}

test_that("an interrupt stops a long test and R goes on", {
  skip_on_os("windows")
  expect_stopped(interrupted_child(60, c(
    "  mt_test(traits, community, test = c('b', 'c'), given = 'a', solver = 'iterative',",
    "          tolerance = 1e-12, runs = 99999, seed = 1, threads = 2)")), "run", 99999)
})

test_that("an interrupt stops a long fit and R goes on", {
  skip_on_os("windows")
  expect_stopped(interrupted_child(30000, c(
    "  mt_fit(traits, community, test = c('b', 'c'), given = 'a', solver = 'iterative',",
    "         tolerance = 1e-12, threads = 2)")), "site", 30000)
})
