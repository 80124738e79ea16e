// The public interface of maxtrait: studies, fits and permutation tests as
// values in memory.
//
// Thread safety: calls on distinct objects may run at once, from any
// threads; a Study is immutable once made, so one Study may be fitted and
// tested by several threads at the same time. A call runs its own worker
// threads and returns once they are done.
//
// Determinism: every value a call returns is the same to the bit at any
// thread count, on any x86-64 processor, and the same as the command line
// (`maxtrait fit`, `maxtrait test`) writes into summary.json for the same
// study, model and options.
//
// Errors: every function here reports a failure by throwing maxtrait::Error
// and nothing else (std::bad_alloc aside); the library never ends the
// process, writes to the standard streams or handles signals.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace maxtrait {

/// The one error of the library: the program's own error line (as the
/// command line prints it after "maxtrait: ", e.g. "*ERR* MT-14 ..." or
/// "--test \"sla\": no trait of that name; did you mean \"SLA\"? ...") and
/// the exit status the command line would end with (1 a failure, 2 a
/// request that cannot run, 130 cancelled).
class Error : public std::exception {
 public:
  Error(std::string line, int status);
  const std::string& line() const noexcept;
  int status() const noexcept;
  const char* what() const noexcept override;  ///< line()

 private:
  std::string line_;
  int status_;
};

/// Something the user should know that does not stop the call: the text
/// (without any "maxtrait: " prefix) and where it applies ("" for the
/// whole call, else e.g. the site or file it concerns).
struct Warning {
  std::string text;
  std::string where;
};

enum class SolverKind : std::uint8_t {
  scaling,  ///< iterative scaling, the dialogue's; stops at `tolerance`
  exact,    ///< Newton's method on the dual; fits to the limit of double precision
};

enum class PermuteScheme : std::uint8_t {
  per_quadrat,  ///< a permutation for every site of every run (the dialogue's)
  per_run,      ///< one permutation per run, applied to every site
};

/// How the priors of a study are given.
enum class PriorKind : std::uint8_t {
  uniform,  ///< 1/S in every site
  mean,     ///< each species' mean relative abundance over the sites
  given,    ///< StudyData::prior, or the prior table of Study::read
};

/// How one maximum-entropy fit ended (summary.json's "status").
enum class FitStatus : std::uint8_t {
  converged,      ///< every constraint met to the solver's tolerance
  boundary,       ///< the constraints lie on the edge of what the species reach (exact solver)
  not_converged,  ///< the exact solver stopped before it met them
  pass_cap,       ///< iterative scaling reached its pass cap
};

/// "converged", "boundary", "not_converged" or "pass_cap", as summary.json names them.
const char* status_name(FitStatus status);

/// A study as arrays in memory.
struct StudyData {
  std::vector<std::string> species;  ///< S names, distinct, S >= 2
  std::vector<std::string> traits;   ///< T names, distinct, 1 <= T (a model takes 30 at most)
  /// S by T, by traits: trait j of species i at j * S + i (an R matrix's layout).
  std::vector<double> trait_values;
  std::vector<std::string> sites;  ///< Q names, distinct, Q >= 1
  /// Q by S, by sites: species i at site q at q * S + i. Raw (divided by
  /// the site's sum) unless `relative`.
  std::vector<double> abundance;
  bool relative = false;
  PriorKind prior_kind = PriorKind::uniform;
  /// With PriorKind::given: Q by S as `abundance`, or S (the same in every site).
  std::vector<double> prior;
};

/// A checked study: every check the table readers make, with the same
/// error lines (MT-14/15/16 ...). Values are held as the program holds them
/// (traits and relative abundances in single precision, priors in double).
/// Copies share the data; a Study never changes.
class Study {
 public:
  /// Checks and converts `data`. Throws Error (status 1) with the line the
  /// table readers give for the same fault, the place named as "study data"
  /// and the species, trait or site (e.g. "*ERR* MT-16 study data: site "A"
  /// has abundances that sum to 0"); status 2 for arrays of the wrong size.
  static Study from_data(StudyData data);
  /// Reads tables as `maxtrait fit --traits T --community C` (or
  /// --abundance for a long table) would: CSV/TSV by extension, or
  /// numbers-only files (sites then named by their quadrat numbers, and
  /// the abundance file's own relative abundances and priors taken).
  /// `prior_file` is the table of species and prior for PriorKind::given
  /// (a long table may instead carry a prior column, with
  /// PriorKind::uniform). A numbers-only trait file has `trait_count`
  /// traits (0: as many as its first line holds). A trait table may hold
  /// any number of traits (a model takes 30 at most), every value a
  /// number. Throws Error with the readers' lines (status 1), and status 2
  /// for a combination that cannot be read.
  static Study read(const std::string& traits_file, const std::string& abundance_file,
                    bool community_layout, bool relative = false,
                    PriorKind prior = PriorKind::uniform, const std::string& prior_file = {},
                    std::int32_t trait_count = 0);

  std::int32_t species_count() const;  ///< S
  std::int32_t trait_count() const;    ///< T
  std::int32_t site_count() const;     ///< Q
  const std::vector<std::string>& species() const;
  const std::vector<std::string>& traits() const;
  const std::vector<std::string>& sites() const;
  /// Warnings found while checking (species without abundance, of arrays
  /// those no site holds; sums off 1).
  const std::vector<Warning>& warnings() const;
  /// The raw trait values as held (single precision), S by T by traits.
  const std::vector<float>& trait_values() const;
  /// The relative abundances as held, Q by S by sites.
  const std::vector<float>& abundance() const;
  /// The priors, Q by S by sites.
  const std::vector<double>& prior() const;

  /// What the library holds of a study, and its view of it; a study of
  /// data the library has read and checked itself.
  struct Data;
  const Data& data() const { return *data_; }
  explicit Study(std::shared_ptr<const Data> data);

 private:
  std::shared_ptr<const Data> data_;
};

/// A trait of the model: its number from 1, or its name.
using TraitRef = std::variant<std::int32_t, std::string>;

/// The traits tested and the traits given (the conditioning set). A
/// reference that names no trait (with a suggestion of a near name), a
/// trait listed twice, in one list or both, a constant trait, an empty
/// test list or more than 30 traits together end a fit or test with
/// Error status 2 and the command line's line ("--test ...", "--given ...").
struct Model {
  std::vector<TraitRef> test;   ///< at least one
  std::vector<TraitRef> given;  ///< may be empty
};

struct FitOptions {
  SolverKind solver = SolverKind::scaling;  ///< the command line's default
  /// Only for SolverKind::scaling; none: the command line's 1e-8. Error
  /// (status 2) with the exact solver, and for a value outside (0, 1).
  std::optional<float> tolerance;
  std::int32_t max_passes = 100000;  ///< passes of each fit at most (--max-passes); at least 1
  std::int32_t threads = 0;          ///< 0: every core; results do not depend on it
};

/// How one fit ended, as summary.json's "full" and "reference".
struct FitDiagnostics {
  FitStatus status = FitStatus::converged;
  std::int32_t passes = 0;      ///< 0 where no fit was needed
  double constraint_error = 0;  ///< largest relative miss of a constraint
  bool cap_reached = false;     ///< the pass cap ended the passes
};

/// The relative entropies of a site (or their sums over the sites) against
/// the observed abundances, and the shares of I(prior) the fits explain
/// (none where I(prior) <= 0).
struct Information {
  double prior = 0;
  double reference = 0;
  double full = 0;
  std::optional<double> share_model;
  std::optional<double> share_conditioning;
  std::optional<double> share_tested;
};

/// Fits by status, as summary.json's "fits".
struct StatusCounts {
  std::int64_t converged = 0;
  std::int64_t boundary = 0;
  std::int64_t not_converged = 0;
  std::int64_t pass_cap = 0;
};

/// One site's fit.
struct SiteFit {
  std::string site;
  /// lambda0, then each model trait (given, then tested), as summary.json;
  /// empty where the exact solver's full fit lies on the boundary (null there).
  std::vector<double> multipliers;
  std::vector<double> fitted;  ///< S probabilities of the full fit
  /// S probabilities of the given traits alone (the priors without given traits).
  std::vector<double> reference;
  FitDiagnostics full;
  std::optional<FitDiagnostics> reference_fit;  ///< none without given traits
  double D_term = 0;
  Information information;
};

/// A model trait as summary.json's "model": its number, name and scaling.
struct ModelTrait {
  std::int32_t column = 0;  ///< from 1
  std::string name;
  double shift = 0;    ///< subtracted before the division
  double divisor = 0;  ///< the trait's sample variance
};

struct FitResult {
  std::vector<std::string> model_traits;  ///< given, then tested, by name
  std::vector<ModelTrait> given;
  std::vector<ModelTrait> tested;
  std::vector<SiteFit> sites;
  double D = 0;
  double r2 = 0;
  std::vector<double> mean_abs;  ///< mean |multiplier|, lambda0 first
  Information information;       ///< summed over the sites, in order
  StatusCounts fits;             ///< the observed fits (reference and full) by status
  /// In order: the model's (a factoring that does not converge), then the
  /// sites on the edge and the fits that miss a constraint or stop short,
  /// each in the command line's words.
  std::vector<Warning> warnings;
  /// The options the fit used: the tolerance only with SolverKind::scaling
  /// (filled in where it was left out), the threads as asked.
  FitOptions options;
};

/// Progress of a fit and a way to cancel it. Called on the calling thread
/// only, in site order.
class FitObserver {
 public:
  virtual ~FitObserver() = default;
  /// The site at `position` (from 1) of the `of` sites is fitted.
  virtual void site_done(std::int32_t /*position*/, std::int32_t /*of*/) {}
  /// Polled between chunks of fits; true ends the fit with Error status 130.
  virtual bool cancelled() { return false; }
};

/// Fits every site twice (given traits alone, then every model trait),
/// telling `observer` (may be null) of each site. Throws Error: status 2
/// for a model or options that cannot run (see Model, FitOptions); status
/// 1 when a site's fit fails, with the command line's line; status 130 when
/// `observer` cancels, within one chunk of fits.
FitResult fit(const Study& study, const Model& model, const FitOptions& options = {},
              FitObserver* observer = nullptr);

/// Where a permutation test stands after its last run done: what it needs
/// to go on from there exactly as if it had never stopped (a checkpoint).
struct TestPosition {
  std::int32_t runs_done = 0;
  float exceedances = 0;  ///< as the test sums them, in single precision
  std::int64_t exceed_count = 0;
  std::int64_t at_least_count = 0;
  std::int32_t seed = 0;                   ///< the generator's value after those runs
  std::vector<std::int32_t> stream_state;  ///< the random stream after those runs
};

struct TestOptions {
  std::int32_t runs = 999;  ///< at least 1
  std::int32_t seed = -1;   ///< as --seed (any whole number but 0)
  PermuteScheme permute = PermuteScheme::per_run;
  std::vector<std::int32_t> strata;        ///< a group label per species; empty: none
  std::optional<double> stop_early_alpha;  ///< in (0, 1)
  /// A position handed to TestObserver::position by an earlier test of the
  /// same study, model, fit and options: the test goes on after its runs.
  std::optional<TestPosition> resume;
};

/// Progress of a test and a way to cancel it. Called on the calling
/// thread only, in run order.
class TestObserver {
 public:
  virtual ~TestObserver() = default;
  virtual void run_done(std::int32_t /*run*/, std::int32_t /*of*/) {}
  /// Where the test stands, after each run_done (and at its start).
  virtual void position(const TestPosition&) {}
  /// Polled between chunks of fits; true ends the test with Error status 130.
  virtual bool cancelled() { return false; }
};

/// A confidence interval.
struct Interval {
  double lower = 0;
  double upper = 1;
};

struct TestResult {
  double D = 0;
  std::vector<double> statistics;  ///< every run's of this call, in run order (after a resume's)
  double p_value = 1;
  double null_probability = 0;
  std::int32_t runs = 0, runs_done = 0;
  bool stopped_early = false;
  std::int64_t exceedances = 0, at_least = 0;
  Interval limits;                   ///< the 95% limits of the p-value for `runs` runs
  std::optional<Interval> interval;  ///< with an early stop, of the last run done
  /// The permuted fits: count, those the cap ended, by status, the worst
  /// constraint error (0 without fits).
  std::int64_t fit_count = 0;
  std::int64_t fits_capped = 0;
  StatusCounts fits;
  double worst_constraint_error = 0;
  TestPosition position;  ///< where the test ended
  /// In order: those of the limits and the model, then the permuted fits on
  /// the edge and those that miss a constraint or stop short, each in the
  /// command line's words.
  std::vector<Warning> warnings;
  TestOptions options;  ///< as used
};

/// The permutation test of `model`'s tested traits given its given traits,
/// after `fit` (the result of fit() on the same study and model; its
/// options are the test's). Throws Error: status 2 for options the command
/// line refuses or a fit of another study or model; status 1 when a fit
/// fails; status 130 when `observer` cancels, within one chunk of fits.
TestResult test(const Study& study, const Model& model, const FitResult& fit,
                const TestOptions& options = {}, TestObserver* observer = nullptr);

}  // namespace maxtrait
