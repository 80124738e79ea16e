// Reads a study with names the way a batch run does with --traits
// traits.csv --community community.csv and neither --relative nor --prior,
// on the calling thread: the trait table, then the community table with its
// raw counts made relative by each site's sum and the uniform prior. Prints
// the wall time of each step and of both, the peak resident memory of the
// process (getrusage), the in-memory size of the tables read, and a
// checksum of their values (so that a change of the readers can be seen to
// leave every bit as it was).
//
// usage: read_tables DIR   (DIR holding traits.csv and community.csv, as
// make_tables writes them)
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/run_stop.h"
#include "tables/study_tables.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class T>
std::size_t bytes(const std::vector<T>& v) {
  return v.size() * sizeof(T);
}

// The strings' objects and the characters they hold.
std::size_t bytes(const std::vector<std::string>& names) {
  std::size_t n = names.size() * sizeof(std::string);
  for (const std::string& name : names) n += name.size();
  return n;
}

double megabytes(std::size_t n) { return static_cast<double>(n) / 1e6; }

// FNV-1a over the bytes of each value, in order.
class Checksum {
 public:
  template <class T>
  void add(const std::vector<T>& values) {
    for (const T& value : values) {
      unsigned char b[sizeof(T)];
      std::memcpy(b, &value, sizeof(T));
      for (const unsigned char c : b) hash_ = (hash_ ^ c) * 0x100000001b3ULL;
    }
  }
  void add(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      for (const char c : name) hash_ = (hash_ ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
      hash_ = (hash_ ^ 0xFFU) * 0x100000001b3ULL;
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_tables DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  try {
    const Clock::time_point start = Clock::now();
    const tables::TraitTable traits =
        tables::read_trait_table(dir + "/traits.csv", tables::Separator::comma);
    const double t_traits = seconds_since(start);

    const Clock::time_point community_start = Clock::now();
    // As a batch run chooses by default: counts made relative, uniform prior.
    const tables::AbundanceChoice choice{false, {}};
    const tables::SiteTable sites = tables::read_community_table(
        dir + "/community.csv", tables::Separator::comma, traits, choice);
    const double t_community = seconds_since(community_start);
    const double t_total = seconds_since(start);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The element data of every table at its final size (size() elements,
    // not the capacity); names as their string objects and characters.
    const input::AbundanceTable& table = sites.table;
    const std::size_t trait_bytes = bytes(traits.matrix.values);
    const std::size_t name_bytes =
        bytes(traits.trait_names) + bytes(traits.species) + bytes(sites.sites);
    const std::size_t abundance_bytes =
        bytes(table.quadrat) + bytes(table.state) + bytes(table.abundance) + bytes(table.prior);
    const std::size_t table_bytes = trait_bytes + name_bytes + abundance_bytes;
    const double peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;

    Checksum checksum;
    checksum.add(traits.matrix.values);
    checksum.add(traits.trait_names);
    checksum.add(traits.species);
    checksum.add(sites.sites);
    checksum.add(table.quadrat);
    checksum.add(table.state);
    checksum.add(table.abundance);
    checksum.add(table.prior);

    std::printf(
        "read %d species with %d traits, %zu sites: %zu abundance lines (%zu species absent), "
        "checksum %016llx\n",
        traits.matrix.S, traits.matrix.T, sites.sites.size(), table.abundance.size(),
        sites.absent_species.size(), static_cast<unsigned long long>(checksum.value()));
    std::printf("time: trait table %.3f s, community table %.3f s; total %.3f s\n", t_traits,
                t_community, t_total);
    std::printf("tables: trait matrix %.2f MB, names %.3f MB, abundance %.2f MB; total %.2f MB\n",
                megabytes(trait_bytes), megabytes(name_bytes), megabytes(abundance_bytes),
                megabytes(table_bytes));
    std::printf("peak resident memory %.2f MB = %.3f x the tables\n", peak_bytes / 1e6,
                peak_bytes / static_cast<double>(table_bytes));
  } catch (const runtime::RunStop& stop) {
    std::fprintf(stderr, "%s\n", stop.error_line().c_str());
    return 1;
  }
  return 0;
}
