#' Read a command-line output folder
#'
#' Reads the folder that \code{maxtrait fit} or \code{maxtrait test} wrote
#' (\code{--out DIR}) as the objects \code{\link{mt_fit}} and
#' \code{\link{mt_test}} return, with every value as the folder holds it:
#' summary.json's numbers and fitted.csv's columns as the doubles they
#' name. The folder is checked as \code{maxtrait report} checks it: a file
#' that is missing or not one a run writes is an error naming it (MT-17).
#' The warnings are those the run recorded.
#'
#' @param dir the output folder.
#' @return A \code{maxtrait_fit} for the folder of a fit, a
#'   \code{maxtrait_test} for that of a test (whose \code{strata}, when the
#'   test had them, is the path of the strata file).
#' @seealso \code{\link{mt_fit}}, \code{\link{mt_test}}
#' @examples
#' bin <- Sys.which("maxtrait")
#' if (nzchar(bin)) {
#'   out <- tempfile()
#'   system2(bin, c("fit", "--traits",
#'                  system.file("extdata", "traits.csv", package = "maxtrait"),
#'                  "--community",
#'                  system.file("extdata", "community.csv", package = "maxtrait"),
#'                  "--test", "leaf_area", "--given", "height", "--solver", "exact",
#'                  "--out", out, "--quiet"))
#'   fit <- mt_read(out)
#'   coef(fit)
#' }
#' @export
mt_read <- function(dir) {
  call <- match.call()
  if (!is.character(dir) || length(dir) != 1L || is.na(dir)) {
    mt_stop("dir: the path of an output folder is needed", call)
  }
  raw <- mt_signal(mt_cpp_read(path.expand(dir)), call)
  if (is.null(raw$statistics)) return(mt_fit_object(raw$fit, call))
  mt_test_object(raw, call, raw$seed, raw$permute, NULL)
}
