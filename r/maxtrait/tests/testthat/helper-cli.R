# The command line beside the package, and its summary.json read with every
# number exactly: the JSON's numbers stay text until exact_double() turns
# them into the doubles they name, by the C library's correctly rounded
# strtod (R's own reader rounds some 17-digit numbers twice, one bit off).

example_file <- function(name) system.file("extdata", name, package = "maxtrait")

example_traits <- function() {
  read.csv(example_file("traits.csv"), row.names = 1, check.names = FALSE)
}

example_community <- function() {
  as.matrix(read.csv(example_file("community.csv"), row.names = 1, check.names = FALSE))
}

maxtrait_bin <- function() {
  bin <- Sys.getenv("MAXTRAIT_BIN")
  testthat::skip_if(!nzchar(bin), "MAXTRAIT_BIN does not name the command line")
  bin
}

# Runs the command line with `args` and an output folder of its own; the
# folder's path.
run_cli <- function(...) {
  out <- tempfile("cli")
  args <- c(..., "--out", out, "--no-plots", "--quiet", "--threads", "2")
  status <- system2(maxtrait_bin(), shQuote(args), stdout = FALSE, stderr = FALSE)
  testthat::expect_equal(status, 0L, label = paste("maxtrait", paste(args, collapse = " ")))
  out
}

exact_double_env <- new.env()

exact_double <- function(text) {
  if (is.null(exact_double_env$parse)) {
    Rcpp::cppFunction(
      includes = "#include <cstdlib>",
      "NumericVector parse(CharacterVector text) {
         NumericVector out(text.size());
         for (R_xlen_t i = 0; i < text.size(); ++i) {
           if (CharacterVector::is_na(text[i])) { out[i] = NA_REAL; continue; }
           const char* s = text[i];
           char* end = nullptr;
           out[i] = std::strtod(s, &end);
           if (*s == 0 || *end != 0) stop(std::string(\"not a number: \") + s);
         }
         return out;
       }", env = exact_double_env)
  }
  exact_double_env$parse(text)
}

# A small JSON reader: objects become named lists, arrays lists, numbers
# stay their text (class "json_number"), null is NULL.
read_json <- function(path) {
  text <- paste(readLines(path, warn = FALSE, encoding = "UTF-8"), collapse = "\n")
  pattern <- "\"(\\\\.|[^\"\\\\])*\"|-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?|true|false|null|[][{}:,]"
  tokens <- regmatches(text, gregexpr(pattern, text, perl = TRUE))[[1L]]
  at <- 1L
  unquote <- function(s) {
    s <- substr(s, 2L, nchar(s) - 1L)
    s <- gsub("\\\\u([0-9a-fA-F]{4})", "\\\\U{\\1}", s)
    eval(parse(text = paste0("\"", s, "\""), keep.source = FALSE))
  }
  value <- function() {
    token <- tokens[at]
    at <<- at + 1L
    if (token == "{") {
      out <- list()
      if (tokens[at] == "}") { at <<- at + 1L; return(out) }
      repeat {
        key <- unquote(tokens[at])
        at <<- at + 2L
        item <- value()
        out[key] <- list(item)
        token <- tokens[at]
        at <<- at + 1L
        if (token == "}") return(out)
      }
    }
    if (token == "[") {
      out <- list()
      if (tokens[at] == "]") { at <<- at + 1L; return(out) }
      repeat {
        out[length(out) + 1L] <- list(value())
        token <- tokens[at]
        at <<- at + 1L
        if (token == "]") return(out)
      }
    }
    if (token == "null") return(NULL)
    if (token == "true") return(TRUE)
    if (token == "false") return(FALSE)
    if (startsWith(token, "\"")) return(unquote(token))
    structure(token, class = "json_number")
  }
  value()
}

# The doubles of a JSON number or list of them; NULL (JSON's null) as NA.
json_doubles <- function(x) {
  if (inherits(x, "json_number")) return(exact_double(unclass(x)))
  exact_double(vapply(x, function(v) if (is.null(v)) NA_character_ else unclass(v), ""))
}

# A CSV file of the command line with its numbers read exactly.
read_cli_csv <- function(path, numbers) {
  table <- read.csv(path, colClasses = "character", check.names = FALSE)
  for (column in numbers) table[[column]] <- exact_double(table[[column]])
  table
}

# Bit for bit: identical() with num.eq = FALSE tells -0 from 0 and one NaN
# from another.
expect_bits <- function(object, expected, label) {
  object <- as.double(object)
  expected <- as.double(expected)
  same <- length(object) == length(expected) &&
    identical(object, expected, num.eq = FALSE)
  first <- if (length(object) == length(expected)) which(!(object == expected) |
                                                             is.na(object) != is.na(expected))[1L]
  testthat::expect(same, sprintf("%s: %d values against %d; first difference at %s: %s against %s",
                                 label, length(object), length(expected), format(first),
                                 sprintf("%a", object[first]), sprintf("%a", expected[first])))
}
