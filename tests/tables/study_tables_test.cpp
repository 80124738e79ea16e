/*
 * Tests the readers of trait, long abundance, community, prior and strata tables on small files
 * written to a temporary folder. The abundance readers take a trait table already read, because
 * its species order sets the state numbers and the place of every value within a site. Results are
 * compared with the numbers-only readers, with sums redone here or with literal values, often bit
 * for bit, since a different order of additions or a second rounding would otherwise pass unseen.
 * The fault tests run a reader until it stops the run, then compare the whole error line and the
 * exit status.
 */
#include "tables/study_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/capacity.h"
#include "input/abundance.h"
#include "input/trait_matrix.h"
#include "support/run_stop_capture.h"
#include "support/temp_folder.h"
#include "textio/line_sources.h"

namespace {

// Comparing bit patterns is stricter than comparing floats: -0 and 0 are equal as floats but
// differ here, and a result that is off by one in its last bit fails.
std::vector<std::uint32_t> bits(const std::vector<float>& values) {
  std::vector<std::uint32_t> out;
  for (const float value : values) out.push_back(std::bit_cast<std::uint32_t>(value));
  return out;
}

// The same for doubles, used for priors, which the tables keep in double precision while
// abundances are floats.
std::vector<std::uint64_t> bits(const std::vector<double>& values) {
  std::vector<std::uint64_t> out;
  for (const double value : values) out.push_back(std::bit_cast<std::uint64_t>(value));
  return out;
}

// Binary mode hands the bytes on unchanged, line ends included. A file that cannot be opened gives
// an empty string rather than an error at this point.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// GoogleTest builds a new fixture object for each test, so the tests do not share a folder and can
// reuse file names such as traits.csv.
class StudyTables : public ::testing::Test {
 protected:
  /// Writes `text` to `name` in the folder; its path.
  std::string write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = folder / name;
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before a reader opens it. Binary mode keeps "\r\n" as given. Writing a
    // name again replaces the former contents, which the loops over fault cases rely on.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // Uses the fixed name traits.csv, so a test must not write its own table under that name while
  // it still needs the file.
  tables::TraitTable traits(const std::string& text) {
    return tables::read_trait_table(write("traits.csv", text), tables::Separator::comma);
  }

  TempFolder folder{"study-tables"};
};

// The values of a trait table are those of the numbers-only file holding the
// same numbers, bit for bit; quoted names keep their separators.
TEST_F(StudyTables, TraitTableReadsNamesAndValuesAsTheNumbersOnlyFile) {
  // Six rows of three values, row by row. Several sit where conversion to float is delicate:
  // 16777217 is 2^24 + 1, which a float cannot hold, 1e-45 rounds to the smallest subnormal,
  // 3.4028234e38 is close to the largest float, and -0 must keep its sign.
  const std::vector<std::string> numbers = {"0.1",
                                            "1e-3",
                                            "-2.5",
                                            "7",
                                            "3.4028234e38",
                                            "1e-45",
                                            "0.49",
                                            "4.73",
                                            "5.23",
                                            "123456789",
                                            "-0",
                                            "2.5E+1",
                                            "0.3333333333333333333",
                                            "16777217",
                                            "1.17549435e-38",
                                            "65504.0078125",
                                            "9.99",
                                            "0"};
  const std::vector<std::string> names = {"Carex flacca",    "Festuca, rubra",   "Poa \"annua\"",
                                          "Bellis perennis", "Trifolium repens", "Plantago"};
  std::string table = "species,height,SLA,seed mass\n";
  std::string plain;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string name = names[i];
    // Only names holding a comma or a quote are quoted, so the table mixes quoted and bare cells.
    // Inner quotes are doubled: Poa "annua" is written as "Poa ""annua""".
    if (name.find_first_of(",\"") != std::string::npos) {
      std::string escaped;
      for (const char c : name) escaped += c == '"' ? std::string("\"\"") : std::string(1, c);
      name = '"' + escaped + '"';
    }
    table += name;
    for (std::size_t j = 0; j < 3; ++j) {
      // Both texts get the same digits, so a difference in the result can only come from the
      // reading. Row i starts at i * 3: for i = 1 and j = 2 this is numbers[5], 1e-45.
      table += ',' + numbers[i * 3 + j];
      plain += numbers[i * 3 + j] + ' ';
    }
    // The table ends its lines with CR LF and the plain file with LF alone, so a CR left on the
    // last cell of a row would show up as a fault.
    table += "\r\n";
    plain += '\n';
  }
  const tables::TraitTable read = traits(table);

  textio::MemorySource file(plain, textio::SourceKind::file);
  input::TraitMatrix expected;
  input::read_trait_matrix(file, "traits.txt", 3, expected, cap::kBatchLimits);

  EXPECT_EQ(read.species, names);
  EXPECT_EQ(read.trait_names, (std::vector<std::string>{"height", "SLA", "seed mass"}));
  EXPECT_EQ(read.matrix.S, 6);
  EXPECT_EQ(read.matrix.T, 3);
  // Compared as bits because == on floats would accept 0 where the file says -0.
  EXPECT_EQ(bits(read.matrix.values), bits(expected.values));
}

// The numbers of the example permutation case, given as a long table with
// names (columns in another order, with letter case and a column of notes),
// make the table that its numbers-only abundance file makes; shuffled rows
// make the same sites, in the order of their first rows.
TEST_F(StudyTables, LongTableOfRelativeValuesAndPriorsIsTheNumbersOnlyTable) {
  // MAXTRAIT_TEST_DATA must be set to the test data folder before this test runs.
  const std::filesystem::path data =
      std::filesystem::path(std::getenv("MAXTRAIT_TEST_DATA")) / "e2e/permutation-25/abund.txt";
  const std::string plain = read_file(data);
  input::AbundanceTable expected;
  input::QuadratRegistry registry;
  textio::MemorySource file(plain, textio::SourceKind::file);
  input::read_abundance(file, "abund.txt", 12, input::kEveryLine, expected, registry,
                        cap::kBatchLimits);
  // An assertion rather than an expectation, as the rest of the test counts on 4 sites of 12
  // species.
  ASSERT_EQ(expected.abundance.size(), 48U);

  std::string trait_text = "name,t\n";
  // Species sp1 to sp12 stand in the order of the state numbers in the plain file, so the name
  // "sp" + state leads back to the same state and the two tables can be compared directly.
  for (int i = 1; i <= 12; ++i)
    trait_text += "sp" + std::to_string(i) + ',' + std::to_string(i) + '\n';
  const tables::TraitTable species = traits(trait_text);

  std::vector<std::string> rows;
  std::istringstream lines(plain);
  std::string quadrat, state, abundance, prior;
  while (lines >> quadrat >> state >> abundance >> prior) {
    // The site goes last so that it can be cut off the end of the row again further down. The
    // cells follow the order of the header: note, prior, species, abundance, site.
    rows.push_back("n/a," + prior + ",sp" + state + ',' + abundance + ",plot " + quadrat + '\n');
  }
  ASSERT_EQ(rows.size(), 48U);
  const std::string header = "note,PRIOR,Species,abundance,SITE\n";
  std::string text = header;
  for (const std::string& row : rows) text += row;
  tables::AbundanceChoice relative;
  // The abundances are already shares. Dividing them by their sum once more could change last bits
  // and break the bitwise comparison.
  relative.relative = true;
  const tables::SiteTable read = tables::read_long_table(
      write("abund.csv", text), tables::Separator::comma, species, relative);

  EXPECT_EQ(read.sites, (std::vector<std::string>{"plot 1", "plot 2", "plot 3", "plot 4"}));
  EXPECT_TRUE(read.absent_species.empty());
  EXPECT_EQ(bits(read.table.quadrat), bits(expected.quadrat));
  EXPECT_EQ(bits(read.table.state), bits(expected.state));
  EXPECT_EQ(bits(read.table.abundance), bits(expected.abundance));
  EXPECT_EQ(bits(read.table.prior), bits(expected.prior));

  // The fixed seed makes the run repeatable, but std::shuffle may order the rows differently in
  // another standard library. The expected site order is therefore taken from the shuffled rows
  // and not written down.
  std::mt19937 random(25);
  std::shuffle(rows.begin(), rows.end(), random);
  text = header;
  std::vector<std::string> first_seen;
  for (const std::string& row : rows) {
    text += row;
    // Takes the last cell without its line end. For a row ending in ",plot 3\n" the size is 8 more
    // than the position of the comma, and taking 2 off for the comma and the newline leaves the 6
    // characters of "plot 3".
    const std::string site = row.substr(row.rfind(',') + 1, row.size() - row.rfind(',') - 2);
    if (std::find(first_seen.begin(), first_seen.end(), site) == first_seen.end()) {
      first_seen.push_back(site);
    }
  }
  const tables::SiteTable shuffled = tables::read_long_table(
      write("shuffled.csv", text), tables::Separator::comma, species, relative);
  // Must hold before the loop below, which looks up each shuffled site among the sites of the
  // first reading and uses the position found as an index.
  ASSERT_EQ(shuffled.sites, first_seen);
  ASSERT_NE(shuffled.sites, read.sites);  // the seed does reorder the sites
  for (std::size_t q = 0; q < 4; ++q) {
    // p is where site q of the shuffled table stood in the first reading. If the shuffled table
    // begins with "plot 3", then q = 0 and p = 2, and entries 0 to 11 are compared with entries 24
    // to 35.
    const std::size_t p = static_cast<std::size_t>(
        std::find(read.sites.begin(), read.sites.end(), shuffled.sites[q]) - read.sites.begin());
    for (std::size_t i = 0; i < 12; ++i) {
      const std::size_t k = q * 12 + i;
      const std::size_t l = p * 12 + i;
      // Sites are renumbered from 1 in their new order, so this is checked against q + 1 and not
      // against the first reading, whose number for the same site may differ.
      EXPECT_EQ(shuffled.table.quadrat[k], static_cast<float>(q + 1));
      EXPECT_EQ(shuffled.table.state[k], read.table.state[l]);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(shuffled.table.abundance[k]),
                std::bit_cast<std::uint32_t>(read.table.abundance[l]));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(shuffled.table.prior[k]),
                std::bit_cast<std::uint64_t>(read.table.prior[l]));
    }
  }
}

// Raw values are divided by the site's sum, taken in double precision in
// the order of the trait table, then rounded to single precision. The cover
// values of site "cover" sum to a different double in the order of the
// columns (d, c, b, a), and d's share then rounds to another float. A
// species without a column is absent: 0 in every site, and counted.
TEST_F(StudyTables, CommunityTableOfRawValuesIsMadeRelativeWithinEachSite) {
  const tables::TraitTable species = traits("sp,t\na,1\nb,2\nc,3\nd,4\ne,5\n");
  // The first header cell is empty, as it stands above the site names. The columns run against the
  // order of the trait table and leave out e, so values have to be placed by name.
  const std::string path = write("community.tsv",
                                 "\td\tc\tb\ta\n"
                                 "counts\t12\t0\t5\t3\n"
                                 "cover\t1.5000003352761724\t0.7\t0.2\t0.1\n");
  // The empty choice leaves the values raw, so they are divided by their site's sum, and it picks
  // no prior.
  const tables::SiteTable read =
      tables::read_community_table(path, tables::Separator::tab, species, {});

  // The same numbers put by hand into the order a, b, c, d, e, with 0 for the absent e.
  const std::vector<std::vector<double>> raw = {{3, 5, 0, 12, 0},
                                                {0.1, 0.2, 0.7, 1.5000003352761724, 0}};
  std::vector<float> expected;
  for (const std::vector<double>& site : raw) {
    double sum = 0.0;
    for (const double value : site) sum += value;
    // The division is done in double and rounded once. Site "counts" sums to 20, which gives 0.15,
    // 0.25, 0, 0.6 and 0.
    for (const double value : site) expected.push_back(static_cast<float>(value / sum));
  }
  const double column_order_sum = ((1.5000003352761724 + 0.7) + 0.2) + 0.1;
  // Guards the premise of the test: if both orders of addition gave the same float, the comparison
  // below could not tell them apart. Entry 8 is species d of the second site, 1 * 5 + 3.
  ASSERT_NE(static_cast<float>(1.5000003352761724 / column_order_sum), expected[8]);

  EXPECT_EQ(read.sites, (std::vector<std::string>{"counts", "cover"}));
  EXPECT_EQ(read.absent_species, std::vector<std::string>{"e"});
  EXPECT_EQ(bits(read.table.abundance), bits(expected));
  EXPECT_EQ(read.table.quadrat, (std::vector<float>{1, 1, 1, 1, 1, 2, 2, 2, 2, 2}));
  EXPECT_EQ(read.table.state, (std::vector<float>{1, 2, 3, 4, 5, 1, 2, 3, 4, 5}));
  // The absent species e counts too, so the prior is 1/5 and not 1/4, for 2 sites of 5 species.
  EXPECT_EQ(read.table.prior, std::vector<double>(10, 1.0 / 5.0));  // none chosen: uniform
}

// Values already relative are taken as read, in single precision, even when
// a site's do not sum to 1; a long table's missing pair is 0 and a species
// named nowhere is absent.
TEST_F(StudyTables, RelativeValuesAreUsedAsReadAndMissingPairsAreZero) {
  const tables::TraitTable species = traits("sp,t\na,1\nb,2\nc,3\n");
  tables::AbundanceChoice relative;
  relative.relative = true;
  relative.prior.kind = tables::PriorChoice::Kind::uniform;
  // Site x adds up to 0.4 and site y to 0.7, so a division by the sum would show. Row x,a comes
  // after y,a, yet x stays the first site because its first row comes first.
  const tables::SiteTable read = tables::read_long_table(
      write("long.csv", "site,species,abundance\nx,b,0.3\ny,a,0.7\nx,a,0.1\n"),
      tables::Separator::comma, species, relative);
  EXPECT_EQ(read.sites, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(read.absent_species, std::vector<std::string>{"c"});
  // Three entries for x, then three for y, each in the order a, b, c. The pairs x,c and y,b and
  // y,c have no row and become 0.
  EXPECT_EQ(read.table.abundance, (std::vector<float>{0.1f, 0.3f, 0, 0.7f, 0, 0}));
  EXPECT_EQ(read.table.prior, std::vector<double>(6, 1.0 / 3.0));
}

// Mean priors: each species' relative abundances over the sites, as
// doubles in site order, divided by the number of sites.
TEST_F(StudyTables, MeanPriorsAreEachSpeciesMeanRelativeAbundance) {
  const tables::TraitTable species = traits("sp,t\na,1\nb,2\nc,3\n");
  tables::AbundanceChoice choice;
  choice.prior.kind = tables::PriorChoice::Kind::mean;
  const tables::SiteTable read = tables::read_community_table(
      write("community.csv", ",a,b,c\ns1,1,2,0\ns2,3,0,4\ns3,0.5,0.25,7\ns4,0,0,1\n"),
      tables::Separator::comma, species, choice);
  std::vector<double> mean(3, 0.0);
  for (std::size_t q = 0; q < 4; ++q) {
    for (std::size_t i = 0; i < 3; ++i)
      mean[i] += static_cast<double>(read.table.abundance[q * 3 + i]);
  }
  for (double& value : mean) value /= 4.0;
  std::vector<double> expected;
  // A species has the same mean prior in every site, so the block of 3 means is repeated for the 4
  // sites.
  for (int q = 0; q < 4; ++q) expected.insert(expected.end(), mean.begin(), mean.end());
  EXPECT_EQ(bits(read.table.prior), bits(expected));
  // The means above were built from the reader's own abundances, so one abundance is checked
  // independently: a in s1 is 1 of 1 + 2 + 0.
  EXPECT_EQ(read.table.abundance[0], static_cast<float>(1.0 / 3.0));
}

// A prior file: a header naming species and prior in any order and case,
// other columns ignored, tabs for a .tsv name; each species its prior in
// every site.
TEST_F(StudyTables, PriorFileGivesEachSpeciesItsPriorInEverySite) {
  const tables::TraitTable species = traits("sp,t\na,1\nb,2\nc,3\n");
  tables::AbundanceChoice choice;
  choice.prior.kind = tables::PriorChoice::Kind::file;
  // The upper-case ending still selects tabs, although the long table beside it is read with
  // commas. The rows run c, a, b, so the priors must be matched by name, and the empty note cell
  // must not shift the columns.
  choice.prior.path = write("priors.TSV", "PRIOR\tnote\tSpecies\n0.5\tx\tc\n0.2\t\ta\n0.3\ty\tb\n");
  const tables::SiteTable read = tables::read_long_table(
      write("long.csv", "site,species,abundance\nx,a,1\nx,b,1\nx,c,2\ny,c,1\n"),
      tables::Separator::comma, species, choice);
  EXPECT_EQ(read.table.prior, (std::vector<double>{0.2, 0.3, 0.5, 0.2, 0.3, 0.5}));
  // Site x sums to 4, giving 1/4, 1/4 and 2/4. Site y has a row for c alone, which therefore gets
  // the whole share.
  EXPECT_EQ(read.table.abundance, (std::vector<float>{0.25f, 0.25f, 0.5f, 0, 0, 1}));
}

// Selects which reader a fault case calls.
enum class Reader { traits, long_table, community };

// One faulty input and the exact line it must produce. An empty prior_file means that no prior
// file is written and the path of the choice is left alone.
struct ErrorCase {
  const char* name;
  Reader reader;
  std::string text;  ///< of the table read; the trait table is a, b, c otherwise
  tables::PriorChoice::Kind prior = tables::PriorChoice::Kind::unspecified;
  std::string prior_file;  ///< priors.csv, for Kind::file
  std::string line;        ///< the error line, {dir} standing for the folder
};

// Each case is written to table.csv and read until the run stops. The whole error line is
// compared, so the message code, the place in the file and the wording are all fixed by this test.
TEST_F(StudyTables, EveryFaultEndsTheRunWithItsLine) {
  using Kind = tables::PriorChoice::Kind;
  const std::string long_header = "site,species,abundance,prior\n";
  // The header has no rows below it, so the case also shows that the limit on traits is reported
  // before the shortage of species.
  std::string header_of_31_traits = "sp";
  for (int j = 1; j <= 31; ++j) header_of_31_traits += ",t" + std::to_string(j);
  header_of_31_traits += '\n';
  const std::vector<ErrorCase> cases = {
      {"too few cells", Reader::traits, "sp,h,m\na,1,2\nb,3\n", Kind::unspecified, "",
       "*ERR* MT-14 trait table {dir}/table.csv line 3: has 2 cells where the header has 3"},
      {"too many cells", Reader::long_table, "site,species,abundance\nx,a,1\nx,b,1,2\n",
       Kind::unspecified, "",
       "*ERR* MT-14 abundance table {dir}/table.csv line 3: has 4 cells where the header has 3"},
      {"missing columns", Reader::long_table, "Site,count,kind\nx,1,a\n", Kind::unspecified, "",
       "*ERR* MT-14 abundance table {dir}/table.csv line 1: has no columns species, abundance"},
      {"not a number", Reader::traits, "sp,h\na,1\nb,NA\n", Kind::unspecified, "",
       "*ERR* MT-14 trait table {dir}/table.csv line 3 column 2: \"NA\" is not a number (trait "
       "\"h\" of species \"b\")"},
      {"31 traits", Reader::traits, header_of_31_traits, Kind::unspecified, "",
       "*ERR* MT-14 trait table {dir}/table.csv line 1: has a header of 31 traits; at most 30 are "
       "allowed"},
      {"trait twice", Reader::traits, "sp,h,m,h\na,1,2,3\nb,1,2,3\n", Kind::unspecified, "",
       "*ERR* MT-15 trait table {dir}/table.csv line 1 column 4: \"h\" names a trait again (also "
       "column 2)"},
      {"fewer than 2 species", Reader::traits, "sp,h\na,1\n", Kind::unspecified, "",
       "*ERR* MT-03 trait table {dir}/table.csv has fewer than 2 states"},
      {"species twice in the trait table", Reader::traits, "sp,h\na,1\nb,2\n a ,3\n",
       Kind::unspecified, "",
       "*ERR* MT-15 trait table {dir}/table.csv line 4 column 1: \" a \" names a species again "
       "(also line 2)"},
      {"site twice in the community table", Reader::community, ",a,b\nx,1,2\ny,1,1\nx,0,1\n",
       Kind::unspecified, "",
       "*ERR* MT-15 community table {dir}/table.csv line 4 column 1: \"x\" names a site again "
       "(also line 2)"},
      {"pair twice", Reader::long_table, "site,species,abundance\nx,a,1\ny,a,1\nx,b,1\nx,a,2\n",
       Kind::unspecified, "",
       "*ERR* MT-15 abundance table {dir}/table.csv line 5: gives site \"x\" and species \"a\" "
       "again (also line 2)"},
      {"species not in the trait table", Reader::long_table,
       "site,species,abundance\nx,a,1\nx,p,1\ny,q,1\ny,p,1\nx,r,1\nx,s,1\nx,t,1\nx,u,1\nx,b,0\n",
       Kind::unspecified, "",
       "*ERR* MT-15 abundance table {dir}/table.csv line 3 column 2: \"p\" is not a species of the "
       "trait table; nor are \"q\", \"r\", \"s\", \"t\" and 1 more"},
      {"two species not in the trait table", Reader::community, ",a,p,b,q\nx,1,1,1,1\n",
       Kind::unspecified, "",
       "*ERR* MT-15 community table {dir}/table.csv line 1 column 3: \"p\" is not a species of "
       "the trait table; nor is \"q\""},
      {"pair missing with a prior column", Reader::long_table,
       long_header + "x,a,1,0.3\nx,b,1,0.3\nx,c,1,0.4\ny,a,1,0.5\ny,c,1,0.5\n", Kind::unspecified,
       "",
       "*ERR* MT-15 abundance table {dir}/table.csv line 5: site \"y\", first given here, has no "
       "row for species \"b\"; with a prior column every site needs a row for every species"},
      {"prior column and a prior choice", Reader::long_table, long_header + "x,a,1,0.5\n",
       Kind::mean, "",
       "*ERR* MT-14 abundance table {dir}/table.csv line 1 column 4: \"prior\" is a prior column, "
       "and the priors are chosen mean too: the two exclude each other"},
      {"negative abundance", Reader::community, ",a,b,c\nx,1,2,3\ny,1,-0.5,3\n", Kind::unspecified,
       "",
       "*ERR* MT-16 community table {dir}/table.csv line 3 column 3: \"-0.5\" is a negative "
       "abundance"},
      {"negative prior", Reader::long_table, long_header + "x,a,1,0.5\nx,b,1,-1e-9\n",
       Kind::unspecified, "",
       "*ERR* MT-16 abundance table {dir}/table.csv line 3 column 4: \"-1e-9\" is a negative "
       "prior"},
      {"site summing to 0", Reader::long_table,
       "site,species,abundance\nx,a,1\ny,a,0\nx,b,2\ny,c,0\n", Kind::unspecified, "",
       "*ERR* MT-16 abundance table {dir}/table.csv line 3: site \"y\" has abundances that sum "
       "to 0"},
      {"mean prior 0", Reader::community, ",a,b,c\nx,1,0,3\ny,1,0,3\n", Kind::mean, "",
       "*ERR* MT-16 community table {dir}/table.csv: species \"b\" has abundance 0 in every site, "
       "so its mean prior is 0"},
      {"prior file missing a species", Reader::community, ",a,b,c\nx,1,1,1\n", Kind::file,
       "species,prior\nc,0.5\na,0.5\n",
       "*ERR* MT-15 prior table {dir}/priors.csv has no prior for species \"b\" of the trait "
       "table"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("table.csv", c.text);
    tables::TraitTable species;
    // A trait table under test is the faulty input itself, so no other is needed. Otherwise the
    // valid one goes to traits.csv and does not overwrite table.csv.
    if (c.reader != Reader::traits) species = traits("sp,h\na,1\nb,2\nc,3\n");
    tables::AbundanceChoice choice;
    choice.prior.kind = c.prior;
    if (!c.prior_file.empty()) choice.prior.path = write("priors.csv", c.prior_file);
    const runtime::RunStop stop = stop_of([&] {
      switch (c.reader) {
        case Reader::traits:
          tables::read_trait_table(path, tables::Separator::comma);
          break;
        case Reader::long_table:
          tables::read_long_table(path, tables::Separator::comma, species, choice);
          break;
        case Reader::community:
          tables::read_community_table(path, tables::Separator::comma, species, choice);
          break;
      }
    });
    std::string expected = c.line;
    // The folder is known only at run time. Every expected line must contain {dir}, which is 5
    // characters long: without it find returns npos and replace throws.
    expected.replace(expected.find("{dir}"), 5, folder.path().string());
    EXPECT_EQ(stop.error_line(), expected);
    EXPECT_EQ(stop.status(), 1);
  }
}

}  // namespace

namespace {

// With a choice of traits, only the chosen columns are read as numbers, in
// the order chosen, and any number of other columns may stand beside them:
// here 40, one holding NA and one an empty cell. A chosen column's bad cell
// names its species and trait.
TEST_F(StudyTables, OnlyTheChosenTraitsAreReadAsNumbers) {
  std::string text = "species";
  for (int j = 1; j <= 40; ++j) text += ",t" + std::to_string(j);
  text += '\n';
  for (int i = 1; i <= 3; ++i) {
    text += "sp" + std::to_string(i);
    for (int j = 1; j <= 40; ++j) {
      text += ',';
      // The cell of t7 for sp2 holds NA, and the cell of t9 for sp3 stays empty after its comma.
      // All others hold 100 * i + j, so a value tells its origin: 235 is t35 of sp2.
      if (j == 7 && i == 2) {
        text += "NA";
      } else if (j != 9 || i != 3) {
        text += std::to_string(100 * i + j);
      }
    }
    text += '\n';
  }
  const std::string path = write("wide.csv", text);
  std::vector<std::string> header;
  const tables::TraitTable read =
      tables::read_trait_table(path, tables::Separator::comma, [&](const auto& names) {
        header = names;
        return std::vector<std::int32_t>{35, 2};
      });
  // Must hold before header[34] is read.
  ASSERT_EQ(header.size(), 40U);
  EXPECT_EQ(header[34], "t35");
  // trait_names keeps all 40 names, while the matrix holds just the 2 chosen columns.
  EXPECT_EQ(read.trait_names, header);
  EXPECT_EQ(read.matrix.T, 2);
  EXPECT_EQ(read.matrix.columns, (std::vector<std::int32_t>{35, 2}));
  // index_of turns a trait number of the file into its position among the chosen columns, counted
  // from 0, and gives -1 for a trait that was not chosen.
  EXPECT_EQ(read.matrix.index_of(2), 1);
  EXPECT_EQ(read.matrix.index_of(35), 0);
  EXPECT_EQ(read.matrix.index_of(7), -1);
  // Values are stored trait by trait: t35 for the three species, then t2.
  EXPECT_EQ(read.matrix.values, (std::vector<float>{135, 235, 335, 102, 202, 302}));

  const runtime::RunStop stop = stop_of([&] {
    tables::read_trait_table(path, tables::Separator::comma, [](const auto&) {
      return std::vector<std::int32_t>{1, 7};
    });
  });
  EXPECT_EQ(stop.error_line(), "*ERR* MT-14 trait table " + path +
                                   " line 3 column 8: \"NA\" is not a number (trait \"t7\" of "
                                   "species \"sp2\")");
}

// A strata table names each species' group, by name or by state number; the
// groups are numbered in the order they are first named, whatever the order
// of the rows and of the columns.
TEST_F(StudyTables, StrataTableGivesEachSpeciesItsGroup) {
  const std::vector<std::string> species{"a", "b", "c", "d"};
  // forb is named first and becomes group 0, grass becomes group 1. The result follows the species
  // list and not the rows: a 1, b 0, c 0, d 1. The quoted "grass" is the same group as the bare
  // one.
  const std::string named = write("strata.csv",
                                  "Group,note,Species\nforb,x,c\ngrass,,a\n"
                                  "forb,,b\n\"grass\",y,d\n");
  EXPECT_EQ(tables::read_strata_table(named, tables::Separator::comma, species, 4),
            (std::vector<std::int32_t>{1, 0, 0, 1}));
  // With an empty species list the first column is read as state numbers from 1 to 3. State 2
  // names A first, so A is group 0 and B group 1, which gives 1, 0, 0 for states 1, 2 and 3.
  const std::string numbered = write("strata.tsv", "species\tgroup\n2\tA\n1\tB\n3\tA\n");
  EXPECT_EQ(tables::read_strata_table(numbered, tables::Separator::tab, {}, 3),
            (std::vector<std::int32_t>{1, 0, 0}));
}

// Works like the fault test above, for strata tables. A fault that belongs to no row, such as a
// species without a group, is reported without a line number.
TEST_F(StudyTables, EveryStrataFaultEndsTheRunWithItsLine) {
  struct Case {
    const char* name;
    // True when the table gives state numbers; the reader is then called without species names.
    bool numbered;
    std::string text;
    std::string line;
  };
  // The last case is a well-formed table that is still refused: with a, b and c each alone in a
  // group, no permutation within groups can change anything.
  const Case cases[] = {
      {"no group column", false, "species,clade\na,x\n",
       "*ERR* MT-14 strata table {dir}/strata.csv line 1: has no column group"},
      {"a species not in the trait table", false, "species,group\na,x\nz,y\nb,x\nc,y\n",
       "*ERR* MT-15 strata table {dir}/strata.csv line 3 column 1: \"z\" is not a species of the "
       "trait table"},
      {"a species twice", false, "species,group\na,x\nb,y\na,y\n",
       "*ERR* MT-15 strata table {dir}/strata.csv line 4 column 1: \"a\" is given a group again "
       "(also line 2)"},
      {"a species missing", false, "species,group\na,x\nc,x\n",
       "*ERR* MT-15 strata table {dir}/strata.csv has no group for species \"b\" of the trait "
       "table"},
      {"an empty group", false, "species,group\na,x\nb,\nc,x\n",
       "*ERR* MT-14 strata table {dir}/strata.csv line 3 column 2: \"\" is empty; every name cell "
       "needs a name"},
      {"a state beyond S", true, "species,group\n1,x\n4,x\n",
       "*ERR* MT-15 strata table {dir}/strata.csv line 3 column 1: \"4\" is not a state number "
       "from 1 to 3"},
      {"a state missing", true, "species,group\n1,x\n3,x\n",
       "*ERR* MT-15 strata table {dir}/strata.csv has no group for state 2"},
      {"every group of one species", false, "species,group\na,x\nb,y\nc,z\n",
       "*ERR* MT-16 strata table {dir}/strata.csv puts every species in a group of its own, so no "
       "permutation moves any: nothing to test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("strata.csv", c.text);
    const std::vector<std::string> species =
        c.numbered ? std::vector<std::string>{} : std::vector<std::string>{"a", "b", "c"};
    // The count is 3 in both forms, which is why state 4 is out of range in the numbered case.
    const runtime::RunStop stop =
        stop_of([&] { tables::read_strata_table(path, tables::Separator::comma, species, 3); });
    std::string expected = c.line;
    // Every expected line must hold {dir} here too, as replace throws when find gives npos.
    expected.replace(expected.find("{dir}"), 5, folder.path().string());
    EXPECT_EQ(stop.error_line(), expected);
    EXPECT_EQ(stop.status(), 1);
  }
}

}  // namespace
