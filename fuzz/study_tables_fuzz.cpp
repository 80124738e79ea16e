// Trait, long and community tables from arbitrary bytes, read as a batch run
// reads them: the run's trait matrix and abundance table, or one error line.
//
// Byte 0: bit 0 a community table (else a long table), bit 1 relative
// abundances, bits 2-3 the prior (unspecified, uniform, mean), bit 4 tabs.
// The rest, split at the first NUL byte: the trait table, then the table
// of abundances. A table that is read must be whole: S lines per site, the
// relative abundances and priors finite and not negative.
#include <stdlib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "harness.h"
#include "runtime/run_stop.h"
#include "tables/study_tables.h"

namespace {

std::string& folder() {
  static std::string path;
  return path;
}

void remove_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(folder(), ignored);
}

// A folder of this process's own, removed when the process exits.
const std::string& work_folder() {
  static const std::string path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "maxtrait-study-fuzz-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) harness::fault();
    folder() = pattern;
    std::atexit(remove_folder);
    return pattern;
  }();
  return path;
}

std::string write_file(const char* name, std::string_view bytes) {
  const std::string path = work_folder() + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) harness::fault();
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) harness::fault();
  if (std::fclose(file) != 0) harness::fault();
  return path;
}

bool table_error(const runtime::RunStop& stop) {
  const std::string& line = stop.error_line();
  return stop.status() == runtime::kExitFailed && harness::is_error_line(line) &&
         (line.rfind("*ERR* MT-", 0) == 0 || line.rfind("*ERR* IO-09", 0) == 0) &&
         line.find('\n') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  const std::string rest = harness::text_of(data + 1, size - 1);
  const std::size_t split = rest.find('\0');
  const std::string trait_bytes = rest.substr(0, split);
  const std::string site_bytes =
      split == std::string::npos ? std::string() : rest.substr(split + 1);
  const auto separator = (mode & 16) != 0 ? tables::Separator::tab : tables::Separator::comma;
  tables::AbundanceChoice choice;
  choice.relative = (mode & 2) != 0;
  switch ((mode >> 2) & 3) {
    case 1:
      choice.prior.kind = tables::PriorChoice::Kind::uniform;
      break;
    case 2:
      choice.prior.kind = tables::PriorChoice::Kind::mean;
      break;
    default:
      break;
  }
  const std::string trait_path = write_file("traits.csv", trait_bytes);
  const std::string site_path = write_file("sites.csv", site_bytes);
  try {
    const tables::TraitTable traits = tables::read_trait_table(trait_path, separator);
    const std::int32_t S = traits.matrix.S;
    if (S < 2 || traits.species.size() != static_cast<std::size_t>(S) ||
        traits.trait_names.size() != static_cast<std::size_t>(traits.matrix.T)) {
      harness::fault();
    }
    const tables::SiteTable sites =
        (mode & 1) != 0 ? tables::read_community_table(site_path, separator, traits, choice)
                        : tables::read_long_table(site_path, separator, traits, choice);
    const input::AbundanceTable& t = sites.table;
    const std::size_t lines = sites.sites.size() * static_cast<std::size_t>(S);
    if (sites.sites.empty() || t.abundance.size() != lines || t.prior.size() != lines ||
        t.quadrat.size() != lines || t.state.size() != lines) {
      harness::fault();
    }
    for (std::size_t k = 0; k < lines; ++k) {
      if (!std::isfinite(t.abundance[k]) || t.abundance[k] < 0.0F || !std::isfinite(t.prior[k]) ||
          t.prior[k] < 0.0) {
        harness::fault();
      }
    }
  } catch (const runtime::RunStop& stop) {
    if (!table_error(stop)) harness::fault();
  }
  return 0;
}
