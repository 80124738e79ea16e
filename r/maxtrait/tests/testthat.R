library(testthat)
library(maxtrait)

test_check("maxtrait")
