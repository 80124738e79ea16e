// The engine's floating-point rules, held by the sources so that R's build
// keeps them whatever its flags (the flags of the R installation and of the
// user's ~/.R/Makevars, where -march=native brings fused multiply-add): every
// operation is rounded on its own, so no a * b + c is contracted into one
// fused multiply-add, and no fast-math reassociation. The command line's
// build says the same with -ffp-contract=off. Every source of the engine is
// compiled here through a file that includes this first (see Makevars).
#pragma once

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
// With GCC 12 this sets -ffp-contract=off for the rest of the file and
// nothing else: the objects are those of the flag on the command line.
#pragma GCC optimize("fp-contract=off")
#endif

#if defined(__FAST_MATH__)
#error "maxtrait's engine needs IEEE arithmetic: build it without -ffast-math"
#endif
