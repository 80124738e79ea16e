// Batch runs on tables with names: tables holding the numbers of a
// dialogue case's files give its fit bit for bit, a community table of
// counts gives the fit of its relative abundances, and the outputs carry
// the names.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "batch/program_run.h"
#include "support/folder_files.h"
#include "support/temp_folder.h"

namespace {

using namespace batch_program;

/// The numbers of a numbers-only file's lines, as written.
std::vector<std::vector<std::string>> tokens_of(const fs::path& file) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(slurp(file));
  for (std::string line; std::getline(in, line);) {
    // Commas and blanks both part the numbers, so "1,2" and "1 2" give the same two words. The
    // words stay text and are never parsed and printed again, so the tables get the very digits of
    // the case.
    std::replace(line.begin(), line.end(), ',', ' ');
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string word; words >> word;) row.push_back(word);
    // Blank lines give no row, so an index counts only the lines with numbers; write_long_table
    // relies on this when it cuts the rows into blocks of S.
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// Indices start at 0 and names at 1: index 0 is "trait 1". The tables take their species names
// from species_name, so a species is spelled alike wherever it occurs.
std::string trait_name(std::size_t j) { return "trait " + std::to_string(j + 1); }
std::string species_name(std::size_t i) { return "Species " + std::to_string(i + 1); }

/// A trait table with the numbers of `traits` (one state per line), its
/// traits named "trait 1", ..., its species "Species 1", ...
void write_trait_table(const fs::path& traits, const fs::path& table) {
  const auto rows = tokens_of(traits);
  std::ofstream out(table);
  out << "species";
  // The first row alone decides how many traits are named, so the file must have at least one line
  // of numbers.
  for (std::size_t j = 0; j < rows.front().size(); ++j) out << ',' << trait_name(j);
  out << "\r\n";  // CR LF, as spreadsheets write
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Quoted here but bare in write_long_table: the fit matches only if both forms are read as the
    // same name.
    out << '"' << species_name(i) << '"';
    for (const std::string& value : rows[i]) out << ',' << value;
    out << "\r\n";
  }
}

/// A long table with the numbers of `abundance`, S lines per quadrat: the
/// species of each site in reverse order, the columns in another order.
void write_long_table(const fs::path& abundance, std::size_t S, const fs::path& table) {
  const auto rows = tokens_of(abundance);
  std::ofstream out(table);
  out << "Prior,Species,notes,Abundance,SITE\n";
  // Each block of S rows is one site, and a row's place in its block is its species. S must not be
  // 0, and the number of rows must be a multiple of S, or rows[first + i] runs past the end.
  for (std::size_t first = 0; first < rows.size(); first += S) {
    // The test and the decrement are one step because i is unsigned: with S = 12 it takes 11 down
    // to 0 and stops without wrapping into the body.
    for (std::size_t i = S; i-- > 0;) {
      const auto& row = rows[first + i];
      out << row[3] << ',' << species_name(i) << ",seen," << row[2] << ",site " << row[0] << '\n';
    }
  }
}

json summary_of(const fs::path& out) { return json::parse(slurp(out / "summary.json")); }

// The text after its first line break. Without a line break, find gives npos, npos + 1 wraps to 0,
// and the whole text comes back; if the only break is the last character, the result is empty.
std::string without_first_line(const std::string& text) {
  return text.substr(std::min(text.size(), text.find('\n') + 1));
}

// One dialogue case: its name is also its folder under MAXTRAIT_CASES and, with dashes replaced,
// the name of its test.
struct NamedCase {
  std::string name;
  std::vector<std::string> flags;  ///< the dialogue's answers, traits by name
};

// GoogleTest finds this overload by the argument's type and shows the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

class TablesMatchDialogue : public testing::TestWithParam<NamedCase> {};

TEST_P(TablesMatchDialogue, SameFitBitForBit) {
  const NamedCase& c = GetParam();
  const fs::path source = fs::path(MAXTRAIT_CASES) / c.name;
  const TempFolder work("tables-" + c.name);
  write_trait_table(source / "traits.txt", work / "traits.csv");
  write_long_table(source / "abund.txt", tokens_of(source / "traits.txt").size(),
                   work / "abund.csv");
  std::vector<std::string> arguments = c.flags;
  for (const char* flag : {"--traits", "traits.csv", "--abundance", "abund.csv", "--relative",
                           "--progress", "never", "--out", "out"}) {
    arguments.emplace_back(flag);
  }
  if (arguments.front() == "test") {
    arguments.insert(arguments.end(), {"--permute", "per-quadrat"});
  }
  const Ran ran = run_program(work.path(), arguments);
  ASSERT_EQ(ran.status, 0) << ran.err;
  // The first line names the trait file.
  EXPECT_EQ(without_first_line(slurp(work / "out/results.txt")),
            without_first_line(slurp(source / "expected/results.txt")));
  EXPECT_EQ(values_from_summary(summary_of(work / "out")), slurp(source / "expected/values.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TablesMatchDialogue,
    testing::Values(NamedCase{"permutation-25",
                              {"test", "--test", "trait 3", "--given", "trait 1,2", "--tolerance",
                               "1e-6", "--runs", "25"}},
                    NamedCase{"fit-only-obspred",
                              {"fit", "--test", "2", "--given", "trait 1", "--tolerance", "1e-6"}},
                    NamedCase{
                        "ties-not-counted",
                        {"test", "--test", "trait 1", "--tolerance", "1e-3", "--runs", "20"}}),
    [](const testing::TestParamInfo<NamedCase>& param) {
      // GoogleTest allows only letters, digits and underscores in a parameter's name:
      // "permutation-25" becomes "permutation_25".
      std::string name = param.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

/// The traits of e2e/permutation-25 as a table, and counts for its 12
/// species in 3 sites, each summing to 32 so that every share is exact.
class CommunityCounts : public testing::Test {
 protected:
  CommunityCounts() {
    write_trait_table(fs::path(MAXTRAIT_CASES) / "permutation-25/traits.txt", work / "traits.csv");
    std::ofstream community(work / "community.tsv");
    // Both streams are closed when the constructor ends, so the files are complete before a test
    // body runs the program.
    std::ofstream shares(work / "shares.csv");
    community << "site";
    for (std::size_t i = 0; i < counts.size(); ++i) community << '\t' << species_name(i);
    community << '\n';
    shares << "site,species,abundance\n";
    for (const char* site : {"North", "East, upper", "South"}) {
      // Each site turns the counts 5 places further, so the sites differ while each still sums to
      // 32: species 1 has 2 in North, 3 in "East, upper" and 4 in South.
      std::rotate(counts.begin(), counts.begin() + 5, counts.end());
      community << '"' << site << '"';
      for (std::size_t i = 0; i < counts.size(); ++i) {
        community << '\t' << counts[i];
        // A count over 32 is exact in binary and also prints in full at the stream's default six
        // digits, such as 3 / 32 = 0.09375, so the share read back is the share computed.
        shares << '"' << site << "\"," << species_name(i) << ',' << counts[i] / 32.0 << '\n';
      }
      community << '\n';
    }
  }
  // Fits trait 2 given trait 1; `extra` brings the abundance table and the output folder. Progress
  // is off, so standard error can be compared whole.
  Ran fit(std::vector<std::string> extra) {
    std::vector<std::string> line{"fit",     "--traits",   "traits.csv", "--test",
                                  "trait 2", "--given",    "trait 1",    "--tolerance",
                                  "1e-6",    "--progress", "never"};
    line.insert(line.end(), extra.begin(), extra.end());
    return run_program(work.path(), line);
  }
  TempFolder work{"tables-community"};
  std::vector<int> counts{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 6};
};

TEST_F(CommunityCounts, GiveTheFitOfTheirRelativeAbundances) {
  const Ran counted = fit({"--community", "community.tsv", "--out", "counts"});
  ASSERT_EQ(counted.status, 0) << counted.err;
  const Ran shared = fit({"--abundance", "shares.csv", "--relative", "--out", "shares"});
  ASSERT_EQ(shared.status, 0) << shared.err;
  for (const char* name : {"results.txt", "observed-predicted.txt", "multipliers.csv", "fitted.csv",
                           "diagnostics.csv"}) {
    EXPECT_EQ(slurp(work / "counts" / name), slurp(work / "shares" / name)) << name;
  }
  // The summaries are compared by their values, not their bytes, since they also record the
  // inputs, which differ here.
  EXPECT_EQ(values_from_summary(summary_of(work / "counts")),
            values_from_summary(summary_of(work / "shares")));
}

TEST_F(CommunityCounts, OutputsCarryTheNames) {
  const Ran ran = fit({"--community", "community.tsv", "--out", "out"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const json s = summary_of(work / "out");
  for (const auto& [role, column] : {std::pair{"given", 1}, std::pair{"test", 2}}) {
    ASSERT_EQ(s["model"][role].size(), 1U) << role;
    const json& trait = s["model"][role][0];
    EXPECT_EQ(trait["column"], column) << role;
    EXPECT_EQ(trait["name"], "trait " + std::to_string(column)) << role;
    EXPECT_TRUE(trait["divisor"].is_number_float()) << trait;
  }
  // A trait table names its traits: no --trait-count applies.
  EXPECT_TRUE(s["options"]["trait_count"].is_null()) << s["options"];
  EXPECT_EQ(s["quadrats"][1]["quadrat"], "East, upper");
  EXPECT_EQ(s["inputs"][1]["role"], "community");
  EXPECT_EQ(s["inputs"][1]["format"], "tsv");
  EXPECT_EQ(s["inputs"][0]["format"], "csv");
  EXPECT_EQ(s["S"], 12);
  EXPECT_EQ(s["Q"], 3);

  const std::string multipliers = slurp(work / "out/multipliers.csv");
  EXPECT_TRUE(
      multipliers.starts_with("position,quadrat,trait,trait_name,multiplier,multiplier_per_sd\n"));
  EXPECT_NE(multipliers.find("\n2,\"East, upper\",0,lambda0,"), std::string::npos) << multipliers;
  EXPECT_NE(multipliers.find("\n3,South,2,trait 2,"), std::string::npos) << multipliers;
  const std::string fitted = slurp(work / "out/fitted.csv");
  EXPECT_TRUE(fitted.starts_with("position,quadrat,state,species,observed,predicted,reference\n"));
  EXPECT_NE(fitted.find("\n1,North,12,Species 12,"), std::string::npos) << fitted;
}

// The species without abundance are named: the first 5, then a count.
TEST_F(CommunityCounts, SpeciesOfTheTraitsAbsentFromTheSitesAreNamed) {
  // Species 12 has no column: abundance 0 in every site.
  std::ofstream(work / "eleven.csv") << "site,Species 3,Species 1,Species 2,Species 4,Species 5,"
                                        "Species 6,Species 7,Species 8,Species 9,Species 10,"
                                        "Species 11\nNorth,1,2,3,4,5,6,7,8,9,10,11\n";
  const Ran ran = fit({"--community", "eleven.csv", "--prior", "uniform", "--out", "out"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err,
            "maxtrait: warning: 1 of the 12 species of traits.csv has no abundance in "
            "eleven.csv, so it has abundance 0 in every site: \"Species 12\"\n");
  const std::string fitted = slurp(work / "out/fitted.csv");
  EXPECT_NE(fitted.find("\n1,North,12,Species 12,0,"), std::string::npos) << fitted;
  EXPECT_NE(fitted.find("\n1,North,3,Species 3,0.01515151"), std::string::npos) << fitted;

  std::ofstream(work / "five.csv") << "site,Species 5,Species 1,Species 2,Species 3,Species 4\n"
                                      "North,1,2,3,4,5\nSouth,5,4,3,2,1\n";
  const Ran five = fit({"--community", "five.csv", "--prior", "uniform", "--out", "five"});
  ASSERT_EQ(five.status, 0) << five.err;
  EXPECT_EQ(five.err,
            "maxtrait: warning: 7 of the 12 species of traits.csv have no abundance in five.csv, "
            "so they have abundance 0 in every site: \"Species 6\", \"Species 7\", \"Species "
            "8\", \"Species 9\", \"Species 10\" and 2 more\n");
}

TEST_F(CommunityCounts, ATableErrorEndsTheRunBeforeAnythingIsWritten) {
  std::ofstream(work / "bad.csv") << "site,Species 1,Species 2\nNorth,3,NA\n";
  const Ran ran = fit({"--community", "bad.csv", "--out", "out"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err,
            "*ERR* MT-14 community table bad.csv line 2 column 3: \"NA\" is not a number\n");
  EXPECT_FALSE(fs::exists(work / "out"));

  const Ran unknown =
      run_program(work.path(), {"fit", "--traits", "traits.csv", "--community", "community.tsv",
                                "--test", "height", "--out", "out"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(
      unknown.err.starts_with("maxtrait: --test \"height\": no trait of that name; the "
                              "traits are: \"trait 1\", \"trait 2\" and \"trait 3\"\n"))
      << unknown.err;
  EXPECT_FALSE(fs::exists(work / "out"));
}

// The trait lists of a table: an unknown name gets the names and a near
// one, a trait listed twice (by name or by number) is refused; nothing is
// written.
TEST_F(CommunityCounts, TraitListsAreCheckedAgainstTheHeader) {
  struct Case {
    std::vector<std::string> lists;
    std::string error;
  };
  const std::string names = "The traits are: \"trait 1\", \"trait 2\" and \"trait 3\"";
  const std::vector<Case> cases = {
      {{"--test", "TRAIT 2"},
       "--test \"TRAIT 2\": no trait of that name; did you mean \"trait 2\"? " + names},
      {{"--test", "trait 2", "--given", "trait1"},
       "--given \"trait1\": no trait of that name; did you mean \"trait 1\"? " + names},
      {{"--test", "Trat 3x"},
       "--test \"Trat 3x\": no trait of that name; did you mean \"trait 3\"? " + names},
      {{"--test", "4"},
       "--test 4 is refused: Please enter the column number of a trait from 1 to 3, or a trait "
       "name of the table."},
      {{"--test", "trait 2", "--given", "trait 2"},
       "--test and --given both name \"trait 2\": a trait is either tested or given"},
      {{"--test", "trait 2, 2", "--given", "3"},
       "--test names one trait twice, as \"trait 2\" and 2: list each trait once"},
      {{"--test", "trait 3", "--given", "3"},
       "--test \"trait 3\" and --given 3 name the same trait: a trait is either tested or given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> line{"fit",           "--traits", "traits.csv", "--community",
                                  "community.tsv", "--out",    "out"};
    line.insert(line.end(), c.lists.begin(), c.lists.end());
    const Ran ran = run_program(work.path(), line);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.err.substr(0, ran.err.find('\n')), "maxtrait: " + c.error);
    EXPECT_FALSE(fs::exists(work / "out"));
  }
}

// A trait database of 40 columns of which the model uses two: the others
// may hold anything (NA, text, nothing) and count against no limit; the fit
// is that of the table of the two traits alone, bit for bit, and every
// output knows the traits by their names and database columns. An NA in a
// trait of the model ends the run naming the species and the trait.
TEST_F(CommunityCounts, OnlyTheModelsTraitsOfATraitDatabaseAreRead) {
  const auto rows = tokens_of(fs::path(MAXTRAIT_CASES) / "permutation-25/traits.txt");
  const auto write_wide = [&](const fs::path& path, std::size_t na_row) {
    std::ofstream wide(path);
    wide << "species";
    for (int c = 1; c <= 40; ++c) {
      wide << ',';
      if (c == 35 || c == 2) {
        wide << (c == 35 ? "trait 1" : "trait 2");
      } else {
        wide << 'x' << c;
      }
    }
    wide << '\n';
    for (std::size_t i = 0; i < rows.size(); ++i) {
      wide << species_name(i);
      for (int c = 1; c <= 40; ++c) {
        wide << ',';
        if (c == 35) {
          wide << (i == na_row ? "NA" : rows[i][0]);
        } else if (c == 2) {
          wide << rows[i][1];
        } else if (c == 7) {
          wide << "NA";
        } else if (c == 11) {
          wide << "not measured";
        } else if (c != 9) {
          wide << c;
        }
      }
      wide << '\n';
    }
  };
  write_wide(work / "wide.csv", rows.size());
  const Ran narrow = fit({"--community", "community.tsv", "--out", "narrow"});
  ASSERT_EQ(narrow.status, 0) << narrow.err;
  std::vector<std::string> line{"fit",     "--traits",    "wide.csv",      "--test",
                                "trait 2", "--given",     "trait 1",       "--tolerance",
                                "1e-6",    "--community", "community.tsv", "--progress",
                                "never",   "--out",       "wide"};
  const Ran wide = run_program(work.path(), line);
  ASSERT_EQ(wide.status, 0) << wide.err;
  EXPECT_EQ(wide.err, "");
  EXPECT_EQ(values_from_summary(summary_of(work / "wide")),
            values_from_summary(summary_of(work / "narrow")));
  for (const char* name : {"fitted.csv", "diagnostics.csv", "observed-predicted.txt"}) {
    EXPECT_EQ(slurp(work / "wide" / name), slurp(work / "narrow" / name)) << name;
  }
  // The chosen columns keep their numbers and names and are scaled as in the
  // narrow table.
  const json s = summary_of(work / "wide");
  const json n = summary_of(work / "narrow");
  for (const auto& [part, column, name] :
       {std::tuple{"given", 35, "trait 1"}, std::tuple{"test", 2, "trait 2"}}) {
    ASSERT_EQ(s["model"][part].size(), 1U) << part;
    const json& t = s["model"][part][0];
    EXPECT_EQ(t["column"], column) << part;
    EXPECT_EQ(t["name"], name) << part;
    EXPECT_EQ(t["shift"], n["model"][part][0]["shift"]) << part;
    EXPECT_EQ(t["divisor"], n["model"][part][0]["divisor"]) << part;
  }
  const std::string multipliers = slurp(work / "wide/multipliers.csv");
  EXPECT_NE(multipliers.find("\n1,North,35,trait 1,"), std::string::npos) << multipliers;
  EXPECT_NE(multipliers.find("\n1,North,2,trait 2,"), std::string::npos) << multipliers;
  EXPECT_NE(slurp(work / "wide/results.txt").find("\n35\r\n"), std::string::npos);
  EXPECT_NE(wide.out.find("model: given trait trait 1 (35); tested trait trait 2 (2)\n"),
            std::string::npos)
      << wide.out;

  write_wide(work / "wide.csv", 3);
  line.back() = "na";
  const Ran na = run_program(work.path(), line);
  EXPECT_EQ(na.status, 1);
  EXPECT_EQ(na.err,
            "*ERR* MT-14 trait table wide.csv line 5 column 36: \"NA\" is not a number (trait "
            "\"trait 1\" of species \"Species 4\")\n");
  EXPECT_FALSE(fs::exists(work / "na"));
}

// With tables, the line of a constraint value of 0 names the site and the
// trait by their names, in the observed fit and in a permutation run (in
// site "Dry" Luzula alone is present, whose SLA a permutation may make the
// lowest).
TEST(TablesZeroConstraint, NamesTheSiteAndTheTrait) {
  const TempFolder work("tables-zero-constraint");
  std::ofstream(work / "traits.csv") << "species,height,SLA,seed\nPoa,1,-2,3\nFestuca,2,0,1\n"
                                        "Carex,3,-2,2\nLuzula,4,1,5\n";
  std::ofstream(work / "observed.csv") << "site,Poa,Festuca,Carex,Luzula\nWet,1,2,3,4\n"
                                          "Dry,5,0,2,0\n";
  std::ofstream(work / "permuted.csv") << "site,Poa,Festuca,Carex,Luzula\nWet,1,2,3,4\n"
                                          "Dry,0,0,0,5\n";
  const std::string cause =
      "every species present at site \"Dry\" has the lowest value of trait \"SLA\" (after "
      "shifting), so its community-weighted value is 0 and no fit exists; leave trait \"SLA\" "
      "out, or use --solver exact, which fits such a site on the edge\n";
  const std::vector<std::string> model{"--traits", "traits.csv", "--given",    "height",
                                       "--test",   "SLA",        "--progress", "never"};
  struct Case {
    std::vector<std::string> line;
    std::string error;
  };
  for (const Case& c : {Case{{"fit", "--community", "observed.csv"}, "maxtrait: " + cause},
                        Case{{"test", "--community", "permuted.csv", "--runs", "20"},
                             "maxtrait: permutation run 2: " + cause}}) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> line = c.line;
    line.insert(line.end(), model.begin(), model.end());
    line.insert(line.end(), {"--overwrite", "--out", "iterative"});
    const Ran ran = run_program(work.path(), line);
    EXPECT_EQ(ran.status, 1);
    EXPECT_TRUE(ran.err.ends_with("\n" + c.error) || ran.err == c.error) << ran.err;
    line.back() = "exact";
    line.insert(line.end(), {"--solver", "exact"});
    const Ran exact = run_program(work.path(), line);
    EXPECT_EQ(exact.status, 0) << exact.err;
  }
}

// Shares given as relative (--relative) that sum to 0.5 in every site are
// named in one warning; a prior table's prior of 0 ends the run naming its
// line and species.
TEST_F(CommunityCounts, SharesThatDoNotSumToOneAndAZeroPriorAreToldWhere) {
  std::ofstream halves(work / "halves.csv");
  std::istringstream rows(slurp(work / "shares.csv"));
  std::string row;
  std::getline(rows, row);
  halves << row << '\n';
  while (std::getline(rows, row)) {
    const std::size_t comma = row.rfind(',');
    halves << row.substr(0, comma + 1) << std::stod(row.substr(comma + 1)) / 2 << '\n';
  }
  halves.close();
  const Ran halved = fit({"--abundance", "halves.csv", "--relative", "--out", "halved"});
  ASSERT_EQ(halved.status, 0) << halved.err;
  EXPECT_TRUE(halved.err.starts_with(
      "maxtrait: warning: the relative abundances of 3 sites of halves.csv do not sum to 1: "
      "site \"North\" (0.5), site \"East, upper\" (0.5), site \"South\" (0.5); D and the "
      "p-value take them as they are\n"))
      << halved.err;
  // Raw counts are made relative: no warning.
  const Ran counted = fit({"--community", "community.tsv", "--out", "counted"});
  ASSERT_EQ(counted.status, 0) << counted.err;
  EXPECT_EQ(counted.err, "");

  std::ofstream priors(work / "priors.csv");
  priors << "species,prior\n";
  for (std::size_t i = 0; i < counts.size(); ++i) {
    priors << species_name(i) << ',' << (i == 1 ? "0" : "0.09") << '\n';
  }
  priors.close();
  const Ran zero = fit({"--community", "community.tsv", "--prior", "priors.csv", "--out", "zero"});
  EXPECT_EQ(zero.status, 1);
  EXPECT_EQ(zero.err,
            "*ERR* MT-16 prior table priors.csv line 3 column 2: \"0\" is a prior of 0 for species "
            "\"Species 2\", which the fits cannot take: a prior must be above 0\n");
  EXPECT_FALSE(fs::exists(work / "zero"));
}

// A name or a path with control characters is shown escaped, on one line
// (here a trait name that would clear the terminal and forge a line of the
// summary, and a file name that would forge a line of standard error); a
// name holding a NUL byte is refused.
TEST_F(CommunityCounts, NamesAndPathsAreShownAsPrintableTextAndNoNameHoldsANul) {
  std::string traits = slurp(work / "traits.csv");
  const std::string evil = "leaf\x1b[2J\nR2 = 1";
  traits.replace(traits.find("trait 2"), 7, '"' + evil + '"');
  std::ofstream(work / "evil.csv") << traits;
  // Species 12 left out: a warning names the file.
  const std::string file = "sites\nD = 0.csv";
  std::ofstream(work / file) << "site,Species 3,Species 1,Species 2,Species 4,Species 5,Species 6,"
                                "Species 7,Species 8,Species 9,Species 10,Species 11\n"
                                "North,1,2,3,4,5,6,7,8,9,10,11\n";
  const Ran ran =
      run_program(work.path(), {"fit", "--traits", "evil.csv", "--community", file, "--test", "2",
                                "--given", "1", "--tolerance", "1e-6", "--prior", "uniform",
                                "--progress", "never", "--out", "out"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("; tested trait leaf\\x1b[2J\\nR2 = 1 (2)\n"), std::string::npos)
      << ran.out;
  EXPECT_EQ(std::count(ran.out.begin(), ran.out.end(), '\n'), 5) << ran.out;
  EXPECT_EQ(ran.err,
            "maxtrait: warning: 1 of the 12 species of evil.csv has no abundance in "
            "sites\\nD = 0.csv, so it has abundance 0 in every site: \"Species 12\"\n");
  for (const std::string* text : {&ran.out, &ran.err}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
  }

  std::string nul = slurp(work / "traits.csv");
  nul.replace(nul.find("Species 2"), 9, std::string("Poa\0annua", 9));
  std::ofstream(work / "nul.csv") << nul;
  const Ran refused =
      run_program(work.path(), {"fit", "--traits", "nul.csv", "--community", "community.tsv",
                                "--test", "2", "--out", "refused"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "*ERR* MT-15 trait table nul.csv line 3 column 1: \"Poa\\x00annua\" holds a NUL byte, "
            "which no name may hold\n");
  EXPECT_FALSE(fs::exists(work / "refused"));
}

/// Species 1 to 12 of the community table in the groups of `groups` (by
/// species), as a strata table.
void write_strata(const fs::path& path, const std::vector<const char*>& groups) {
  std::ofstream strata(path);
  strata << "species,group\n";
  for (std::size_t i = groups.size(); i-- > 0;) {
    strata << species_name(i) << ',' << groups[i] << '\n';
  }
}

// The strata table is an input of the test: summary.json lists it with its
// SHA-256 and the scheme, a resume refuses it changed, and runs beyond the
// permutations it allows are warned about.
TEST_F(CommunityCounts, StrataAreAnInputOfTheTest) {
  write_strata(work / "strata.csv", {"a", "a", "b", "b", "c", "c", "d", "d", "e", "e", "f", "f"});
  const std::vector<std::string> test{
      "test",    "--traits",     "traits.csv", "--community", "community.tsv", "--test",
      "trait 2", "--given",      "trait 1",    "--tolerance", "1e-6",          "--progress",
      "never",   "--strata",     "strata.csv", "--runs",      "100",           "--out",
      "out",     "--checkpoint", "ck"};
  const Ran ran = run_program(work.path(), test);
  ASSERT_EQ(ran.status, 0) << ran.err;
  // Six groups of two allow 2^6 permutations.
  EXPECT_EQ(ran.err,
            "maxtrait: warning: --runs 100 asks for more runs than the 64 distinct permutations "
            "that the strata of strata.csv allow: runs repeat permutations, and no p-value can "
            "fall much below 1 in 64\n");
  const json s = summary_of(work / "out");
  EXPECT_EQ(s["options"]["permute"], "per-run");
  EXPECT_EQ(s["options"]["strata"], "strata.csv");
  ASSERT_EQ(s["inputs"].size(), 3U);
  EXPECT_EQ(s["inputs"][2]["role"], "strata");
  EXPECT_EQ(s["inputs"][2]["path"], "strata.csv");
  EXPECT_EQ(s["inputs"][2]["format"], "csv");
  EXPECT_EQ(s["inputs"][2]["sha256"].get<std::string>().size(), 64U);

  // The same groups under other names and in another order are the same
  // strata: the same runs.
  write_strata(work / "renamed.csv", {"z", "z", "y", "y", "x", "x", "w", "w", "v", "v", "u", "u"});
  std::vector<std::string> renamed = test;
  renamed[14] = "renamed.csv";
  renamed[18] = "renamed";
  renamed.resize(19);
  ASSERT_EQ(run_program(work.path(), renamed).status, 0);
  EXPECT_EQ(slurp(work / "renamed/runs.csv"), slurp(work / "out/runs.csv"));

  write_strata(work / "strata.csv", {"a", "a", "b", "b", "c", "c", "d", "d", "e", "e", "f", "g"});
  std::vector<std::string> resume = test;
  resume.emplace_back("--resume");
  const Ran refused = run_program(work.path(), resume);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("the strata file strata.csv has changed since the checkpoint"),
            std::string::npos)
      << refused.err;

  // Every species in a group of its own: refused before anything is written.
  write_strata(work / "alone.csv", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"});
  std::vector<std::string> alone = test;
  alone[14] = "alone.csv";
  alone[18] = "alone";
  alone.resize(19);
  const Ran nothing = run_program(work.path(), alone);
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.err,
            "*ERR* MT-16 strata table alone.csv puts every species in a group of its own, so no "
            "permutation moves any: nothing to test\n");
  EXPECT_FALSE(fs::exists(work / "alone"));
}

}  // namespace
