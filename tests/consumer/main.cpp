// Fits a study of the repository's test data through the installed
// library, tests it, and checks D and the null probability against the
// values the program gives for it:
// consumer TRAITS ABUNDANCE D NULL_PROBABILITY (as C hex floats).
#include <cstdio>
#include <cstdlib>
#include <string>

#include <maxtrait/maxtrait.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: consumer TRAITS ABUNDANCE D NULL_PROBABILITY\n");
    return 2;
  }
  try {
    const maxtrait::Study study = maxtrait::Study::read(argv[1], argv[2], false);
    const maxtrait::Model model{{3}, {1, 2}};
    maxtrait::FitOptions options;
    options.tolerance = 1e-6F;
    const maxtrait::FitResult fit = maxtrait::fit(study, model, options);
    maxtrait::TestOptions test_options;
    test_options.runs = 25;
    test_options.permute = maxtrait::PermuteScheme::per_quadrat;
    const maxtrait::TestResult test = maxtrait::test(study, model, fit, test_options);
    const double D = std::strtod(argv[3], nullptr);
    const double p = std::strtod(argv[4], nullptr);
    std::printf("D %a, null probability %a over %d runs\n", fit.D, test.null_probability,
                test.runs_done);
    if (fit.D != D || test.null_probability != p || test.runs_done != 25) {
      std::fprintf(stderr, "consumer: expected D %a and null probability %a\n", D, p);
      return 1;
    }
  } catch (const maxtrait::Error& e) {
    std::fprintf(stderr, "consumer: %s (status %d)\n", e.line().c_str(), e.status());
    return 1;
  }
  return 0;
}
