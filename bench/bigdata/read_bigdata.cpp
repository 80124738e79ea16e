// Reads and prepares a study the way a run does before its fits, on the
// calling thread: the trait matrix file (10 traits), its scaling, the set
// tables (traits 1 to 5 conditioning the test of 6 to 8), the abundance file
// read to its end (Q = every line) with the limits of a batch run, the check
// of its line count, and the model. Prints the wall time of each step and of
// all of them, the peak resident memory of the process (getrusage) and the
// in-memory size of the run's tables.
//
// usage: read_bigdata DIR   (DIR holding traits.txt and abund.txt, as
// make_bigdata writes them)
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/observed_fit.h"
#include "common/capacity.h"
#include "input/abundance.h"
#include "input/trait_matrix.h"
#include "input/trait_sets.h"
#include "runtime/run_stop.h"
#include "textio/files.h"

namespace {

constexpr std::int32_t kTraits = 10;
constexpr std::int32_t kConditioning = 5;
constexpr std::int32_t kTested = 3;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class T>
std::size_t bytes(const std::vector<T>& v) {
  return v.size() * sizeof(T);
}

double megabytes(std::size_t n) { return static_cast<double>(n) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_bigdata DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string trait_name = dir + "/traits.txt";
  const std::string abundance_name = dir + "/abund.txt";
  try {
    const Clock::time_point start = Clock::now();
    input::TraitMatrix matrix;
    {
      auto file = textio::InputFile::open(trait_name);
      input::read_trait_matrix(*file, trait_name, kTraits, matrix, cap::kBatchLimits);
    }
    input::scale_traits(matrix);
    input::TraitSets sets;
    sets.n_cond = kConditioning;
    sets.n_sig = kTested;
    for (std::int32_t k = 0; k < kConditioning; ++k) sets.cond_traits[k] = k + 1;
    for (std::int32_t k = 0; k < kTested; ++k) sets.sig_traits[k] = kConditioning + k + 1;
    input::SetTables tables;
    input::fill_set_tables(matrix, sets, tables);
    const double t_traits = seconds_since(start);

    const Clock::time_point abundance_start = Clock::now();
    input::AbundanceTable abundance;
    input::QuadratRegistry registry;
    input::AbundanceRead read;
    {
      auto file = textio::InputFile::open(abundance_name);
      read = input::read_abundance(*file, abundance_name, matrix.S, input::kEveryLine, abundance,
                                   registry, cap::kBatchLimits);
    }
    input::check_abundance_lines(read, matrix.S, abundance_name);
    const double t_abundance = seconds_since(abundance_start);

    const Clock::time_point model_start = Clock::now();
    const analysis::FitInput fit_input{matrix.S, read.quadrats, 1e-6F,  cap::kIterationCap,
                                       1,        sets,          tables, abundance};
    const analysis::Model model = analysis::build_model(fit_input);
    const double t_model = seconds_since(model_start);
    const double t_total = seconds_since(start);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The element data of every table at its final size (size() elements,
    // not the capacity); the registry's set holds one 4-byte key per number.
    const std::size_t trait_bytes = bytes(matrix.values);
    const std::size_t set_bytes = bytes(tables.sig) + bytes(tables.cond);
    const std::size_t abundance_bytes = bytes(abundance.quadrat) + bytes(abundance.state) +
                                        bytes(abundance.abundance) + bytes(abundance.prior);
    const std::size_t registry_bytes = bytes(registry.numbers()) + bytes(registry.numbers());
    const std::size_t model_bytes =
        bytes(model.traits) + bytes(model.u) + bytes(model.w) + bytes(model.v);
    const std::size_t table_bytes =
        trait_bytes + set_bytes + abundance_bytes + registry_bytes + model_bytes;
    const double peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;

    std::printf(
        "read %d states, %d abundance lines in %d quadrats (%d singular values unconverged)\n",
        matrix.S, read.lines, read.quadrats, model.unconverged);
    std::printf(
        "time: traits and set tables %.3f s, abundance file %.3f s, model %.3f s; "
        "total %.3f s\n",
        t_traits, t_abundance, t_model, t_total);
    std::printf(
        "tables: trait matrix %.2f MB, set tables %.2f MB, abundance %.2f MB, "
        "registry %.3f MB, model %.2f MB; total %.2f MB\n",
        megabytes(trait_bytes), megabytes(set_bytes), megabytes(abundance_bytes),
        megabytes(registry_bytes), megabytes(model_bytes), megabytes(table_bytes));
    std::printf("peak resident memory %.2f MB = %.3f x the tables\n", peak_bytes / 1e6,
                peak_bytes / static_cast<double>(table_bytes));
  } catch (const runtime::RunStop& stop) {
    std::fprintf(stderr, "%s\n", stop.error_line().c_str());
    return 1;
  }
  return 0;
}
