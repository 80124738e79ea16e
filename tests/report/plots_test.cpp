/*
 * Renders each plot of the report to an SVG string from small synthetic data and checks what a
 * reader of that string could find wrong. Most tests read the document twice: the JSON in its
 * metadata element says what was counted, left out and scaled, and the drawn tags and captions
 * must agree with it. The small text helpers cut tags, groups and words out of the string without
 * an XML parser, and xmllint judges validity separately. The builders give the same values on each
 * run, so expected counts can be written down or recounted from the input.
 */
#include "report/plots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/svg.h"
#include "support/markup_text.h"
#include "support/temp_folder.h"

namespace {

using nlohmann::json;

// The JSON is stored as escaped character data, so it goes through markup_text before it is
// parsed. The result is a null value when either tag is absent.
json metadata(const std::string& svg) {
  const std::size_t open = svg.find("<metadata>");
  const std::size_t close = svg.find("</metadata>");
  if (open == std::string::npos || close == std::string::npos) return json();
  const std::size_t from = open + std::string("<metadata>").size();
  return json::parse(markup_text(std::string_view(svg).substr(from, close - from)));
}

// The start tag of the element with this id.
std::string element(const std::string& svg, const std::string& id) {
  // The closing quote is part of the search, so "trait-1" does not match "trait-10", and the
  // leading id=" keeps "frame" from matching "per-sd-frame". From the hit the start tag is widened
  // back to its "<" and on to the next ">".
  const std::size_t at = svg.find("id=\"" + id + "\"");
  if (at == std::string::npos) return "";
  const std::size_t open = svg.rfind('<', at);
  return svg.substr(open, svg.find('>', at) - open + 1);
}

// The leading space keeps "x" from matching inside "cx" and "y" inside "cy". The value begins
// after the space, the name, the equals sign and the quote, hence size plus 3, and stod stops at
// the closing quote. A missing attribute, or an empty tag from element(), gives NaN, which fails
// every ordered, equality or nearness check made on it.
double attribute(const std::string& tag, const std::string& name) {
  const std::size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return std::nan("");
  return std::stod(tag.substr(at + name.size() + 3));
}

// The search resumes one character after each hit, so overlapping matches would count separately.
// The patterns used in these tests cannot overlap themselves.
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The text of the group with this id, up to its closing tag (groups of the
// plots nest at most one level).
std::string group(const std::string& svg, const std::string& id) {
  const std::size_t at = svg.find("<g id=\"" + id + "\"");
  if (at == std::string::npos) return "";
  // Counts opening and closing tags from the group's own "<g" on: for a group holding one inner
  // group the depth runs 1, 2, 1, 0, and the text is cut where it returns to 0. The loop has no
  // other way to finish normally; without a matching end tag, compare throws once i passes the end
  // of the string.
  std::size_t depth = 0;
  for (std::size_t i = at;; ++i) {
    if (svg.compare(i, 2, "<g") == 0) ++depth;
    if (svg.compare(i, 4, "</g>") == 0 && --depth == 0) return svg.substr(at, i + 4 - at);
  }
}

// The words of the <text> element with this id, its lines (<tspan>s)
// joined by single spaces.
std::string words_of(const std::string& svg, const std::string& id) {
  const std::size_t at = svg.find("<text id=\"" + id + "\"");
  if (at == std::string::npos) return "";
  const std::string markup = svg.substr(at, svg.find("</text>", at) - at);
  std::string words;
  bool in_tag = false;
  // Each tag boundary and line end adds a space unless one is already there, so "<tspan>a
  // b</tspan>", a line end and "<tspan>c</tspan>" become "a b c" once the ends are trimmed.
  // Callers can then look for a phrase wherever the caption happened to be wrapped.
  for (const char c : markup) {
    if (c == '<' || c == '>') {
      in_tag = c == '<';
      if (!words.empty() && words.back() != ' ') words += ' ';
      continue;
    }
    if (in_tag) continue;
    if (c == '\n') {
      if (!words.empty() && words.back() != ' ') words += ' ';
    } else {
      words += c;
    }
  }
  while (!words.empty() && words.back() == ' ') words.pop_back();
  while (!words.empty() && words.front() == ' ') words.erase(0, 1);
  // The references are decoded only after the tags are gone; decoded earlier, an escaped "<" in
  // the words would be taken for the start of a tag.
  return markup_text(words);
}

// xmllint's verdict on the document against the SVG 1.1 DTD: "" when valid.
std::string dtd_errors(const std::string& svg) {
  const TempFolder folder("plots");
  const auto file = folder.path() / "plot.svg";
  const auto log = folder.path() / "xmllint.txt";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // xmllint opens the file.
  std::ofstream(file, std::ios::binary) << svg;
  // Both paths are macros that the build has to define. --nonet keeps xmllint from fetching
  // anything, so the verdict rests on the local DTD, and the messages on stderr go to the log.
  const std::string command = std::string(MAXTRAIT_XMLLINT) + " --noout --nonet --dtdvalid " +
                              MAXTRAIT_SVG11_DTD + " " + file.string() + " 2>" + log.string();
  const int status = std::system(command.c_str());
  std::ifstream in(log);
  std::string messages((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the exit status decides. On failure the text starts with the status, so it is not empty
  // even if xmllint wrote nothing or could not be started, and a comparison with "" still fails.
  return status == 0 ? "" : "xmllint status " + std::to_string(status) + ": " + messages;
}

// A fixed stream of values in [0, 1).
std::vector<double> uniform(std::size_t n, std::uint64_t seed) {
  std::vector<double> v(n);
  for (auto& x : v) {
    // The multiplication wraps modulo 2^64, which is defined for unsigned integers and is part of
    // the generator. The upper 53 bits are then scaled by 2^-53: they fit a double exactly, and
    // the largest result is 1 - 2^-53, so 1 is never reached.
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    x = static_cast<double>(seed >> 11) * 0x1p-53;
  }
  return v;
}

// Builds the input of the plot from raw statistics, counting runs strictly above D and runs at or
// above it. For statistics 1, 2, 3 and D = 2 that is 1 and 2, so the null probability is 1/3 and
// the p-value (2 + 1) / (3 + 1) = 0.75. A NaN statistic fails both comparisons but still counts in
// runs. The list must not be empty, since the null probability divides by its size.
report::NullDistribution null_runs(std::vector<double> statistics, double d) {
  report::NullDistribution data;
  // Read before the move on the next line, which leaves the parameter without a dependable size.
  data.runs = static_cast<std::int64_t>(statistics.size());
  data.statistics = std::move(statistics);
  data.D = d;
  data.exceeding = 0;
  data.at_least = 0;
  for (const double s : data.statistics) {
    data.exceeding += s > d ? 1 : 0;
    *data.at_least += s >= d ? 1 : 0;
  }
  data.null_probability = data.exceeding / static_cast<double>(data.runs);
  data.p_value = static_cast<double>(*data.at_least + 1) / static_cast<double>(data.runs + 1);
  return data;
}

// Where the marker of D must sit: D's place on the axis the metadata gives.
double axis_position(const json& meta, double v) {
  // Plain linear interpolation: with an axis from 0 to 10 drawn over pixels 80 to 680, a value of
  // 6.3 lands at 80 + 0.63 * 600 = 458. The two axis ends must differ, and their difference must
  // be finite.
  const double lo = meta["axis"]["x"][0];
  const double hi = meta["axis"]["x"][1];
  const double left = meta["axis"]["pixels"][0];
  const double right = meta["axis"]["pixels"][1];
  return left + (v - lo) / (hi - lo) * (right - left);
}

// The rectangle with this id (a plot's frame).
struct Box {
  double left, top, right, bottom;
};
// SVG's y grows downwards, so top is the smaller number and bottom is top plus height. If the id
// is missing all four sides are NaN and the comparisons made with them fail.
Box box_of(const std::string& svg, const std::string& id = "frame") {
  const std::string tag = element(svg, id);
  const double x = attribute(tag, "x");
  const double y = attribute(tag, "y");
  return {x, y, x + attribute(tag, "width"), y + attribute(tag, "height")};
}

// A margin a reader sees between a mark and the frame's edge.
constexpr double kVisibleMargin = 10;

TEST(SvgWriter, Numbers) {
  // Coordinates are written with at most two decimals, without trailing zeros or an exponent. The
  // less obvious cases are a tiny negative, which must not become "-0", a NaN, which is written as
  // 0, and 199.996, where the rounding carries into the whole part.
  const std::vector<std::pair<double, std::string>> numbers = {
      {3.0, "3"},          {12.5, "12.5"},    {-0.25, "-0.25"}, {1.0 / 3.0, "0.33"}, {-1e-9, "0"},
      {2.0 / 3.0, "0.67"}, {1e7, "10000000"}, {NAN, "0"},       {199.996, "200"}};
  for (const auto& [v, text] : numbers) EXPECT_EQ(report::svg::number(v), text) << v;
}

TEST(NullDistributionPlot, CountsSumToTheRunsAndTheMarkerSitsAtD) {
  std::vector<double> stats = uniform(999, 7);
  // Squaring crowds the values towards 0, so the histogram is skewed within 0 to 10 and D = 6.3
  // lies in its thinner right part.
  for (auto& s : stats) s = 10.0 * s * s;
  // Two runs tied with D: at or above it, not above it.
  stats[0] = stats[1] = 6.3;
  int above = 0;
  for (const double s : stats) above += s > 6.3 ? 1 : 0;
  const auto data = null_runs(stats, 6.3);
  const std::string svg = report::null_distribution_svg(data);
  EXPECT_EQ(dtd_errors(svg), "");
  const json meta = metadata(svg);
  std::int64_t sum = 0;
  for (const auto& c : meta["counts"]) sum += c.get<std::int64_t>();
  EXPECT_EQ(sum, 999);
  ASSERT_EQ(meta["bins"].size(), meta["counts"].size() + 1);
  EXPECT_EQ(meta["rule"], "freedman-diaconis");
  // Every statistic in the bin whose edges hold it.
  std::vector<std::int64_t> recount(meta["counts"].size());
  for (const double s : stats) {
    // Bins are closed on the left and open on the right, except the last, which also holds the
    // maximum. With edges 0, 5, 10 the value 5 moves on to the second bin, and 10 stays there
    // because the index stops at the last bin.
    std::size_t i = 0;
    while (i + 2 < meta["bins"].size() && s >= meta["bins"][i + 1].get<double>()) ++i;
    ++recount[i];
  }
  EXPECT_EQ(json(recount), meta["counts"]);
  EXPECT_EQ(meta["D"], 6.3);
  EXPECT_EQ(meta["runs"], 999);
  const std::string marker = element(svg, "observed-D");
  ASSERT_NE(marker, "");
  // Coordinates are rounded to two decimals, an error of at most 0.005, so 0.006 is just wide
  // enough. The same tolerance is used for the other positions in these tests.
  EXPECT_NEAR(attribute(marker, "x1"), axis_position(meta, 6.3), 0.006);
  EXPECT_EQ(attribute(marker, "x1"), attribute(marker, "x2"));
  // The p-value leads, the null probability beside it.
  const std::string b = std::to_string(above + 2);
  EXPECT_EQ(meta["at_least"], above + 2);
  EXPECT_EQ(meta["exceeding"], above);
  const std::string p_line = "id=\"caption\" x=\"80\" y=\"470\">p-value " +
                             report::svg::significant((above + 3) / 1000.0, 4) + " = (" + b +
                             " + 1) / (999 + 1): " + b + " of 999 runs at or above D</text>";
  const std::string null_line = "id=\"caption-null\" x=\"80\" y=\"490\">null probability " +
                                report::svg::significant(above / 999.0, 4) + ": " +
                                std::to_string(above) + " runs strictly above D</text>";
  EXPECT_NE(svg.find(p_line), std::string::npos) << p_line;
  EXPECT_NE(svg.find(null_line), std::string::npos) << null_line;
}

TEST(NullDistributionPlot, TicksAreRoundSteps) {
  const std::string svg = report::null_distribution_svg(null_runs(uniform(500, 3), 0.37));
  const std::string ticks = group(svg, "x-ticks");
  std::vector<double> values;
  // Each tick label follows a tag that ends in none">, which is six characters long, so the number
  // starts at at + 6. The labels are read as printed, so a label rounded too far would show up as
  // an uneven step.
  for (std::size_t at = ticks.find("none\">"); at != std::string::npos;
       at = ticks.find("none\">", at + 1)) {
    values.push_back(std::stod(ticks.substr(at + 6)));
  }
  ASSERT_GE(values.size(), 3u);
  const double step = values[1] - values[0];
  // Scales the step by tens into 1 to 10 so that only its leading figure is left: a step of 0.05
  // becomes 5 and a step of 20 becomes 2. The tolerance absorbs the rounding of those
  // multiplications and divisions.
  double mantissa = step;
  while (mantissa >= 10) mantissa /= 10;
  while (mantissa < 1) mantissa *= 10;
  EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
              std::abs(mantissa - 5) < 1e-9)
      << step;
  for (std::size_t i = 1; i < values.size(); ++i)
    EXPECT_NEAR(values[i] - values[i - 1], step, 1e-9);
}

TEST(NullDistributionPlot, BinRules) {
  struct Case {
    const char* name;
    std::vector<double> statistics;
    const char* rule;
    std::size_t bins;
  };
  std::vector<double> even(512);
  // For 0 to 511 the interpolated quartiles are 127.75 and 383.25, so the IQR is 255.5. The cube
  // root of 512 is 8, which makes the bin width 2 * 255.5 / 8 = 63.875, exactly an eighth of the
  // range of 511.
  for (std::size_t i = 0; i < even.size(); ++i) even[i] = static_cast<double>(i);
  std::vector<double> tied(100, 5.0);  // IQR 0: Sturges, ceil(log2 100) + 1 = 8
  tied[0] = 1.0;
  tied[99] = 20.0;
  std::vector<double> tied_1000(1000, 2.0);  // ceil(log2 1000) + 1 = 11
  tied_1000[3] = 0.5;
  // An exact power of two: log2 is already whole, so the ceiling must not add a bin. 100 values
  // reach the same 8 bins only by rounding 6.64 up to 7.
  std::vector<double> tied_128(128, 1.0);  // log2 128 + 1 = 8
  tied_128[127] = 3.0;
  const std::vector<Case> cases = {
      {"512 evenly spaced: 2 IQR / cbrt(n) = range / 8", even, "freedman-diaconis", 8},
      {"100 mostly tied", tied, "sturges", 8},
      {"1000 mostly tied", tied_1000, "sturges", 11},
      {"128 mostly tied", tied_128, "sturges", 8},
      {"one value", std::vector<double>(10, 3.0), "single value", 1},
  };
  for (const Case& c : cases) {
    // D is 4.0 in each case, which for the single-value case lies away from the statistics; the
    // expected one bin shows that D does not enter the binning.
    const json meta = metadata(report::null_distribution_svg(null_runs(c.statistics, 4.0)));
    EXPECT_EQ(meta["rule"], c.rule) << c.name;
    EXPECT_EQ(meta["counts"].size(), c.bins) << c.name;
    std::int64_t sum = 0;
    for (const auto& n : meta["counts"]) sum += n.get<std::int64_t>();
    EXPECT_EQ(sum, static_cast<std::int64_t>(c.statistics.size())) << c.name;
  }
}

TEST(NullDistributionPlot, DFarOutStaysInsideTheDrawnRange) {
  // The statistics lie in [0, 1), so the first two values of D are far to the right and far to the
  // left of them, and the axis has to stretch to take them in. 0.5 is the ordinary case.
  for (const double d : {1e6, -3e4, 0.5}) {
    const std::string svg = report::null_distribution_svg(null_runs(uniform(200, 11), d));
    EXPECT_EQ(dtd_errors(svg), "") << d;
    const json meta = metadata(svg);
    EXPECT_LE(meta["axis"]["x"][0].get<double>(), d);
    EXPECT_GE(meta["axis"]["x"][1].get<double>(), d);
    const double x = attribute(element(svg, "observed-D"), "x1");
    EXPECT_GE(x, meta["axis"]["pixels"][0].get<double>()) << d;
    EXPECT_LE(x, meta["axis"]["pixels"][1].get<double>()) << d;
    EXPECT_NEAR(x, axis_position(meta, d), 0.006) << d;
  }
}

TEST(NullDistributionPlot, TheMarkerOfDStandsClearOfTheFrame) {
  std::vector<double> low_half = uniform(200, 13);
  for (double& s : low_half) s *= 0.5;  // in [0, 0.5): the axis ends at 0.5
  std::vector<double> tail = uniform(99, 17);
  for (double& s : tail) s = 0.27 * s * s;
  // The first two cases put D on an end of the range the statistics fill, where a marker could
  // merge with the frame. In the third the statistics stay below 0.27 and D falls just short of
  // the round value 0.5. The last has D well inside.
  const struct {
    std::vector<double> statistics;
    double D;
  } cases[] = {{low_half, 0.5}, {low_half, 0.0}, {tail, 0.4997}, {low_half, 0.25}};
  for (const auto& c : cases) {
    const std::string svg = report::null_distribution_svg(null_runs(c.statistics, c.D));
    const Box frame = box_of(svg);
    const double x = attribute(element(svg, "observed-D"), "x1");
    EXPECT_GE(x, frame.left + kVisibleMargin) << c.D;
    EXPECT_LE(x, frame.right - kVisibleMargin) << c.D;
    EXPECT_NEAR(x, axis_position(metadata(svg), c.D), 0.006) << c.D;
  }
}

TEST(NullDistributionPlot, RangesNarrowOrWideAgainstTheirMagnitude) {
  const double big = 1e20;
  // Neighbouring doubles near 1e20 are 16384 apart, so the first case spans only two such steps,
  // and adding a finer bin width or tick step would leave the value unchanged. The second spans
  // 2e300, which is still finite. The second entry of each case serves as D.
  const std::vector<std::vector<double>> cases = {
      {big, std::nextafter(big, 2 * big), std::nextafter(std::nextafter(big, 2 * big), 2 * big)},
      {-1e300, 1e300, 0.0},
  };
  for (const auto& stats : cases) {
    const std::string svg = report::null_distribution_svg(null_runs(stats, stats[1]));
    EXPECT_EQ(dtd_errors(svg), "") << stats[0];
    const json meta = metadata(svg);
    std::int64_t sum = 0;
    for (const auto& n : meta["counts"]) sum += n.get<std::int64_t>();
    EXPECT_EQ(sum, 3);
    EXPECT_LE(meta["axis"]["x"][0].get<double>(), stats[1]);
    EXPECT_GE(meta["axis"]["x"][1].get<double>(), stats[1]);
  }
}

TEST(Plots, ValuesNearBothEndsOfTheDoublesGetAFiniteAxis) {
  // The span of these values is beyond the doubles: no tick step counts it.
  const double top = std::numeric_limits<double>::max();
  // In both lists the first value is the lowest and the second the highest, which the axis checks
  // at the end rely on. 1e308 - (-1e308) is 2e308, above the largest double of about 1.8e308, so a
  // plain subtraction gives infinity.
  const std::vector<std::vector<double>> cases = {{-1e308, 1e308}, {-top, top, 0.0, 1.0, 2.0}};
  for (const auto& values : cases) {
    const std::string null = report::null_distribution_svg(null_runs(values, values[1]));
    const std::string multipliers =
        report::multipliers_svg({{{"a", true, values, values}}, {}, true});
    for (const std::string& svg : {null, multipliers}) {
      EXPECT_EQ(dtd_errors(svg), "") << values[0];
      // The whole document is searched, not only its coordinates, so a title or caption of these
      // two plots containing the letters "nan" or "inf" would fail here as well.
      EXPECT_EQ(svg.find("nan"), std::string::npos) << values[0];
      EXPECT_EQ(svg.find("inf"), std::string::npos) << values[0];
    }
    const json meta = metadata(null);
    std::int64_t sum = 0;
    for (const auto& n : meta["counts"]) sum += n.get<std::int64_t>();
    EXPECT_EQ(sum, static_cast<std::int64_t>(values.size()));
    EXPECT_LE(meta["axis"]["x"][0].get<double>(), values[0]);
    EXPECT_GE(meta["axis"]["x"][1].get<double>(), values[1]);
  }
}

TEST(NullDistributionPlot, NonFiniteRunsAreLeftOutAndCounted) {
  std::vector<double> stats = uniform(50, 5);
  stats[4] = std::nan("");
  stats[9] = INFINITY;
  const std::string svg = report::null_distribution_svg(null_runs(stats, 0.2));
  EXPECT_EQ(dtd_errors(svg), "");
  const json meta = metadata(svg);
  // NaN and infinity share one entry with a count of 2. Both stay out of the bins, so 48 of the 50
  // statistics remain to be counted.
  EXPECT_EQ(meta["left_out"], json::parse(R"([{"count": 2, "why": "statistic not finite"}])"));
  EXPECT_EQ(meta["statistics"], 48);
  std::int64_t sum = 0;
  for (const auto& n : meta["counts"]) sum += n.get<std::int64_t>();
  EXPECT_EQ(sum, 48);
}

report::ObservedPredicted abundances(std::size_t n, std::uint64_t seed) {
  report::ObservedPredicted data;
  // Two draws per state: the even one sets the prediction, 10^(-4u), between 1e-4 and 1, and the
  // odd one a factor from 0.5 to 1.5 that turns it into the observed value. Observed values can
  // therefore come out above 1.
  const std::vector<double> u = uniform(2 * n, seed);
  for (std::size_t i = 0; i < n; ++i) {
    // Predictions over four decades; a tenth of the states absent.
    const double p = std::pow(10.0, -4.0 * u[2 * i]);
    data.predicted.push_back(static_cast<float>(p));
    data.observed.push_back(i % 10 == 3 ? 0.0f : static_cast<float>(p * (0.5 + u[2 * i + 1])));
  }
  // Not computed from the pairs. It is a fixed number whose four decimals must appear unchanged in
  // the plot's text.
  data.r2 = 0.8125;
  return data;
}

TEST(ObservedPredictedPlot, PointsAndCountedCellsAddUpToTheInput) {
  // One size on each side of the switch from single points to counted cells: 100 pairs are all
  // drawn as circles, while of 200000 more than nine tenths must be in cells. The size also serves
  // as the seed.
  for (const std::size_t n : {std::size_t{100}, std::size_t{200000}}) {
    const std::string svg = report::observed_predicted_svg(abundances(n, n));
    EXPECT_EQ(dtd_errors(svg), "") << n;
    const json meta = metadata(svg);
    std::int64_t in_cells = 0;
    for (const auto& cell : meta["cells"]) {
      EXPECT_GT(cell[2].get<std::int64_t>(), 0) << cell;
      in_cells += cell[2].get<std::int64_t>();
    }
    EXPECT_EQ(meta["binned"], in_cells) << n;
    // Each pair is either a drawn point or counted in exactly one cell. A pair lost between the
    // two, or present in both, breaks this sum.
    EXPECT_EQ(meta["points"].get<std::int64_t>() + in_cells, static_cast<std::int64_t>(n)) << n;
    EXPECT_EQ(meta["left_out"], json::array());
    EXPECT_EQ(count_of(group(svg, "points"), "<circle"), meta["points"].get<std::size_t>()) << n;
    if (n == 100) {
      EXPECT_EQ(meta["binned"], 0);
    } else {
      EXPECT_GT(in_cells, static_cast<std::int64_t>(n) * 9 / 10);
      // The absent states have their own row of cells (row -1).
      std::int64_t absent = 0;
      for (const auto& cell : meta["cells"]) {
        if (cell[1] == -1) absent += cell[2].get<std::int64_t>();
      }
      EXPECT_GT(absent, 0);
    }
    EXPECT_NE(svg.find("R2 = 0.8125"), std::string::npos);
    EXPECT_NE(element(svg, "one-to-one"), "");
  }
}

TEST(ObservedPredictedPlot, AbsentStatesLieOnTheBottomBand) {
  report::ObservedPredicted data;
  data.observed = {0.0f, 0.5f, 0.25f};
  data.predicted = {0.1f, 0.5f, 0.4f};
  const std::string svg = report::observed_predicted_svg(data);
  const std::string band = element(svg, "observed-zero-band");
  const double band_middle = attribute(band, "y") + attribute(band, "height") / 2;
  const std::string points = group(svg, "points");
  // The absent state is the first pair of the input, and the check takes the first circle of the
  // group for it, so it depends on the points being written in input order.
  const std::size_t first = points.find("<circle");
  EXPECT_EQ(attribute(points.substr(first, points.find('>', first) - first), "cy"), band_middle);
}

TEST(ObservedPredictedPlot, AxesSpanTheObservedDecadesToOne) {
  // An absent state predicted at 1e-44 (a fit at its pass cap) and one at
  // 3e-7: below the decade of the smallest observed abundance, 0.004.
  report::ObservedPredicted data;
  // The smallest positive observed value is 0.004, whose log10 is about -2.4, so the axis starts
  // at the whole decade -3 and ends at 0, that is at 1. The last state, predicted at exactly 0, is
  // not one of the two held at the axis end: it is among the five circles checked below.
  data.observed = {0.5f, 0.25f, 0.004f, 0.2455f, 0.0f, 0.0f, 0.0f};
  data.predicted = {0.4f, 0.3f, 0.005f, 0.29f, 1e-44f, 3e-7f, 0.0f};
  const std::string svg = report::observed_predicted_svg(data);
  EXPECT_EQ(dtd_errors(svg), "");
  const json meta = metadata(svg);
  EXPECT_EQ(meta["grid"]["log10_lo"], -3);
  EXPECT_EQ(meta["grid"]["log10_hi"], 0);
  EXPECT_EQ(meta["left_out"], json::array());
  ASSERT_EQ(meta["at_axis_end"].size(), 1u);
  EXPECT_EQ(meta["at_axis_end"][0]["count"], 2);
  EXPECT_EQ(meta["at_axis_end"][0]["end"], "left");
  EXPECT_NE(meta["at_axis_end"][0]["why"].get<std::string>().find("smallest positive observed"),
            std::string::npos);
  // Drawn as their own marks at the axis's left end, the rest as points.
  const Box frame = box_of(svg);
  const std::string below = group(svg, "below-axis");
  EXPECT_EQ(count_of(below, "<path"), 2u);
  // The marks start 5 units left of the frame. The space at the end of the pattern closes the
  // number, so that 75 would not match 75.5.
  EXPECT_EQ(count_of(below, "d=\"M" + report::svg::number(frame.left - 5) + " "), 2u);
  EXPECT_EQ(count_of(group(svg, "points"), "<circle"), 5u);
  EXPECT_NE(svg.find("2 predicted below 0.001, the decade of the smallest observed abundance"),
            std::string::npos);
  // Without such states, nothing is drawn or said apart.
  data.predicted[4] = data.predicted[5] = 0.001f;
  // As a float, 0.001 is slightly above the decimal value, so both states now fall inside the axis
  // that starts at 10^-3, and the group and its note must disappear altogether.
  const std::string inside = report::observed_predicted_svg(data);
  EXPECT_EQ(metadata(inside)["at_axis_end"], json::array());
  EXPECT_EQ(group(inside, "below-axis"), "");
  EXPECT_EQ(inside.find("predicted below"), std::string::npos);
}

TEST(ObservedPredictedPlot, NonFinitePairsAreLeftOutAndCounted) {
  auto data = abundances(30000, 9);
  // Three different pairs are spoiled, each in its own way: a NaN, an infinity and a negative
  // value. They share one reason, so the count is 3.
  data.observed[5] = std::nanf("");
  data.predicted[6] = INFINITY;
  data.predicted[7] = -1.0f;
  const std::string svg = report::observed_predicted_svg(data);
  EXPECT_EQ(dtd_errors(svg), "");
  const json meta = metadata(svg);
  EXPECT_EQ(meta["left_out"], json::parse(R"([{"count": 3,
                            "why": "observed or predicted abundance not finite or negative"}])"));
  EXPECT_EQ(meta["points"].get<std::int64_t>() + meta["binned"].get<std::int64_t>(), 30000 - 3);
}

TEST(ObservedPredictedPlot, TenMillionPairsStayUnderFiveMegabytes) {
  const std::size_t n = 10'000'000;
  const std::string svg = report::observed_predicted_svg(abundances(n, 1));
  // 5 MiB is 5242880 bytes, about half a byte per pair, so the limit can only hold if nearly all
  // pairs are merged into cells.
  EXPECT_LT(svg.size(), 5u << 20);
  const json meta = metadata(svg);
  EXPECT_EQ(meta["points"].get<std::int64_t>() + meta["binned"].get<std::int64_t>(),
            static_cast<std::int64_t>(n));
}

// No fit outcomes are given, so no value is marked as a bad fit. The second label carries all five
// characters that XML escapes, and the third trait has one NaN that must be left out.
report::ModelMultipliers three_traits() {
  return {{{"height", true, {0.5, -1.25, 2.0, 0.0}, {}},
           {"leaf <area> & \"mass\" 'x'", false, {1.0, 1.5, -0.5, 0.25}, {}},
           {"trait 3", true, {-2.0, -1.0, NAN, 0.5}, {}}},
          {},
          false};
}

TEST(MultipliersPlot, OneGroupPerTraitWithItsValues) {
  const auto traits = three_traits().traits;
  const std::string svg = report::multipliers_svg(three_traits());
  EXPECT_EQ(dtd_errors(svg), "");
  const json meta = metadata(svg);
  ASSERT_EQ(meta["traits"].size(), 3u);
  // Ids in the SVG count from 1 while the metadata array counts from 0, so trait-1 belongs to
  // traits[0].
  for (std::size_t t = 0; t < traits.size(); ++t) {
    const std::string id = "trait-" + std::to_string(t + 1);
    const std::string g = element(svg, id);
    ASSERT_NE(g, "") << id;
    EXPECT_NE(g.find(traits[t].tested ? "class=\"tested\"" : "class=\"conditioning\""),
              std::string::npos);
    EXPECT_EQ(meta["traits"][t]["label"], traits[t].label);
    EXPECT_EQ(meta["traits"][t]["tested"], traits[t].tested);
  }
  EXPECT_EQ(element(svg, "trait-4"), "");
  EXPECT_EQ(meta["traits"][0]["values"], json({0.5, -1.25, 2.0, 0.0}));
  // The NaN is dropped rather than kept as a gap, so a position in this list no longer equals the
  // quadrat's number once a value before it has been left out.
  EXPECT_EQ(meta["traits"][2]["values"], json({-2.0, -1.0, 0.5}));
  EXPECT_EQ(meta["traits"][2]["left_out"], json::parse(R"([{"count": 1, "why": "not finite"}])"));
  EXPECT_EQ(count_of(group(svg, "trait-3"), "<circle"), 3u);
  EXPECT_NE(svg.find(">standardized multiplier<"), std::string::npos);
  EXPECT_NE(element(svg, "zero-line"), "");
}

TEST(MultipliersPlot, TheLegendListsWhatThePlotShows) {
  report::ModelMultipliers tested_only{
      {{"SLA", true, {1.0, 2.0}, {}}, {"Height", true, {0.5, -0.5}, {}}}, {}, false};
  // An entry belongs in the legend only if the plot has something to which it applies. This data
  // has no conditioning trait, no bad fit and nothing beyond the axis, so the tested trait must
  // stand alone.
  const std::string legend = group(report::multipliers_svg(tested_only), "legend");
  EXPECT_NE(legend.find(">tested trait<"), std::string::npos);
  EXPECT_EQ(legend.find("conditioning"), std::string::npos);
  EXPECT_EQ(legend.find("not converged"), std::string::npos);
  EXPECT_EQ(legend.find("on the edge"), std::string::npos);
  EXPECT_EQ(legend.find("beyond the axis"), std::string::npos);
  const std::string both = group(report::multipliers_svg(three_traits()), "legend");
  EXPECT_NE(both.find(">tested trait<"), std::string::npos);
  EXPECT_NE(both.find(">conditioning trait<"), std::string::npos);
}

using report::FitEnd;

// Two traits over 7 quadrats: 3 converged fits, 2 that did not converge
// and 2 on the edge, with multipliers far beyond the converged ones.
report::ModelMultipliers with_bad_fits() {
  // Values and outcomes are matched by position. Quadrat 4 did not converge and holds the huge
  // values, 5 is on the edge with NaN, 6 did not converge but has ordinary values, and 7 is on the
  // edge, far out for SLA and ordinary for Height.
  return {{{"SLA", true, {0.5, -1.0, 1.5, 2e6, NAN, 1.2, -3e5}, {}},
           {"Height", false, {1.0, 0.5, -0.5, -4e6, NAN, 0.2, 0.1}, {}}},
          {FitEnd::converged, FitEnd::converged, FitEnd::converged, FitEnd::not_converged,
           FitEnd::edge, FitEnd::not_converged, FitEnd::edge},
          false};
}

TEST(MultipliersPlot, TheAxisKeepsToTheConvergedFitsAndTheOthersAreMarked) {
  const std::string svg = report::multipliers_svg(with_bad_fits());
  EXPECT_EQ(dtd_errors(svg), "");
  const json meta = metadata(svg);
  EXPECT_EQ(meta["fits"]["not_converged"], json({4, 6}));
  EXPECT_EQ(meta["fits"]["edge"], json({5, 7}));
  // The axis over the converged fits' -1 to 1.5 (and 0), not over millions.
  EXPECT_EQ(meta["axis"]["lo"], -1.0);
  EXPECT_EQ(meta["axis"]["hi"], 1.5);
  EXPECT_EQ(meta["axis"]["spans"], "0 and the converged fits");
  const json& sla = meta["traits"][0];
  EXPECT_EQ(sla["values"], json({0.5, -1.0, 1.5, 2e6, 1.2, -3e5}));
  // The box is drawn from the converged values only. Sorted, these are -1, 0.5 and 1.5, and the
  // interpolated quartiles lie halfway between neighbours, at -0.25 and 1.
  EXPECT_EQ(sla["box"], json({-1.0, -0.25, 0.5, 1.0, 1.5}));
  ASSERT_EQ(sla["left_out"].size(), 1u);
  EXPECT_EQ(sla["left_out"][0]["count"], 1);
  EXPECT_NE(sla["left_out"][0]["why"].get<std::string>().find("on the edge"), std::string::npos);
  ASSERT_EQ(sla["at_axis_end"].size(), 2u);
  EXPECT_EQ(sla["at_axis_end"][0]["end"], "top");
  EXPECT_EQ(sla["at_axis_end"][0]["count"], 1);
  EXPECT_EQ(sla["at_axis_end"][1]["end"], "bottom");
  EXPECT_EQ(sla["at_axis_end"][1]["count"], 1);

  // SLA: 3 converged points, a cross for quadrat 6, a triangle with its
  // count at each end; Height: a cross (6), a diamond (7), one below.
  const std::string sla_group = group(svg, "trait-1");
  EXPECT_EQ(count_of(sla_group, "<circle"), 3u);
  EXPECT_EQ(count_of(sla_group, "class=\"not-converged\""), 1u);
  EXPECT_EQ(count_of(sla_group, "class=\"above-axis\""), 1u);
  EXPECT_EQ(count_of(sla_group, "class=\"below-axis\""), 1u);
  // SLA's quadrat 7 is on the edge, but at -3e5 it also lies below the axis and is drawn as a
  // triangle instead of a diamond; quadrat 5 is NaN and not drawn. That leaves no edge mark, while
  // Height's quadrat 7 at 0.1 keeps its own.
  EXPECT_EQ(count_of(sla_group, "class=\"edge\""), 0u);
  const std::string height = group(svg, "trait-2");
  EXPECT_EQ(count_of(height, "class=\"not-converged\""), 1u);
  EXPECT_EQ(count_of(height, "class=\"edge\""), 1u);
  EXPECT_EQ(count_of(height, "class=\"above-axis\""), 0u);
  EXPECT_EQ(count_of(height, "class=\"below-axis\""), 1u);
  EXPECT_NE(height.find(">1</text>"), std::string::npos);
  const std::string legend = group(svg, "legend");
  for (const char* entry : {">not converged<", ">on the edge<", ">beyond the axis<"}) {
    EXPECT_NE(legend.find(entry), std::string::npos) << entry;
  }
  // Every point and mark inside the frame, clear of its edges.
  const Box frame = box_of(svg);
  for (const std::string& g : {sla_group, height}) {
    // The circles must keep the full visible margin. The paths in the second loop need only lie
    // strictly inside the frame; their y is the number after the first space, since a path starts
    // with M, x and y.
    for (std::size_t at = g.find(" cy=\""); at != std::string::npos;
         at = g.find(" cy=\"", at + 1)) {
      const double cy = std::stod(g.substr(at + 5));
      EXPECT_GE(cy, frame.top + kVisibleMargin);
      EXPECT_LE(cy, frame.bottom - kVisibleMargin);
    }
    for (std::size_t at = g.find(" d=\"M"); at != std::string::npos;
         at = g.find(" d=\"M", at + 1)) {
      const std::string rest = g.substr(at + 5);
      const double y = std::stod(rest.substr(rest.find(' ') + 1));
      EXPECT_GT(y, frame.top);
      EXPECT_LT(y, frame.bottom);
    }
  }
  EXPECT_NE(
      words_of(svg, "caption").find("2 fits did not converge and 2 fits lie on the edge, marked"),
      std::string::npos);
}

TEST(MultipliersPlot, WithoutAConvergedFitTheAxisSpansEveryFitStillMarked) {
  const report::ModelMultipliers data{
      {{"SLA", true, {5.0, 10.0}, {}}}, {FitEnd::not_converged, FitEnd::not_converged}, false};
  const std::string svg = report::multipliers_svg(data);
  const json meta = metadata(svg);
  EXPECT_GE(meta["axis"]["hi"].get<double>(), 10.0);
  EXPECT_EQ(meta["axis"]["spans"], "0 and every fit, since none converged");
  EXPECT_EQ(meta["traits"][0]["at_axis_end"], json::array());
  EXPECT_EQ(count_of(group(svg, "trait-1"), "<circle"), 0u);
  // Two fits failed to converge but the class appears once, so it sits on an element that holds
  // both crosses. Counting it tells whether a trait has such marks, not how many.
  EXPECT_EQ(count_of(group(svg, "trait-1"), "class=\"not-converged\""), 1u);
}

TEST(MultipliersPlot, APanelPerStandardDeviationWhereTheFilesGiveIt) {
  // The raw multipliers differ fiftyfold between the traits, while per standard deviation they
  // differ only fivefold. Each panel must therefore have its own axis, ending at 300 and at 3.
  report::ModelMultipliers data{{{"SLA", true, {2.0, 4.0, 6.0}, {0.2, 0.4, 0.6}},
                                 {"Height", false, {100.0, 200.0, 300.0}, {1.0, 2.0, 3.0}}},
                                {},
                                true};
  const std::string svg = report::multipliers_svg(data);
  EXPECT_EQ(dtd_errors(svg), "");
  const json meta = metadata(svg);
  EXPECT_EQ(meta["left_out"], json::array());
  EXPECT_EQ(meta["axis"]["hi"], 300.0);
  EXPECT_EQ(meta["per_sd"]["axis"]["hi"], 3.0);
  EXPECT_EQ(meta["per_sd"]["traits"][0]["values"], json({0.2, 0.4, 0.6}));
  EXPECT_EQ(meta["per_sd"]["traits"][1]["box"], json({1.0, 1.5, 2.0, 2.5, 3.0}));
  EXPECT_NE(element(svg, "per-sd-trait-2"), "");
  EXPECT_NE(svg.find(">multiplier per SD<"), std::string::npos);
  EXPECT_NE(svg.find(">Per standard deviation of each trait<"), std::string::npos);
  EXPECT_GT(box_of(svg, "per-sd-frame").top, box_of(svg).bottom);
  // Height's 3 per SD at the top of its own axis, not near 0 of the first.
  const Box lower = box_of(svg, "per-sd-frame");
  const std::string height_per_sd = group(svg, "per-sd-trait-2");
  // The axis ends 16 units inside the frame, so the largest value of the lower panel, 3, must sit
  // exactly at its top plus 16.
  EXPECT_NE(height_per_sd.find(" cy=\"" + report::svg::number(lower.top + 16) + "\""),
            std::string::npos);
  // The caption says how the traits were scaled.
  const std::string caption = words_of(svg, "caption");
  for (const char* text :
       {"Each trait is shifted (when its minimum is not positive) and divided by "
        "its sample variance before the fit, so the multipliers of different "
        "traits are not on one scale",
        "the lower panel gives each per standard deviation of its trait"}) {
    EXPECT_NE(caption.find(text), std::string::npos) << caption;
  }

  // Both the flag and the lists are cleared, as for files without these numbers. The lower panel
  // must then vanish, and its 2 * 3 = 6 values are reported as left out instead of being dropped
  // silently.
  data.per_sd = false;
  for (auto& t : data.traits) t.per_sd.clear();
  const std::string one = report::multipliers_svg(data);
  EXPECT_EQ(dtd_errors(one), "");
  const json only = metadata(one);
  EXPECT_TRUE(only["per_sd"].is_null());
  ASSERT_EQ(only["left_out"].size(), 1u);
  EXPECT_EQ(only["left_out"][0]["count"], 6);
  EXPECT_NE(only["left_out"][0]["why"].get<std::string>().find("per standard deviation"),
            std::string::npos);
  EXPECT_EQ(element(one, "per-sd-trait-1"), "");
  const std::string one_caption = words_of(one, "caption");
  EXPECT_NE(one_caption.find("divided by its sample variance"), std::string::npos) << one_caption;
  EXPECT_NE(one_caption.find("files of this run give no multipliers per standard deviation"),
            std::string::npos)
      << one_caption;
}

TEST(MultipliersPlot, NamesAreEscaped) {
  const std::string svg = report::multipliers_svg(three_traits());
  EXPECT_NE(svg.find(">leaf &lt;area&gt; &amp; &quot;mass&quot; &apos;x&apos;</text>"),
            std::string::npos);
  EXPECT_EQ(svg.find("<area>"), std::string::npos);
  // Bytes that are not UTF-8 or not XML characters do not break the file.
  const std::string odd = report::multipliers_svg({{{"a\x01\xff", true, {1.0}, {}}}, {}, false});
  EXPECT_EQ(dtd_errors(odd), "");
}

TEST(FitQualityPlot, ErrorsThresholdAndFlags) {
  report::FitQuality data;
  data.worst_error = {1e-9, 0.0, 3e-2, NAN, 2e-5, 1e-7};
  // The flags are input of their own and not derived from the threshold: position 6 is flagged
  // although its error of 1e-7 is far below 1e-3. Positions count from 1 and keep their place, so
  // leaving out the NaN at 4 gives 1, 2, 3, 5, 6.
  data.flagged = {false, false, true, false, false, true};
  data.threshold = 1e-3;
  const std::string svg = report::fit_quality_svg(data);
  EXPECT_EQ(dtd_errors(svg), "");
  const json meta = metadata(svg);
  EXPECT_EQ(meta["errors"], json({1e-9, 0.0, 3e-2, 2e-5, 1e-7}));
  EXPECT_EQ(meta["positions"], json({1, 2, 3, 5, 6}));
  EXPECT_EQ(meta["flagged"], json({3, 6}));
  EXPECT_EQ(meta["zero"], 1);
  EXPECT_EQ(meta["left_out"],
            json::parse(R"([{"count": 1, "why": "constraint error not finite or negative"}])"));
  EXPECT_EQ(meta["threshold"], 1e-3);
  EXPECT_EQ(count_of(group(svg, "errors"), "class=\"flagged\""), 2u);
  // Flagged errors have another shape, so the circles are the three unflagged values left: 1e-9, 0
  // and 2e-5. Zero has no logarithm and is drawn in a band of its own.
  EXPECT_EQ(count_of(group(svg, "errors"), "<circle"), 3u);
  // The threshold line at 1e-3 on the axis of whole decades from 1e-9 to
  // 1e-1, which runs 16 units inside the frame (40 to 400).
  const std::string line = element(svg, "threshold");
  ASSERT_NE(line, "");
  // The axis has 8 decades over 328 units, from y = 384 up to 56. 1e-3 lies 6 decades above 1e-9,
  // so the line belongs at 384 - 0.75 * 328 = 138.
  EXPECT_NEAR(attribute(line, "y1"), 384.0 - 6.0 / 8.0 * 328.0, 0.006);
  const std::string band = element(svg, "zero-band");
  // The zero error must sit 8 units below the top of its band. The cast drops the decimals to
  // match how whole coordinates are written, so the band's y has to be a whole number.
  EXPECT_NE(group(svg, "errors")
                .find("cy=\"" + std::to_string(static_cast<int>(attribute(band, "y") + 8)) + "\""),
            std::string::npos);
}

TEST(FitQualityPlot, TheThresholdStandsClearOfTheFrame) {
  // Errors all below the threshold, which sets the axis's top decade; and
  // errors above it, one at a whole decade.
  for (const std::vector<double>& errors :
       {std::vector<double>{1e-6, 2e-6, 3e-6}, std::vector<double>{1e-1, 2e-5, 1e-9}}) {
    report::FitQuality data;
    data.worst_error = errors;
    // Nothing is flagged, so all the errors are drawn as circles and the cy check below reaches
    // each of them.
    data.flagged.assign(errors.size(), false);
    const std::string svg = report::fit_quality_svg(data);
    const Box frame = box_of(svg);
    const double y = attribute(element(svg, "threshold"), "y1");
    EXPECT_GE(y, frame.top + kVisibleMargin) << errors[0];
    EXPECT_LE(y, frame.bottom - kVisibleMargin) << errors[0];
    const std::string points = group(svg, "errors");
    for (std::size_t at = points.find(" cy=\""); at != std::string::npos;
         at = points.find(" cy=\"", at + 1)) {
      const double cy = std::stod(points.substr(at + 5));
      EXPECT_GE(cy, frame.top + kVisibleMargin) << errors[0];
      EXPECT_LE(cy, frame.bottom - kVisibleMargin) << errors[0];
    }
  }
}

TEST(Plots, SameDataSameBytesAndValidSvg) {
  report::FitQuality quality{{1e-4, 2e-2}, {false, true}, 1e-3};
  const auto runs = null_runs(uniform(300, 2), 0.9);
  const auto pairs = abundances(25000, 4);
  // Each plot is rendered twice from the same data, so anything that varies between calls, such as
  // a time stamp, a random id or an unstable order, shows up as a difference in bytes.
  const std::vector<std::string> first = {
      report::null_distribution_svg(runs), report::observed_predicted_svg(pairs),
      report::multipliers_svg(three_traits()), report::fit_quality_svg(quality)};
  const std::vector<std::string> second = {
      report::null_distribution_svg(runs), report::observed_predicted_svg(pairs),
      report::multipliers_svg(three_traits()), report::fit_quality_svg(quality)};
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i], second[i]) << i;
    EXPECT_EQ(dtd_errors(first[i]), "") << i;
    EXPECT_NE(first[i].find("<title>"), std::string::npos);
    EXPECT_NE(first[i].find("<desc>"), std::string::npos);
    EXPECT_NE(first[i].find("font-family=\"sans-serif\""), std::string::npos);
  }
}

TEST(Plots, EmptyDataStillGiveValidDocuments) {
  EXPECT_EQ(dtd_errors(report::null_distribution_svg({})), "");
  EXPECT_EQ(dtd_errors(report::observed_predicted_svg({})), "");
  EXPECT_EQ(dtd_errors(report::multipliers_svg({})), "");
  // Asks for the panel per standard deviation without any trait, so both panels have to cope with
  // an axis that no value defines.
  EXPECT_EQ(dtd_errors(report::multipliers_svg({{}, {}, true})), "");
  EXPECT_EQ(dtd_errors(report::fit_quality_svg({})), "");
}

}  // namespace
