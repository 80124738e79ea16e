#include "maxent/itscale.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <new>

#include "common/capacity.h"
#include "detmath/checked.h"
#include "detmath/exp_log.h"
#include "maxent/itscale_kernel.h"
#include "runtime/run_stop.h"
#include "textio/free_write.h"

// Verbatim: the report labels ("Error in itscale3", "denom(i)=", "total = 0")
// are the program's own; never corrected.

namespace maxent {

bool kernel_supported(Kernel kernel) {
  switch (kernel) {
    case Kernel::baseline:
      return true;
    case Kernel::avx2:
      return __builtin_cpu_supports("avx2");
  }
  return false;
}

Kernel best_kernel() { return kernel_supported(Kernel::avx2) ? Kernel::avx2 : Kernel::baseline; }

// The arrays of one workspace, in one allocation sized for its largest fit;
// every array starts on a 64-byte boundary.
struct detail::FitStorage {
  static constexpr std::size_t kAlignment = kLineBytes;
  static constexpr std::size_t kLine = kAlignment / sizeof(double);

  std::int32_t states = 0;       ///< the largest S
  std::int32_t constraints = 0;  ///< the largest n
  double* block = nullptr;
  // With S' the largest S rounded up to a state block and n' the largest n
  // rounded up to a constraint block:
  double* by_state = nullptr;       ///< S' x n'
  double* by_constraint = nullptr;  ///< S' x the largest n
  double* p = nullptr;              ///< S' each
  double* w = nullptr;
  double* ones = nullptr;
  double* csums = nullptr;  ///< n' each
  double* denom = nullptr;
  double* step = nullptr;
  double* targets = nullptr;

  FitStorage(std::int32_t max_states, std::int32_t max_constraints)
      : states(max_states), constraints(max_constraints) {
    const auto s = static_cast<std::size_t>(detail::round_up(states, detail::kStateBlock));
    const auto r =
        static_cast<std::size_t>(detail::round_up(constraints, detail::kConstraintBlock));
    const std::size_t lengths[] = {
        s * r, s * static_cast<std::size_t>(constraints), s, s, s, r, r, r, r};
    double** const arrays[] = {&by_state, &by_constraint, &p,    &w,      &ones,
                               &csums,    &denom,         &step, &targets};
    std::size_t total = 0;
    for (std::size_t length : lengths) total += line_count(length) * kLine;
    block =
        static_cast<double*>(::operator new (total * sizeof(double), std::align_val_t{kAlignment}));
    std::fill_n(block, total, 0.0);
    double* next = block;
    for (std::size_t k = 0; k < std::size(arrays); ++k) {
      *arrays[k] = next;
      next += line_count(lengths[k]) * kLine;
    }
    std::fill_n(ones, s, 1.0);
  }
  ~FitStorage() { ::operator delete (block, std::align_val_t{kAlignment}); }
  FitStorage(const FitStorage&) = delete;
  FitStorage& operator=(const FitStorage&) = delete;

 private:
  static std::size_t line_count(std::size_t doubles) { return (doubles + kLine - 1) / kLine; }
};

ItscaleWorkspace::ItscaleWorkspace(std::int32_t states, std::int32_t constraints, Kernel kernel)
    : kernel_(kernel), storage_(std::make_unique<detail::FitStorage>(states, constraints)) {
  assert(kernel_supported(kernel));
  assert(states >= 0 && constraints >= 0 && constraints <= cap::kMaxTraits);
}

std::int32_t ItscaleWorkspace::states() const { return storage_->states; }
std::int32_t ItscaleWorkspace::constraints() const { return storage_->constraints; }

ItscaleWorkspace::~ItscaleWorkspace() = default;

detail::Tables detail::copy_tables(MatrixView<const float> c, std::int32_t S, std::int32_t n,
                                   double* by_state, double* by_constraint) {
  Tables t;
  t.S = S;
  t.n = n;
  t.row_stride = round_up(n, kConstraintBlock);
  t.by_state = by_state;
  t.by_constraint = by_constraint;
  for (std::int32_t j = 0; j < S; ++j) {
    double* row = by_state + static_cast<std::ptrdiff_t>(j) * t.row_stride;
    for (std::int32_t i = 0; i < n; ++i) row[i] = static_cast<double>(c(j, i));
    for (std::int32_t i = n; i < t.row_stride; ++i) row[i] = 0.0;
  }
  const std::int32_t padded_states = round_up(S, kStateBlock);
  double* block = by_constraint;
  for (std::int32_t j0 = 0; j0 < padded_states; j0 += kStateBlock) {
    const std::int32_t count = S - j0 < kStateBlock ? S - j0 : kStateBlock;
    for (std::int32_t i = 0; i < n; ++i, block += kStateBlock) {
      const float* source = c.column(i) + j0;
      for (std::int32_t k = 0; k < count; ++k) block[k] = static_cast<double>(source[k]);
      for (std::int32_t k = count; k < kStateBlock; ++k) block[k] = 0.0;
    }
  }
  return t;
}

namespace {

// Where c(j, i) lies in the blocked constraint-major copy.
std::ptrdiff_t blocked_index(std::int32_t j, std::int32_t i, std::int32_t n) {
  const std::ptrdiff_t block = j / detail::kStateBlock;
  return (block * n + i) * detail::kStateBlock + j % detail::kStateBlock;
}

// A value that is not a number cannot give a step either.
bool zero_or_nan(double x) { return x == 0.0 || std::isnan(x); }

// Whether every constraint of this pass can take a step, tested in order;
// false with the stop of the first that cannot.
bool steps_defined(const detail::FitStorage& st, std::span<const float> targets, std::int32_t n,
                   ItscaleResult& result) {
  for (std::int32_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const double denom = st.denom[k];
    const float target = targets[k];
    const double csum = st.csums[k];
    if (zero_or_nan(denom) || zero_or_nan(target) || zero_or_nan(csum)) {
      result.stop = FitStop::zero_term;
      result.denom = denom;
      result.target = target;
      result.csum = csum;
      return false;
    }
    const double ratio = static_cast<double>(target) / denom;
    if (!(ratio > 0.0)) {
      result.stop = FitStop::log_argument;
      result.argument = ratio;
      return false;
    }
  }
  return true;
}

// The first exponent above the limit, for the report: the same sum, in the
// same order, as the kernel's.
double first_overflowing_exponent(const detail::Tables& t, const double* step) {
  for (std::int32_t j = 0; j < t.S; ++j) {
    double e = 0.0;
    for (std::int32_t i = 0; i < t.n; ++i) {
      e = e + t.by_constraint[blocked_index(j, i, t.n)] * step[static_cast<std::size_t>(i)];
    }
    if (e > detmath::kExpLimit) return e;
  }
  assert(false && "the kernel saw an exponent above the limit");
  return 0.0;
}

// -sum of p ln p over the states with p > 0, given the terms p ln p; the
// running sum is single precision, rounded after every term, as the entropy
// is defined.
float entropy_of(std::span<const double> p, const double* terms) {
  float sum = 0.0f;
  for (std::size_t j = 0; j < p.size(); ++j) {
    if (p[j] > 0.0) sum = static_cast<float>(static_cast<double>(sum) + terms[j]);
  }
  return -sum;
}

}  // namespace

ItscaleResult itscale(ItscaleWorkspace& workspace, MatrixView<const float> constraints,
                      std::int32_t ngroups, std::int32_t n, std::span<const float> targets,
                      std::span<const double> prior, std::span<double> probabilities,
                      std::int32_t iteration_cap, float tolerance, PassObserver* observer) {
  ItscaleResult result;
  if (ngroups == 0) {
    result.stop = FitStop::no_states;
    return result;
  }
  const std::int32_t S = ngroups;
  detail::FitStorage& st = *workspace.storage_;
  assert(S > 0 && S <= st.states && S <= constraints.ld);
  assert(n >= 0 && n <= st.constraints && n <= constraints.cols);
  assert(targets.size() >= static_cast<std::size_t>(n));
  assert(prior.size() >= static_cast<std::size_t>(S) &&
         probabilities.size() >= static_cast<std::size_t>(S));

  const detail::KernelOps& ops =
      workspace.kernel() == Kernel::avx2 ? detail::kAvx2Ops : detail::kBaselineOps;
  const detail::Tables t = detail::copy_tables(constraints, S, n, st.by_state, st.by_constraint);
  const auto states = static_cast<std::size_t>(S);

  for (std::int32_t i = 0; i < t.row_stride; ++i) {
    st.targets[i] = i < n ? static_cast<double>(targets[static_cast<std::size_t>(i)]) : 0.0;
  }
  // The prior is taken as it is, not renormalised; the padding states of the
  // last block have probability 0.
  for (std::size_t j = 0; j < states; ++j) st.p[j] = prior[j];
  const std::int32_t padded_states = detail::round_up(S, detail::kStateBlock);
  for (std::int32_t j = S; j < padded_states; ++j) st.p[j] = 0.0;
  // Csums(i) is the same ordered sum as denom(i), with weight 1 for every
  // state (and c * 1.0 is exact).
  ops.weighted_sums(t, st.ones, st.csums);
  ops.weighted_sums(t, st.p, st.denom);

  bool converged = false;
  for (std::int32_t pass = 1; pass <= iteration_cap && !converged; ++pass) {
    result.passes = pass;
    if (!steps_defined(st, targets, n, result)) break;
    ops.steps(st.targets, st.denom, st.csums, n, st.step);
    bool overflow = false;
    const double total = ops.weights(t, st.step, st.p, st.w, &overflow);
    if (overflow) {
      result.stop = FitStop::exp_argument;
      result.argument = first_overflowing_exponent(t, st.step);
      break;
    }
    if (total == 0.0) {
      result.stop = FitStop::zero_total;
      break;
    }
    // Each change is rounded to single precision before the comparison;
    // rounding is monotonic, so rounding only the largest one is the same.
    const double largest_change =
        static_cast<double>(static_cast<float>(ops.renormalise(t, st.w, total, st.p, st.denom)));
    if (observer != nullptr) observer->after_pass(pass, {st.p, states}, largest_change);
    converged = static_cast<double>(tolerance) > largest_change;
  }

  for (std::size_t j = 0; j < states; ++j) probabilities[j] = st.p[j];
  if (!result.ok()) return result;
  result.cap_flag = converged ? 0 : 1;
  ops.entropy_terms(st.p, S, st.w);
  result.entropy = entropy_of(probabilities.first(states), st.w);
  return result;
}

void write_report(textio::LineSink& console, const ItscaleResult& result) {
  switch (result.stop) {
    case FitStop::no_states:
      textio::write_free(console, {"Error in itscale"});
      textio::write_free(console, {"ngroups=0"});
      break;
    case FitStop::zero_term:
      textio::write_free(console, {"Error in itscale3"});
      textio::write_free(console, {"denom(i)=", result.denom});
      textio::write_free(console, {"const(i)=", result.target});
      textio::write_free(console, {"Csums(i)=", result.csum});
      break;
    case FitStop::zero_total:
      textio::write_free(console, {"Error in itscale"});
      textio::write_free(console, {"total = 0"});
      break;
    // The mathematical functions end the run with their own error lines.
    case FitStop::log_argument:
    case FitStop::exp_argument:
    case FitStop::none:
      break;
  }
}

void end_run(const ItscaleResult& result) {
  if (result.stop == FitStop::log_argument) detmath::ln(result.argument);
  if (result.stop == FitStop::exp_argument) detmath::expo(result.argument);
  assert(result.stop == FitStop::zero_term || result.stop == FitStop::no_states ||
         result.stop == FitStop::zero_total);
  runtime::stop_run(runtime::kExitFailed);
}

}  // namespace maxent
