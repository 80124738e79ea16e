// The batch command line: what it accepts with its defaults, and the one
// line and status 2 that every line it cannot run gets.
#include "batch/command_line.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/in_order.h"

namespace {

// Feeds argument lists to batch::parse_command_line and checks the ParsedCommandLine that comes
// back, which holds options when the line can run, and otherwise a status with text for standard
// output or standard error. parse() puts the program name in front and hands over kVersion, while
// fit_with() supplies a complete line that a case extends or spoils. Accepted lines are checked
// field by field in tests of their own; refused ones are rows of a table that one parameterized
// test walks through. The tests share no state but the constant kVersion, so their order does not
// matter.
const batch::VersionInfo kVersion{"9.8.7", "abc123def456", "AVX2"};

// The tail is what a user types after the program name. The name goes in front because the parser
// is handed the whole argument list, as main receives it, so a case must not repeat it.
batch::ParsedCommandLine parse(const std::vector<std::string>& tail) {
  std::vector<std::string> arguments{"maxtrait"};
  arguments.insert(arguments.end(), tail.begin(), tail.end());
  return batch::parse_command_line(arguments, kVersion);
}

/// A fit command line that runs, with `extra` after it.
std::vector<std::string> fit_with(std::vector<std::string> extra, const char* command = "fit") {
  // The .txt names make both inputs numbers-only files, which is why --trait-count has to be here.
  // Testing trait 2 of 3 leaves columns 1 and 3 free for --given; a case that adds --given 1,2
  // therefore clashes on 2.
  std::vector<std::string> line{command, "--traits", "t.txt", "--trait-count", "3",  "--abundance",
                                "a.txt", "--test",   "2",     "--out",         "out"};
  // The extra arguments go last, so a flag already in the base line becomes a second occurrence:
  // adding --trait-count 4 is refused as given twice, not taken as a new value. A case that needs
  // another value for such a flag has to spell out its whole line. Being last also lets a case end
  // in a flag whose value is absent.
  line.insert(line.end(), extra.begin(), extra.end());
  return line;
}

// Without a newline, find returns npos and substr gives the whole text, so a message of one
// unterminated line comes back unchanged and an empty text stays empty.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(CommandLine, FillsTheDefaults) {
  // The command is test because the runs, seed and permutation options belong to it; fit refuses
  // those flags.
  const batch::ParsedCommandLine parsed = parse(fit_with({}, "test"));
  // A refusal ends the test here, before the dereference below could touch options that are not
  // set, and the parser's own message is printed as the reason.
  ASSERT_TRUE(parsed.options) << parsed.standard_error;
  const batch::BatchOptions& o = *parsed.options;
  EXPECT_EQ(o.command, batch::Command::test);
  EXPECT_EQ(o.traits_file, "t.txt");
  EXPECT_EQ(o.trait_count, 3);
  EXPECT_EQ(o.abundance_file, "a.txt");
  // Reads as false when the flag is absent. A typed 0 cannot be confused with that, since
  // --quadrats starts at 1 and 0 is refused.
  EXPECT_FALSE(o.quadrats);
  // Trait columns keep the numbering of the command line, which starts at 1: the typed 2 is stored
  // as 2, not shifted to an index of 1.
  EXPECT_EQ(o.test, std::vector<std::int32_t>{2});
  EXPECT_TRUE(o.given.empty());
  // The F suffix matters: 1e-8 has no exact binary form, so the float and the double nearest to it
  // are different numbers and would not compare equal.
  EXPECT_EQ(o.tolerance, 1e-8F);
  EXPECT_EQ(o.max_passes, 100000);
  EXPECT_EQ(o.runs, 999);
  EXPECT_EQ(o.seed, -1);
  EXPECT_EQ(o.permute, numeric::PermuteScheme::per_run);
  EXPECT_TRUE(o.strata.empty());
  EXPECT_FALSE(o.threads);
  EXPECT_FALSE(o.overwrite);
  EXPECT_FALSE(o.quiet);
  EXPECT_EQ(o.progress, batch::ProgressMode::automatic);
  // The line is kept with the program name at its front: 1 argument from parse() and 11 from
  // fit_with({}) make the 12 counted next. A flag added to the base line of fit_with changes that
  // count.
  EXPECT_EQ(o.arguments.front(), "maxtrait");
  EXPECT_EQ(o.arguments.size(), 12U);
}

TEST(CommandLine, TakesEveryFlagAsTheDialogueReadsItsAnswers) {
  // Each value here differs from the default checked above, so a flag that was accepted but
  // ignored would show. Three spellings are deliberate edge cases: +7 has a leading plus sign,
  // 1.5d-6 has a D exponent, and -12 is a separate argument that begins with a dash yet must be
  // read as the value of --seed, not as another flag.
  const batch::ParsedCommandLine parsed = parse(
      fit_with({"--given",      "3,1",         "--quadrats", "+7",         "--tolerance", "1.5d-6",
                "--max-passes", "50",          "--runs",     "25",         "--seed",      "-12",
                "--permute",    "per-quadrat", "--strata",   "clades.tsv", "--threads",   "4",
                "--overwrite",  "--quiet",     "--progress", "never"},
               "test"));
  ASSERT_TRUE(parsed.options) << parsed.standard_error;
  const batch::BatchOptions& o = *parsed.options;
  EXPECT_EQ(o.given, (std::vector<std::int32_t>{3, 1}));  // order kept
  EXPECT_EQ(o.quadrats, 7);
  EXPECT_EQ(o.tolerance, static_cast<float>(1.5e-6));  // the D exponent of the dialogue
  EXPECT_EQ(o.max_passes, 50);
  EXPECT_EQ(o.runs, 25);
  EXPECT_EQ(o.seed, -12);
  EXPECT_EQ(o.permute, numeric::PermuteScheme::per_quadrat);
  EXPECT_EQ(o.strata, "clades.tsv");
  EXPECT_EQ(o.threads, 4);
  EXPECT_TRUE(o.overwrite);
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.progress, batch::ProgressMode::never);
}

TEST(CommandLine, LeavesTheTraitsOfATableToItsHeader) {
  // The .csv name makes the traits a table, so the line is complete without --trait-count. The
  // value "height, 2" is split at the comma and loses the blank after it, whereas "leaf area"
  // keeps its inner blank and stays one name.
  const batch::ParsedCommandLine parsed =
      parse({"fit", "--traits", "t.csv", "--community", "c.tsv", "--test", "height, 2", "--given",
             "leaf area", "--relative", "--prior", "mean", "--format", "tsv", "--out", "o"});
  ASSERT_TRUE(parsed.options) << parsed.standard_error;
  const batch::BatchOptions& o = *parsed.options;
  EXPECT_EQ(o.trait_count, 0);  // from the header, once read
  EXPECT_EQ(o.test_items, (std::vector<std::string>{"height", "2"}));
  EXPECT_EQ(o.given_items, std::vector<std::string>{"leaf area"});
  // The items are held as text in test_items, even the 2 that looks like a column number, and the
  // list of column numbers stays empty. Code that reads o.test for a table at this stage finds
  // nothing in it.
  EXPECT_TRUE(o.test.empty());
  EXPECT_EQ(o.community_file, "c.tsv");
  // The two kinds of species input have separate fields, and just one of them is filled: a line
  // with both flags, or with neither, is refused.
  EXPECT_TRUE(o.abundance_file.empty());
  EXPECT_EQ(o.format, batch::FileFormat::tsv);
  EXPECT_TRUE(o.relative);
  EXPECT_EQ(o.prior, "mean");
  // An explicit --format wins over the file name: the options hold tsv, so even a name ending in
  // .csv is taken as tsv.
  EXPECT_EQ(batch::format_of(o, "anything.csv"), batch::FileFormat::tsv);
  // Default options carry no format, so format_of has to fall back on the name in the checks
  // below.
  batch::BatchOptions by_extension;
  // The extension is matched without regard to case. The refusal of a.CSV beside a numbers-only
  // trait file further down rests on the same rule.
  EXPECT_EQ(batch::format_of(by_extension, "a.CSV"), batch::FileFormat::csv);
  EXPECT_EQ(batch::format_of(by_extension, "a.tsv"), batch::FileFormat::tsv);
  // Just the last extension counts: a.csv.txt ends in .txt and so is a numbers-only file, although
  // .csv appears in its name.
  EXPECT_EQ(batch::format_of(by_extension, "a.csv.txt"), batch::FileFormat::numbers);
}

TEST(CommandLine, TakesTheExactSolverAndTheEarlyStop) {
  const batch::ParsedCommandLine parsed =
      parse(fit_with({"--solver", "exact", "--stop-early", "--alpha", "0.01"}, "test"));
  ASSERT_TRUE(parsed.options) << parsed.standard_error;
  EXPECT_EQ(parsed.options->solver, maxtrait::SolverKind::exact);
  EXPECT_FALSE(parsed.options->tolerance);  // the exact solver has none
  EXPECT_TRUE(parsed.options->stop_early);
  EXPECT_EQ(parsed.options->alpha, 0.01);
  // The same line without the new flags shows that they are what changed the result: the solver is
  // back to scaling, and the tolerance that the exact solver leaves unset is filled in again.
  const batch::ParsedCommandLine plain = parse(fit_with({}, "test"));
  ASSERT_TRUE(plain.options);
  EXPECT_EQ(plain.options->solver, maxtrait::SolverKind::scaling);
  EXPECT_EQ(plain.options->tolerance, 1e-8F);
  EXPECT_FALSE(plain.options->stop_early);
  // The level has its default even while the early stop is off, so code must look at stop_early
  // and not at alpha to learn whether to stop. Typing --alpha without --stop-early is refused.
  EXPECT_EQ(plain.options->alpha, 0.05);
}

// A test keeps its checkpoint in its output folder unless told where or
// told to keep none; a fit keeps none.
TEST(CommandLine, ATestKeepsItsCheckpointInItsFolderByDefault) {
  // One command line with the checkpoint path expected from it. An empty path means that no
  // checkpoint is kept, and in_folder is true when the path was derived from --out and not typed
  // with --checkpoint.
  struct Case {
    const char* name;
    std::vector<std::string> line;
    std::string checkpoint;
    bool in_folder;
  };
  // The path is the output folder joined with .maxtrait-checkpoint: out gives
  // out/.maxtrait-checkpoint, and res/ gives res/.maxtrait-checkpoint without a doubled slash. The
  // case with the slash is written out in full because fit_with fixes the folder as out.
  const Case cases[] = {
      {"default", fit_with({}, "test"), "out/.maxtrait-checkpoint", true},
      {"default, resumed", fit_with({"--resume", "--checkpoint-every", "5"}, "test"),
       "out/.maxtrait-checkpoint", true},
      {"a folder given with a slash",
       {"test", "--traits", "t.txt", "--trait-count", "3", "--abundance", "a.txt", "--test", "2",
        "--out", "res/"},
       "res/.maxtrait-checkpoint",
       true},
      {"a file of its own", fit_with({"--checkpoint", "ck/t.ckpt"}, "test"), "ck/t.ckpt", false},
      {"none", fit_with({"--no-checkpoint"}, "test"), "", false},
      {"a fit", fit_with({}), "", false},
  };
  for (const Case& c : cases) {
    const batch::ParsedCommandLine parsed = parse(c.line);
    ASSERT_TRUE(parsed.options) << c.name << ": " << parsed.standard_error;
    EXPECT_EQ(parsed.options->checkpoint, c.checkpoint) << c.name;
    EXPECT_EQ(parsed.options->default_checkpoint, c.in_folder) << c.name;
    // The expected interval is read off the case itself: the resumed line is the one that ends in
    // 5, so it expects 5 seconds and the others the default of 60. A new case whose last argument
    // happens to be 5 would be held to 5.0 as well. The default is there even for lines that keep
    // no checkpoint.
    EXPECT_EQ(parsed.options->checkpoint_every, c.line.back() == "5" ? 5.0 : 60.0) << c.name;
  }
}

TEST(CommandLine, ReportRedrawsAFolderAndRunsMayLeaveThePlotsOut) {
  const batch::ParsedCommandLine redraw = parse({"report", "results"});
  ASSERT_TRUE(redraw.options) << redraw.standard_error;
  EXPECT_EQ(redraw.options->command, batch::Command::report);
  // The folder that report takes without a flag lands in the same field that --out fills for fit
  // and test.
  EXPECT_EQ(redraw.options->out, "results");
  const batch::ParsedCommandLine plain = parse(fit_with({"--no-plots"}));
  ASSERT_TRUE(plain.options) << plain.standard_error;
  EXPECT_TRUE(plain.options->no_plots);
}

// A seed of either sign is taken as typed, and a positive one draws the
// stream of its negative; --threads auto is every core, whatever
// MAXTRAIT_THREADS says.
TEST(CommandLine, TakesSeedsOfEitherSignButZeroAndThreadsAuto) {
  // The stream is the negative of the seed's absolute value, so 42 and -42 share stream -42. The
  // largest seed, 2147483647, maps to -2147483647, which still fits in 32 bits. The range stops
  // there on the negative side too, since -2147483648 has no positive counterpart in 32 bits; the
  // refusals below cover it.
  const struct {
    const char* typed;
    std::int32_t seed;
    std::int32_t stream;
  } seeds[] = {{"42", 42, -42},
               {"-42", -42, -42},
               {"+7", 7, -7},
               {"2147483647", 2147483647, -2147483647},
               {"-2147483647", -2147483647, -2147483647},
               {"-1", -1, -1}};
  for (const auto& c : seeds) {
    const batch::ParsedCommandLine parsed = parse(fit_with({"--seed", c.typed}, "test"));
    ASSERT_TRUE(parsed.options) << parsed.standard_error;
    // The options keep the seed with the sign that was typed; the sign changes in stream_seed
    // alone. Code that draws numbers has to go through that function, or 42 and -42 would no
    // longer agree.
    EXPECT_EQ(parsed.options->seed, c.seed) << c.typed;
    EXPECT_EQ(batch::stream_seed(parsed.options->seed), c.stream) << c.typed;
  }
  const batch::ParsedCommandLine every_core = parse(fit_with({"--threads", "auto"}));
  ASSERT_TRUE(every_core.options) << every_core.standard_error;
  // The word auto is already turned into a number when parsing ends. The expectation calls
  // machine_threads() because the count depends on the machine that runs the test.
  EXPECT_EQ(every_core.options->threads, analysis::machine_threads());
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  // Status 0 without options means there is nothing to run and nothing went wrong. A caller needs
  // both fields: missing options alone do not tell this apart from a refusal, which has status 2.
  const batch::ParsedCommandLine version = parse({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_FALSE(version.options);
  // The text is compared whole, and its three values are those of kVersion, so it proves that they
  // come from the argument passed in and not from the build under test.
  EXPECT_EQ(version.standard_output, "maxtrait 9.8.7\ncommit abc123def456\ninstruction set AVX2\n");

  const batch::ParsedCommandLine help = parse({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.standard_output.find("fit"), std::string::npos);
  EXPECT_NE(help.standard_output.find("Example:"), std::string::npos);

  const batch::ParsedCommandLine test_help = parse({"test", "--help"});
  EXPECT_EQ(test_help.status, 0);
  // The numbers 999 and 1e-8 are the defaults that FillsTheDefaults expects in the options.
  // Changing a default means changing the help and both tests together.
  for (const char* text : {"--runs", "999", "--tolerance", "1e-8", "Permutation test", "Inputs"}) {
    EXPECT_NE(test_help.standard_output.find(text), std::string::npos) << text;
  }
  const batch::ParsedCommandLine fit_help = parse({"fit", "--help"});
  // The help of fit leaves out --runs because fit refuses that flag.
  EXPECT_EQ(fit_help.standard_output.find("--runs"), std::string::npos);
}

TEST(CommandLine, EachCommandsHelpShowsItsOwnUsageAndExampleOnly) {
  // A new command has to be added here to have its help checked, and to be looked for in the help
  // of the others.
  const std::vector<std::string> commands{"fit", "test", "report", "merge"};
  for (const std::string& command : commands) {
    const batch::ParsedCommandLine help = parse({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    const std::string& text = help.standard_output;
    EXPECT_NE(text.find("Usage: maxtrait " + command + " "), std::string::npos) << text;
    EXPECT_NE(text.find("Example:\n  maxtrait " + command + " "), std::string::npos) << text;
    for (const std::string& other : commands) {
      if (other == command) continue;
      // The two leading blanks match an indented example line. Neither the usage line, with one
      // blank before maxtrait, nor a sentence that mentions another command in passing counts as a
      // foreign example.
      EXPECT_EQ(text.find("  maxtrait " + other + " "), std::string::npos) << other << "\n" << text;
    }
  }
}

// One row of the refusal table: the arguments after the program name, and the message without the
// "maxtrait: " prefix, the newline and the usage, which the test adds itself.
struct Refused {
  std::vector<std::string> line;
  std::string error;  ///< the first line on standard error
};

// The fixture holds no state; it exists to give the test its parameter type.
class CommandLineRefusal : public testing::TestWithParam<Refused> {};

// A refused line must leave options unset, so that it cannot be run by mistake, and write nothing
// to standard output, where a script might take it for a result.
TEST_P(CommandLineRefusal, OneLineThenTheUsageAndStatus2) {
  const batch::ParsedCommandLine parsed = parse(GetParam().line);
  EXPECT_FALSE(parsed.options);
  EXPECT_EQ(parsed.status, 2);
  EXPECT_TRUE(parsed.standard_output.empty());
  // The first line is compared on its own so that a wrong message shows up briefly. The full
  // comparison after it also proves that nothing but the usage follows. A newline from an argument
  // printed raw would cut this line short, which is why the parser has to escape it.
  EXPECT_EQ(first_line(parsed.standard_error), "maxtrait: " + GetParam().error);
  EXPECT_EQ(parsed.standard_error,
            "maxtrait: " + GetParam().error + "\n" + batch::usage_line() + "\n");
}

// The wording depends on how far a value gets. A --seed of -2147483648 fits in 32 bits, so it is
// read, then refused by range and shown bare; 2147483648 does not fit, so it is quoted as not a
// whole number. List length comes before repeats: 31 items made of 1 and 2 are reported as too
// many, not as duplicates. With one trait tested, --given may list at most 30 - 1 = 29. Duplicates
// are found by number, not by spelling, so 3 and 03 clash. Rows are numbered by position, so
// inserting one renames the later cases.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineRefusal,
    testing::Values(
        Refused{{"fit", "--traits", "t.txt"}, "--test is required"},
        // The inputs, by their format: numbers only, or tables with names.
        Refused{{"fit", "--traits", "t.txt", "--abundance", "a", "--test", "1", "--out", "o"},
                "--trait-count is required with a numbers-only trait file"},
        Refused{{"fit", "--traits", "t.csv", "--trait-count", "3", "--abundance", "a.csv", "--test",
                 "1", "--out", "o"},
                "--trait-count is refused with a trait table, whose header names its traits"},
        Refused{{"fit", "--traits", "t.csv", "--test", "1", "--out", "o"},
                "give --abundance FILE or --community FILE"},
        Refused{{"fit", "--traits", "t.csv", "--abundance", "a.csv", "--community", "c.csv",
                 "--test", "1", "--out", "o"},
                "give --abundance or --community, not both"},
        Refused{{"fit", "--traits", "t.csv", "--community", "c.txt", "--test", "1", "--out", "o"},
                "--community \"c.txt\" is a site-by-species table: give it a .csv or .tsv name, "
                "or --format csv|tsv"},
        Refused{fit_with({"--abundance", "a.csv"}),
                "--abundance is given more than once; give it once"},
        Refused{{"fit", "--traits", "t.txt", "--trait-count", "3", "--abundance", "a.CSV", "--test",
                 "1", "--out", "o"},
                "the abundance table \"a.CSV\" names its species, so the traits must be a table "
                "with species names too (a .csv or .tsv file with a header of trait names)"},
        Refused{fit_with({"--relative"}),
                "--relative is for abundance tables; a numbers-only abundance file carries "
                "relative abundances and their priors"},
        Refused{fit_with({"--prior", "mean"}),
                "--prior is for abundance tables; a numbers-only abundance file carries relative "
                "abundances and their priors"},
        Refused{fit_with({"--format", "xlsx"}),
                "--format \"xlsx\" is refused: Please enter csv, tsv or numbers."},
        Refused{{"fit", "--traits", "t.tsv", "--abundance", "a.tsv", "--quadrats", "4", "--test",
                 "1", "--out", "o"},
                "--quadrats is refused with an abundance table, which names its sites"},
        Refused{fit_with({"--given", "height"}),
                "--given \"height\" is refused: Please enter the column number of a trait from 1 "
                "to 3."},

        Refused{{"plot", "--traits", "t"},
                "\"plot\" is not a command; the commands are fit, test, report and merge"},
        Refused{{"--traits", "t"}, "give a command (fit, test, report or merge) before the flags"},
        Refused{{"merge", "--out", "all", "t1"},
                "merge needs at least 2 test folders, and 1 is given"},
        Refused{{"merge", "--out", "all"}, "merge needs at least 2 test folders, and 0 are given"},
        // A control character in an argument cannot break the line.
        Refused{{"fit\nx\x1b"},
                "\"fit\\nx\\x1b\" is not a command; the commands are fit, test, report and merge"},
        Refused{fit_with({"--runs", "10"}),
                "--runs belongs to maxtrait test; maxtrait fit runs no permutations"},
        Refused{fit_with({"--seed=-3"}),
                "--seed belongs to maxtrait test; maxtrait fit runs no permutations"},
        Refused{fit_with({"--colour"}), "The following argument was not expected: --colour"},
        Refused{fit_with({"--tolerance"}), "--tolerance needs a value"},
        Refused{fit_with({"--trait-count", "4"}),
                "--trait-count is given more than once; give it once"},
        Refused{{"fit", "--traits", "t", "--trait-count", "31", "--abundance", "a", "--test", "1",
                 "--out", "o"},
                "--trait-count 31 is refused: Please enter a whole number from 1 to 30."},
        Refused{{"fit", "--traits", "t", "--trait-count", "3.0", "--abundance", "a", "--test", "1",
                 "--out", "o"},
                "--trait-count \"3.0\" is not a whole number; Please enter a whole number from 1 "
                "to 30."},
        Refused{{"fit", "--traits", "t", "--trait-count", "3 4", "--abundance", "a", "--test", "1",
                 "--out", "o"},
                "--trait-count \"3 4\" is not a whole number; Please enter a whole number from 1 "
                "to 30."},
        Refused{{"fit", "--traits", "t", "--trait-count", "3", "--abundance", "a", "--test", "4",
                 "--out", "o"},
                "--test 4 is refused: Please enter the column number of a trait from 1 to 3."},
        Refused{{"fit", "--traits", "t", "--trait-count", "3", "--abundance", "a", "--test", "1,,2",
                 "--out", "o"},
                "--test \"\" is refused: Please enter the column number of a trait from 1 to 3."},
        Refused{{"fit", "--traits", "t", "--trait-count", "3", "--abundance", "a", "--test", "",
                 "--out", "o"},
                "--test needs at least one trait"},
        Refused{{"fit", "--traits", "t", "--trait-count", "2", "--abundance", "a", "--test",
                 "1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1,2,1", "--out", "o"},
                "--test lists 31 traits: Please enter a whole number from 1 to 30."},
        Refused{fit_with({"--given",
                          "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,"
                          "1"}),
                "--given lists 30 traits: Please enter a whole number from 0 to 29, as the two "
                "sets together hold at most 30 traits."},
        // Each trait once, in one list or the other.
        Refused{{"fit", "--traits", "t", "--trait-count", "3", "--abundance", "a", "--test",
                 "1,3,1", "--out", "o"},
                "--test names 1 twice: list each trait once"},
        Refused{fit_with({"--given", "3, 03"}),
                "--given names one trait twice, as 3 and 03: list each trait once"},
        Refused{fit_with({"--given", "1,2"}),
                "--test and --given both name 2: a trait is either tested or given"},
        Refused{fit_with({"--given", "02"}),
                "--test 2 and --given 02 name the same trait: a trait is either tested or given"},
        Refused{fit_with({"--given", "0"}),
                "--given 0 is refused: Please enter the column number of a trait from 1 to 3."},
        Refused{fit_with({"--quadrats", "0"}),
                "--quadrats 0 is refused: Please enter a whole number from 1 to 2147483647."},
        Refused{fit_with({"--quadrats", "99999999999"}),
                "--quadrats \"99999999999\" is not a whole number; Please enter a whole number "
                "from 1 to 2147483647."},
        Refused{fit_with({"--tolerance", "1e4"}),
                "--tolerance 1e4 is refused: Please enter a tolerance below 1, such as 1e-6."},
        Refused{fit_with({"--tolerance", "1d39"}),
                "--tolerance 1d39 is refused: Please enter a tolerance below 1, such as 1e-6."},
        Refused{fit_with({"--tolerance", "small"}),
                "--tolerance \"small\" is not a number; Please enter a tolerance below 1, such as "
                "1e-6."},
        Refused{fit_with({"--max-passes", "0"}),
                "--max-passes 0 is refused: Please enter a whole number of 1 or more."},
        Refused{fit_with({"--runs", "0"}, "test"),
                "--runs 0 is refused: Please enter a whole number of 1 or more."},
        Refused{fit_with({"--seed", "0"}, "test"),
                "--seed 0 is refused: Please enter a whole number from -2147483647 to 2147483647 "
                "but 0 (a positive seed s draws the stream of -s)."},
        Refused{fit_with({"--seed", "-2147483648"}, "test"),
                "--seed -2147483648 is refused: Please enter a whole number from -2147483647 to "
                "2147483647 but 0 (a positive seed s draws the stream of -s)."},
        Refused{fit_with({"--seed", "2147483648"}, "test"),
                "--seed \"2147483648\" is not a whole number; Please enter a whole number from "
                "-2147483647 to 2147483647 but 0 (a positive seed s draws the stream of -s)."},
        Refused{fit_with({"--threads", "0"}),
                "--threads 0 is refused: Please enter a whole number from 1 to 1024, or auto "
                "(every core)."},
        Refused{fit_with({"--threads", "Auto"}),
                "--threads \"Auto\" is not a whole number; Please enter a whole number from 1 to "
                "1024, or auto (every core)."},
        // The exact solver and the early stop.
        Refused{fit_with({"--solver", "exact", "--tolerance", "1e-6"}),
                "--tolerance is refused with --solver exact, whose fits stop once every "
                "constraint is met to 1e-12"},
        Refused{fit_with({"--solver", "exact", "--max-passes", "10"}),
                "--max-passes is refused with --solver exact, whose fits stop once every "
                "constraint is met to 1e-12"},
        Refused{fit_with({"--solver", "newton"}),
                "--solver \"newton\" is refused: Please enter iterative or exact."},
        Refused{fit_with({"--stop-early"}),
                "--stop-early belongs to maxtrait test; maxtrait fit runs no permutations"},
        Refused{fit_with({"--alpha", "0.1"}, "test"),
                "--alpha is the level of --stop-early; give both or neither"},
        Refused{fit_with({"--stop-early", "--alpha", "1"}, "test"),
                "--alpha 1 is refused: Please enter a level between 0 and 1, such as 0.05."},
        // How the permutations are drawn.
        Refused{fit_with({"--permute", "per-run"}),
                "--permute belongs to maxtrait test; maxtrait fit runs no permutations"},
        Refused{fit_with({"--strata", "groups.csv"}),
                "--strata belongs to maxtrait test; maxtrait fit runs no permutations"},
        Refused{fit_with({"--permute", "per-site"}, "test"),
                "--permute \"per-site\" is refused: Please enter per-run or per-quadrat."},
        Refused{fit_with({"--strata", "groups.txt"}, "test"),
                "--strata \"groups.txt\" is a table of species and group: give it a .csv or "
                ".tsv name, or --format csv|tsv"},
        // Where the checkpoint is kept, or none.
        Refused{fit_with({"--no-checkpoint"}),
                "--no-checkpoint belongs to maxtrait test; maxtrait fit runs no permutations"},
        Refused{fit_with({"--no-checkpoint", "--checkpoint", "ck"}, "test"),
                "--checkpoint FILE keeps a checkpoint and --no-checkpoint keeps none; give one "
                "of them"},
        Refused{fit_with({"--no-checkpoint", "--resume"}, "test"),
                "--resume goes on from the checkpoint, which --no-checkpoint turns off; give one "
                "of them"},
        Refused{fit_with({"--checkpoint-every", "10", "--no-checkpoint"}, "test"),
                "--checkpoint-every times the checkpoint, which --no-checkpoint turns off; give "
                "one of them"},
        Refused{{"report"}, "DIR is required"},
        Refused{{"report", "a", "b"}, "The following argument was not expected: b"},
        Refused{fit_with({"--progress", "sometimes"}),
                "--progress \"sometimes\" is refused: Please enter auto, always or never."}));

}  // namespace
