/*
 * Builds the immutable data of a Study, either from arrays in memory or from files, and hands out
 * views of it. Study::from_data checks and converts its arrays through tables::study_tables;
 * Study::read turns file names and options into api::StudyFiles and passes them to
 * api::read_study, which a batch run calls directly. Both Study entry points run inside
 * api::or_error, so a runtime::RunStop raised below them reaches the caller as Error, while
 * api::read_study lets it through as it is. In each path the traits and species are settled before
 * the abundances, whose layout depends on the number of species.
 */
#include <memory>
#include <optional>
#include <utility>

#include "api/engine.h"
#include "api/study_data.h"
#include "api/to_error.h"
#include "common/capacity.h"
#include "input/abundance.h"
#include "input/trait_matrix.h"
#include "maxent/solver.h"
#include "maxtrait/maxtrait.h"
#include "runtime/run_stop.h"
#include "tables/csv_table.h"
#include "tables/study_arrays.h"
#include "tables/study_checks.h"
#include "tables/study_tables.h"
#include "textio/files.h"
#include "textio/number_text.h"
#include "textio/printable.h"

namespace maxtrait {

Error::Error(std::string line, int status) : line_(std::move(line)), status_(status) {}
const std::string& Error::line() const noexcept { return line_; }
int Error::status() const noexcept { return status_; }
// The pointer is into line_, so it is good only as long as this Error lives.
const char* Error::what() const noexcept { return line_.c_str(); }

// The cast carries the number over unchanged, which is right only while the two enums agree; the
// static_assert below stops the build for the statuses it lists when they drift apart. A new
// status needs a line there too.
const char* status_name(FitStatus status) {
  return maxent::status_name(static_cast<maxent::FitStatus>(status));
}

namespace {

static_assert(
    static_cast<int>(FitStatus::converged) == static_cast<int>(maxent::FitStatus::converged) &&
    static_cast<int>(FitStatus::boundary) == static_cast<int>(maxent::FitStatus::boundary) &&
    static_cast<int>(FitStatus::not_converged) ==
        static_cast<int>(maxent::FitStatus::not_converged) &&
    static_cast<int>(FitStatus::pass_cap) == static_cast<int>(maxent::FitStatus::pass_cap));

// Ends the call with the usage status. It throws RunStop and not Error, so it belongs inside an
// or_error call, which makes the change.
[[noreturn]] void refuse(std::string line) {
  throw runtime::RunStop(std::move(line), runtime::kExitUsage);
}

/// The values on the first line of a numbers-only file that holds
/// anything: the trait count of a trait matrix file.
std::int32_t values_on_first_line(const std::string& path) {
  // A handle of its own: the caller opens the file again and so reads from its first line, this
  // one included.
  std::unique_ptr<textio::InputFile> file = textio::InputFile::open(path);
  while (std::optional<std::string> line = file->next_line()) {
    std::int32_t count = 0;
    bool in_value = false;
    for (const char c : *line) {
      // A value is a run of characters between separators, so repeated separators add nothing:
      // "1.5, 2" and a tab and "3" count 3, and "1,,2" counts 2. Taking '\r' as a separator keeps
      // a Windows line end from counting as a value.
      const bool separator = c == ' ' || c == '\t' || c == ',' || c == '\r';
      if (!separator && !in_value) ++count;
      in_value = !separator;
    }
    // Lines that are blank or hold separators alone count 0 and are passed over.
    if (count > 0) return count;
  }
  return 0;
}

void add_warning(Study::Data& data, const std::optional<std::string>& text,
                 const std::string& where) {
  if (text) data.warnings.push_back({*text, where});
}

// Names count from 1, as trait numbers do: 3 gives "1", "2", "3", and 0 gives no names.
std::vector<std::string> numbered(std::int32_t count) {
  std::vector<std::string> names;
  for (std::int32_t k = 1; k <= count; ++k) names.push_back(std::to_string(k));
  return names;
}

}  // namespace

// The data is const from here on, and the references that the accessors return point into it: they
// last only as long as it does.
Study::Study(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

Study Study::from_data(StudyData given) {
  return api::or_error([&] {
    // The arrays are moved out of `given`; below this only its plain values, prior_kind and
    // relative, may still be read.
    tables::StudyArrays arrays{std::move(given.species),           std::move(given.traits),
                               std::move(given.trait_values),      std::move(given.sites),
                               std::move(given.abundance),         given.relative,
                               tables::PriorChoice::Kind::uniform, std::move(given.prior)};
    // Uniform is already set above. Priors given in memory take the kind of a table of priors read
    // from a file, with the values in arrays.prior and no path.
    switch (given.prior_kind) {
      case PriorKind::uniform:
        break;
      case PriorKind::mean:
        arrays.prior_kind = tables::PriorChoice::Kind::mean;
        break;
      case PriorKind::given:
        arrays.prior_kind = tables::PriorChoice::Kind::file;
        break;
    }
    // Looks at arrays.prior because given.prior has been moved from. Only priors that would go
    // unused are refused here; PriorKind::given with no priors passes on to study_tables.
    if (given.prior_kind != PriorKind::given && !arrays.prior.empty()) {
      refuse("study data: priors are given, and the prior kind is not PriorKind::given");
    }
    tables::StudyTables read = tables::study_tables(arrays);
    auto data = std::make_shared<Data>();
    data->traits = std::move(read.traits.matrix);
    data->trait_names = std::move(read.traits.trait_names);
    data->species = std::move(read.traits.species);
    data->sites = std::move(read.sites.sites);
    data->abundance = std::move(read.sites.table);
    // A species of the data that no site holds: the study's community has
    // no abundance of it, as the readers say of a table without it.
    std::vector<std::string> absent;
    const std::size_t S = data->species.size();
    const std::vector<float>& abundance = data->abundance.abundance;
    for (std::size_t i = 0; i < S; ++i) {
      bool held = false;
      // Each site holds S entries in a row, so species i stands at i, i + S, i + 2S and so on:
      // with S = 3 and two sites, the second species (i = 1) is at 1 and 4. The search ends at the
      // first abundance that is not 0.
      for (std::size_t at = i; at < abundance.size() && !held; at += S) held = abundance[at] != 0;
      if (!held) absent.push_back(data->species[i]);
    }
    add_warning(*data,
                tables::absent_species_warning(absent, S, "the trait table", "the community"), "");
    // Only abundances declared relative are expected to sum to one at a site.
    if (given.relative) {
      add_warning(*data,
                  tables::sums_off_one_warning(data->abundance, data->species.size(), data->sites,
                                               "the study data"),
                  "");
    }
    return Study(std::move(data));
  });
}

Study Study::read(const std::string& traits_file, const std::string& abundance_file,
                  bool community_layout, bool relative, PriorKind prior,
                  const std::string& prior_file, std::int32_t trait_count) {
  return api::or_error([&] {
    api::StudyFiles files;
    files.traits = traits_file;
    // No separator means a file of numbers only; the checks below and read_study choose the reader
    // by this.
    files.trait_table = tables::separator_by_name(traits_file);
    files.trait_count = trait_count;
    files.abundance = abundance_file;
    files.site_table = tables::separator_by_name(abundance_file);
    files.community = community_layout;
    // Only this pairing is refused: a trait table with names may go with a numbers-only abundance
    // file, whose lines are matched by the number of species.
    if (files.site_table && !files.trait_table) {
      refuse("the abundance table " + textio::printable(abundance_file) +
             " names its species, and the trait file " + textio::printable(traits_file) +
             " has no names: give the traits as a table with names (.csv or .tsv)");
    }
    if (!files.site_table && (relative || prior != PriorKind::uniform || community_layout)) {
      refuse("the numbers-only abundance file " + textio::printable(abundance_file) +
             " holds relative abundances and priors itself: community layout, relative and "
             "priors apply to tables with names (.csv or .tsv)");
    }
    // The kind and the path must come together: PriorKind::given with an empty path is refused,
    // and so is a path with the uniform or mean kind.
    if ((prior == PriorKind::given) != !prior_file.empty()) {
      refuse(prior == PriorKind::given ? std::string("PriorKind::given needs the table of priors")
                                       : "the table of priors " + textio::printable(prior_file) +
                                             " needs PriorKind::given");
    }
    files.choice.relative = relative;
    if (prior == PriorKind::mean) files.choice.prior.kind = tables::PriorChoice::Kind::mean;
    if (prior == PriorKind::given) {
      files.choice.prior.kind = tables::PriorChoice::Kind::file;
      files.choice.prior.path = prior_file;
    }
    // Needed for the call but not used after it: the Study keeps the same warnings. The empty
    // choice of traits asks for every trait.
    std::vector<Warning> found;
    return api::read_study(files, {}, found);
  });
}

std::int32_t Study::species_count() const { return data_->traits.S; }
std::int32_t Study::trait_count() const { return data_->traits.T; }
std::int32_t Study::site_count() const { return static_cast<std::int32_t>(data_->sites.size()); }
const std::vector<std::string>& Study::species() const { return data_->species; }
const std::vector<std::string>& Study::traits() const { return data_->trait_names; }
const std::vector<std::string>& Study::sites() const { return data_->sites; }
const std::vector<Warning>& Study::warnings() const { return data_->warnings; }
const std::vector<float>& Study::trait_values() const { return data_->traits.values; }
const std::vector<float>& Study::abundance() const { return data_->abundance.abundance; }
const std::vector<double>& Study::prior() const { return data_->abundance.prior; }

}  // namespace maxtrait

namespace api {

using maxtrait::Study;
using maxtrait::Warning;

// Whatever `model_traits` throws also passes through, which lets a batch run refuse its trait
// lists from inside the choice, before the trait values are read.
maxtrait::Study read_study(const StudyFiles& files, const tables::TraitChoice& model_traits,
                           std::vector<Warning>& found) {
  auto data = std::make_shared<Study::Data>();
  // Each warning is kept twice: the copy in `data` goes with the Study, and the one in `found` is
  // still there for the caller when a later step throws and `data` is lost.
  const auto warn = [&](const std::optional<std::string>& text, const std::string& where) {
    if (!text) return;
    data->warnings.push_back({*text, where});
    found.push_back({*text, where});
  };
  if (files.trait_table) {
    // Without a choice every trait, however many: a model takes 30 of them at most.
    const tables::TraitChoice every = [](const std::vector<std::string>& names) {
      std::vector<std::int32_t> all(names.size());
      // Trait numbers start at 1: a header of three traits gives 1, 2, 3.
      for (std::size_t j = 0; j < all.size(); ++j) all[j] = static_cast<std::int32_t>(j + 1);
      return all;
    };
    tables::TraitTable traits = tables::read_trait_table(files.traits, *files.trait_table,
                                                         model_traits ? model_traits : every);
    // With every trait read, matrix column j is trait j + 1 and needs no list of columns; with a
    // choice the list stays.
    if (!model_traits) traits.matrix.columns.clear();
    data->trait_names = std::move(traits.trait_names);
    data->species = std::move(traits.species);
    data->traits = std::move(traits.matrix);
  } else {
    // A count of 0 or less means that none was given, and the first line with values decides: "0.2
    // 5 7" makes T 3.
    const std::int32_t T =
        files.trait_count > 0 ? files.trait_count : maxtrait::values_on_first_line(files.traits);
    std::unique_ptr<textio::InputFile> file = textio::InputFile::open(files.traits);
    input::read_trait_matrix(*file, files.traits, T, data->traits, cap::kBatchLimits);
    // The names made below are only numbers, so references by name must not resolve against them.
    data->named_traits = false;
    data->trait_names = maxtrait::numbered(T);
    // S is known only once the matrix has been read.
    data->species = maxtrait::numbered(data->traits.S);
  }
  if (files.site_table) {
    // The site table readers take a trait table, of which only the species names are filled in
    // here.
    tables::TraitTable names;
    names.species = data->species;
    tables::SiteTable sites =
        files.community
            ? tables::read_community_table(files.abundance, *files.site_table, names, files.choice)
            : tables::read_long_table(files.abundance, *files.site_table, names, files.choice);
    warn(tables::absent_species_warning(sites.absent_species, data->species.size(), files.traits,
                                        files.abundance),
         files.abundance);
    data->sites = std::move(sites.sites);
    data->abundance = std::move(sites.table);
  } else {
    std::unique_ptr<textio::InputFile> file = textio::InputFile::open(files.abundance);
    input::QuadratRegistry registry;
    const input::AbundanceRead read =
        input::read_abundance(*file, files.abundance, data->traits.S, files.quadrats,
                              data->abundance, registry, cap::kBatchLimits);
    // The notice is stored before the stop, so that the caller still finds it in `found`.
    if (read.quadrat_limit) {
      warn(std::string(input::kQuadratLimitNotice), files.abundance);
      runtime::stop_run(runtime::kExitFailed);
    }
    input::check_abundance_lines(read, data->traits.S, files.abundance);
    for (const float number : registry.numbers())
      data->sites.push_back(textio::shortest_text(number));
  }
  // A numbers-only file holds relative abundances by its format, so its sums are checked whatever
  // the option says; a table with names is checked only when it is declared relative.
  if (!files.site_table || files.choice.relative) {
    warn(tables::sums_off_one_warning(data->abundance, data->species.size(),
                                      files.site_table ? data->sites : std::vector<std::string>{},
                                      textio::printable(files.abundance)),
         files.abundance);
  }
  return Study(std::move(data));
}

}  // namespace api
