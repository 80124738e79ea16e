#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/matrix.h"

namespace textio {
class LineSink;
}

namespace maxent {

/// Instruction sets the hot loops of itscale are built for. Every kernel
/// gives the same bits; they differ only in speed.
enum class Kernel : std::uint8_t { baseline, avx2 };

/// Whether this processor can run `kernel`.
bool kernel_supported(Kernel kernel);

/// The fastest kernel this processor runs.
Kernel best_kernel();

/// Why a fit stops the run. The fit itself never writes or throws; its caller
/// writes its report (write_report) and ends the run (end_run).
enum class FitStop : std::uint8_t {
  none,          ///< converged, or reached the iteration cap
  no_states,     ///< ngroups is 0 ("ngroups=0")
  zero_term,     ///< denom(i), const(i) or Csums(i) is 0 or NaN ("Error in itscale3")
  zero_total,    ///< the weights of a pass sum to 0 ("total = 0")
  log_argument,  ///< const(i)/denom(i) is not > 0, outside the logarithm's domain
  exp_argument,  ///< an exponent above detmath::kExpLimit
};

/// What one itscale call did.
struct ItscaleResult {
  FitStop stop = FitStop::none;
  float entropy = 0.0f;       ///< -sum of p ln p over the states with p > 0, when not stopped
  std::int32_t cap_flag = 0;  ///< 1 when the iteration cap ended the passes
  std::int32_t passes = 0;    ///< passes begun, a stopping one included
  double denom = 0.0;         ///< zero_term: denom(i)
  float target = 0.0f;        ///< zero_term: const(i)
  double csum = 0.0;          ///< zero_term: Csums(i)
  double argument = 0.0;      ///< log_argument: the ratio; exp_argument: the first such exponent

  bool ok() const { return stop == FitStop::none; }
};

/// Sees every completed pass of a fit: its number (from 1), the
/// probabilities it left and its largest change (single-precision value).
class PassObserver {
 public:
  virtual ~PassObserver() = default;
  virtual void after_pass(std::int32_t pass, std::span<const double> probabilities,
                          double largest_change) = 0;
};

class ItscaleWorkspace;
namespace detail {
struct FitStorage;
}

/// Maximum-entropy fit by iterative scaling: p(j) proportional to
/// prior(j) exp(sum_i L_i c(j, i)) reproducing the targets, started from the
/// prior and run until no probability changes by as much as `tolerance`, or
/// for `iteration_cap` passes. `constraints` holds c(j, i) for the first
/// `ngroups` states and `n` constraints; `probabilities` receives the fit
/// (after a stop, the probabilities of the last completed pass).
ItscaleResult itscale(ItscaleWorkspace& workspace, MatrixView<const float> constraints,
                      std::int32_t ngroups, std::int32_t n, std::span<const float> targets,
                      std::span<const double> prior, std::span<double> probabilities,
                      std::int32_t iteration_cap, float tolerance,
                      PassObserver* observer = nullptr);

/// The copies of the constraint table and the scratch of itscale, sized for
/// the largest fit it will be given and allocated once, so that no call or
/// pass allocates. Holds no result between calls; one per thread lets fits
/// run side by side.
class ItscaleWorkspace {
 public:
  /// Room for fits of up to `states` states and `constraints` constraints
  /// (at most cap::kMaxTraits, the widest the kernels are built for),
  /// running `kernel`, which the processor must support.
  ItscaleWorkspace(std::int32_t states, std::int32_t constraints, Kernel kernel = best_kernel());
  ~ItscaleWorkspace();
  ItscaleWorkspace(const ItscaleWorkspace&) = delete;
  ItscaleWorkspace& operator=(const ItscaleWorkspace&) = delete;

  Kernel kernel() const { return kernel_; }
  /// The largest fit it takes.
  std::int32_t states() const;
  std::int32_t constraints() const;

 private:
  friend ItscaleResult itscale(ItscaleWorkspace&, MatrixView<const float>, std::int32_t,
                               std::int32_t, std::span<const float>, std::span<const double>,
                               std::span<double>, std::int32_t, float, PassObserver*);
  Kernel kernel_;
  std::unique_ptr<detail::FitStorage> storage_;
};

/// Writes the diagnostic report of a stopping result to the console; a stop
/// of a mathematical function has none, its error line ends the run.
void write_report(textio::LineSink& console, const ItscaleResult& result);

/// Ends the run after a stopping result: with status 1 after its report, or
/// with the error line of the mathematical function that stopped it.
[[noreturn]] void end_run(const ItscaleResult& result);

}  // namespace maxent
