# From R's tables to the arrays of a study: species by trait, site by
# species, and the priors. The engine makes every check of the data itself
# (names given twice, negative abundances, sites that sum to 0, ...), with
# the command line's error lines; this side only lays the tables out and
# says what it could not lay out, naming the argument and the value.

mt_stop <- function(message, call) {
  stop(structure(class = c("maxtrait_error", "error", "condition"),
                 list(message = message, call = call, line = message, status = 1L)))
}

# The name of a column, matched as the command line matches a long table's
# header: in any letter case.
mt_column <- function(df, name) {
  i <- which(tolower(names(df)) == name)
  if (length(i) == 0L) NULL else df[[i[1L]]]
}

mt_shown <- function(x, n = 5L) {
  x <- as.character(x)
  shown <- paste0("\"", utils::head(x, n), "\"", collapse = ", ")
  if (length(x) > n) paste0(shown, " and ", length(x) - n, " more") else shown
}

# The trait table as the engine takes it: species names and the columns
# of numbers. As in a trait table of the command line, only the model's
# traits must be numbers: a column of text, factors or NA that the model
# does not name is left out, and one that it names goes through as NA, for
# the engine to refuse naming the trait and the species.
mt_traits <- function(traits, call) {
  if (is.matrix(traits)) traits <- as.data.frame(traits, stringsAsFactors = FALSE)
  if (!is.data.frame(traits)) {
    mt_stop("traits: a data frame or matrix of species by trait is needed", call)
  }
  species_col <- which(tolower(names(traits)) == "species")
  if (length(species_col)) {
    species <- as.character(traits[[species_col[1L]]])
    traits <- traits[-species_col[1L]]
  } else if (.row_names_info(traits) > 0L) {
    species <- rownames(traits)
  } else {
    mt_stop("traits: name the species, as row names or in a column \"species\"", call)
  }
  if (ncol(traits) == 0L) mt_stop("traits: the table has no trait column", call)
  if (is.null(names(traits)) || anyNA(names(traits)) || any(!nzchar(names(traits)))) {
    mt_stop("traits: every trait column needs a name", call)
  }
  if (anyNA(species)) mt_stop("traits: a species name is NA", call)
  list(species = species, table = traits)
}

# Trait numbers count the columns of the whole table (the species column
# aside), as the command line counts a trait table's columns: a number
# becomes the column's name before any column is left out.
mt_model_refs <- function(refs, table, what, call) {
  lapply(refs, function(ref) {
    if (is.character(ref)) return(ref)
    if (ref < 1L || ref > ncol(table)) {
      mt_stop(sprintf("%s = %d is refused: the trait table has %d trait columns", what, ref,
                      ncol(table)), call)
    }
    names(table)[ref]
  })
}

mt_trait_values <- function(table, model_names) {
  usable <- vapply(table, function(x) (is.numeric(x) || is.logical(x)) && !anyNA(x), logical(1))
  keep <- usable | names(table) %in% model_names
  values <- vapply(table[keep], function(x) {
    if (is.numeric(x) || is.logical(x)) as.double(x) else rep(NA_real_, length(x))
  }, numeric(nrow(table)))
  dim(values) <- c(nrow(table), sum(keep))
  list(traits = names(table)[keep], values = values)
}

# A community data frame is long when it has the columns site, species and
# abundance (in any letter case), as the command line's long table; any
# other data frame, and every matrix, is wide: sites by species.
mt_is_long <- function(community) {
  is.data.frame(community) &&
    all(c("site", "species", "abundance") %in% tolower(names(community)))
}

mt_wide <- function(community, call) {
  if (is.data.frame(community)) {
    first <- community[[1L]]
    if (ncol(community) > 1L && (is.character(first) || is.factor(first))) {
      sites <- as.character(first)
      community <- community[-1L]
    } else {
      sites <- rownames(community)
    }
    bad <- !vapply(community, function(x) is.numeric(x) || is.logical(x), logical(1))
    if (any(bad)) {
      mt_stop(paste0("community: the column ", mt_shown(names(community)[bad], 1L),
                     " holds no numbers (a wide table holds one column of",
                     " abundances per species)"), call)
    }
    matrix <- as.matrix(community)
    storage.mode(matrix) <- "double"
  } else if (is.matrix(community) && (is.numeric(community) || is.logical(community))) {
    matrix <- community
    storage.mode(matrix) <- "double"
    sites <- rownames(community)
  } else {
    mt_stop("community: a site-by-species matrix or data frame, or a long data frame with columns site, species and abundance, is needed", call)
  }
  if (is.null(sites)) sites <- as.character(seq_len(nrow(matrix)))
  if (is.null(colnames(matrix))) {
    mt_stop("community: name the species, as the column names", call)
  }
  list(sites = sites, species = colnames(matrix), abundance = matrix, prior = NULL)
}

mt_long <- function(community, call) {
  site <- as.character(mt_column(community, "site"))
  species <- as.character(mt_column(community, "species"))
  abundance <- mt_column(community, "abundance")
  prior <- mt_column(community, "prior")
  if (!is.numeric(abundance)) mt_stop("community: the column abundance holds no numbers", call)
  if (!is.null(prior) && !is.numeric(prior)) {
    mt_stop("community: the column prior holds no numbers", call)
  }
  if (anyNA(site) || anyNA(species)) {
    row <- which(is.na(site) | is.na(species))[1L]
    mt_stop(sprintf("community: row %d has no site or no species name", row), call)
  }
  sites <- unique(site)
  names <- unique(species)
  key <- paste(match(site, sites), match(species, names))
  again <- which(duplicated(key))
  if (length(again)) {
    row <- again[1L]
    first <- match(key[row], key)
    mt_stop(sprintf("community: row %d gives site \"%s\" and species \"%s\" again (also row %d)",
                    row, site[row], species[row], first), call)
  }
  cell <- cbind(match(site, sites), match(species, names))
  matrix <- matrix(0, length(sites), length(names), dimnames = list(sites, names))
  matrix[cell] <- as.double(abundance)
  priors <- NULL
  if (!is.null(prior)) {
    if (length(key) != length(sites) * length(names)) {
      mt_stop(paste("community: with a prior column every site-species pair must be",
                    "there, each with its own prior"), call)
    }
    priors <- matrix(0, length(sites), length(names), dimnames = list(sites, names))
    priors[cell] <- as.double(prior)
  }
  list(sites = sites, species = names, abundance = matrix, prior = priors)
}

# Puts the community's columns in the order of the trait table's species:
# a species the trait table lacks is an error, a trait-table species the
# community lacks has abundance 0 everywhere (the engine warns of it).
mt_align <- function(m, species, call) {
  if (anyNA(m$species)) mt_stop("community: a species name is NA", call)
  unknown <- setdiff(m$species, species)
  if (length(unknown)) {
    mt_stop(paste0("community: ", length(unknown), " species not in the trait table: ",
                   mt_shown(unknown)), call)
  }
  again <- unique(m$species[duplicated(m$species)])
  if (length(again)) {
    mt_stop(paste0("community: the species ", mt_shown(again), " has two columns"), call)
  }
  place <- match(m$species, species)
  full <- function(x) {
    out <- matrix(0, nrow(x), length(species))
    out[, place] <- x
    out
  }
  m$abundance <- full(m$abundance)
  if (!is.null(m$prior)) m$prior <- full(m$prior)
  m$species <- species
  m
}

mt_prior <- function(prior, long_prior, species, call) {
  if (!is.null(long_prior)) {
    if (!identical(prior, "uniform")) {
      mt_stop("prior: the community table has a prior column; give prior = \"uniform\" (the default) with it", call)
    }
    return(list(kind = "given", values = as.double(t(long_prior))))
  }
  if (is.character(prior) && length(prior) == 1L && prior %in% c("uniform", "mean")) {
    return(list(kind = prior, values = double()))
  }
  if (!is.numeric(prior) || is.null(names(prior))) {
    mt_stop("prior: \"uniform\", \"mean\" or a numeric vector named by species is needed", call)
  }
  missing <- setdiff(species, names(prior))
  if (length(missing)) {
    mt_stop(paste0("prior: no prior for the species ", mt_shown(missing)), call)
  }
  unknown <- setdiff(names(prior), species)
  if (length(unknown)) {
    mt_stop(paste0("prior: ", mt_shown(unknown), " is not a species of the trait table"), call)
  }
  again <- unique(names(prior)[duplicated(names(prior))])
  if (length(again)) mt_stop(paste0("prior: the species ", mt_shown(again), " has two priors"), call)
  list(kind = "given", values = as.double(prior[species]))
}

# Everything the engine needs to build the study, as plain vectors, and
# the model with its traits by name.
mt_study <- function(traits, community, prior, relative, test, given, call) {
  t <- mt_traits(traits, call)
  model <- list(test = mt_model_refs(mt_traitrefs(test, "test", call), t$table, "test", call),
                given = mt_model_refs(mt_traitrefs(given, "given", call), t$table, "given", call))
  v <- mt_trait_values(t$table, unlist(c(model$test, model$given)))
  m <- if (mt_is_long(community)) mt_long(community, call) else mt_wide(community, call)
  m <- mt_align(m, t$species, call)
  if (!is.logical(relative) || length(relative) != 1L || is.na(relative)) {
    mt_stop("relative: TRUE or FALSE is needed", call)
  }
  p <- mt_prior(prior, m$prior, t$species, call)
  list(study = list(species = t$species, traits = v$traits, trait_values = as.double(v$values),
                    sites = as.character(m$sites), abundance = as.double(t(m$abundance)),
                    relative = relative, prior_kind = p$kind, prior = p$values),
       model = model)
}

# Tested and given traits: numbers (from 1) or names.
mt_traitrefs <- function(x, what, call) {
  if (is.null(x)) return(list())
  if (is.numeric(x)) {
    if (anyNA(x) || any(x != round(x))) {
      mt_stop(paste0(what, ": trait numbers are whole numbers from 1"), call)
    }
    return(as.list(as.integer(x)))
  }
  if (is.character(x) && !anyNA(x)) return(as.list(x))
  mt_stop(paste0(what, ": trait names or numbers are needed"), call)
}
