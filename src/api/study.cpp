#include <charconv>
#include <memory>
#include <optional>
#include <utility>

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
#include "textio/printable.h"

namespace maxtrait {

Error::Error(std::string line, int status) : line_(std::move(line)), status_(status) {}
const std::string& Error::line() const noexcept { return line_; }
int Error::status() const noexcept { return status_; }
const char* Error::what() const noexcept { return line_.c_str(); }

const char* status_name(FitStatus status) {
  return maxent::status_name(static_cast<maxent::FitStatus>(status));
}

namespace {

static_assert(static_cast<int>(FitStatus::converged) ==
                  static_cast<int>(maxent::FitStatus::converged) &&
              static_cast<int>(FitStatus::boundary) ==
                  static_cast<int>(maxent::FitStatus::boundary) &&
              static_cast<int>(FitStatus::not_converged) ==
                  static_cast<int>(maxent::FitStatus::not_converged) &&
              static_cast<int>(FitStatus::pass_cap) ==
                  static_cast<int>(maxent::FitStatus::pass_cap));

[[noreturn]] void refuse(std::string line) {
  throw runtime::RunStop(std::move(line), runtime::kExitUsage);
}

std::string shortest(float value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

/// The values on the first line of a numbers-only file that holds
/// anything: the trait count of a trait matrix file.
std::int32_t values_on_first_line(const std::string& path) {
  std::unique_ptr<textio::InputFile> file = textio::InputFile::open(path);
  while (std::optional<std::string> line = file->next_line()) {
    std::int32_t count = 0;
    bool in_value = false;
    for (const char c : *line) {
      const bool separator = c == ' ' || c == '\t' || c == ',' || c == '\r';
      if (!separator && !in_value) ++count;
      in_value = !separator;
    }
    if (count > 0) return count;
  }
  return 0;
}

void add_warning(Study::Data& data, const std::optional<std::string>& text,
                 const std::string& where) {
  if (text) data.warnings.push_back({*text, where});
}

std::vector<std::string> numbered(std::int32_t count) {
  std::vector<std::string> names;
  for (std::int32_t k = 1; k <= count; ++k) names.push_back(std::to_string(k));
  return names;
}

}  // namespace

Study::Study(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

Study Study::from_data(StudyData given) {
  return api::or_error([&] {
    tables::StudyArrays arrays{std::move(given.species), std::move(given.traits),
                               std::move(given.trait_values), std::move(given.sites),
                               std::move(given.abundance), given.relative,
                               tables::PriorChoice::Kind::uniform, std::move(given.prior)};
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
    auto data = std::make_shared<Data>();
    const std::optional<tables::Separator> trait_table = tables::separator_by_name(traits_file);
    const std::optional<tables::Separator> site_table = tables::separator_by_name(abundance_file);
    if (site_table && !trait_table) {
      refuse("the abundance table " + textio::printable(abundance_file) +
             " names its species, and the trait file " + textio::printable(traits_file) +
             " has no names: give the traits as a table with names (.csv or .tsv)");
    }
    if (!site_table && (relative || prior != PriorKind::uniform || community_layout)) {
      refuse("the numbers-only abundance file " + textio::printable(abundance_file) +
             " holds relative abundances and priors itself: community layout, relative and "
             "priors apply to tables with names (.csv or .tsv)");
    }
    if ((prior == PriorKind::given) != !prior_file.empty()) {
      refuse(prior == PriorKind::given
                 ? std::string("PriorKind::given needs the table of priors")
                 : "the table of priors " + textio::printable(prior_file) +
                       " needs PriorKind::given");
    }
    if (trait_table) {
      tables::TraitTable traits = tables::read_trait_table(traits_file, *trait_table);
      data->trait_names = std::move(traits.trait_names);
      data->species = std::move(traits.species);
      data->traits = std::move(traits.matrix);
    } else {
      const std::int32_t T = trait_count > 0 ? trait_count : values_on_first_line(traits_file);
      std::unique_ptr<textio::InputFile> file = textio::InputFile::open(traits_file);
      input::read_trait_matrix(*file, traits_file, T, data->traits, cap::kBatchLimits);
      data->named_traits = false;
      data->trait_names = numbered(T);
      data->species = numbered(data->traits.S);
    }
    if (site_table) {
      tables::TraitTable names;
      names.species = data->species;
      tables::AbundanceChoice choice{relative, {}};
      if (prior == PriorKind::mean) choice.prior.kind = tables::PriorChoice::Kind::mean;
      if (prior == PriorKind::given) {
        choice.prior.kind = tables::PriorChoice::Kind::file;
        choice.prior.path = prior_file;
      }
      tables::SiteTable sites =
          community_layout
              ? tables::read_community_table(abundance_file, *site_table, names, choice)
              : tables::read_long_table(abundance_file, *site_table, names, choice);
      add_warning(*data,
                  tables::absent_species_warning(sites.absent_species, data->species.size(),
                                                 traits_file, abundance_file),
                  abundance_file);
      data->sites = std::move(sites.sites);
      data->abundance = std::move(sites.table);
    } else {
      std::unique_ptr<textio::InputFile> file = textio::InputFile::open(abundance_file);
      input::QuadratRegistry registry;
      const input::AbundanceRead read =
          input::read_abundance(*file, abundance_file, data->traits.S, input::kEveryLine,
                                data->abundance, registry, cap::kBatchLimits);
      input::check_abundance_lines(read, data->traits.S, abundance_file);
      for (const float number : registry.numbers()) data->sites.push_back(shortest(number));
    }
    if (!site_table || relative) {
      add_warning(*data,
                  tables::sums_off_one_warning(data->abundance, data->species.size(),
                                               site_table ? data->sites : std::vector<std::string>{},
                                               textio::printable(abundance_file)),
                  abundance_file);
    }
    return Study(std::move(data));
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
